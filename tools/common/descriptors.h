// The few descriptor calls the output capture makes, one implementation per OS.
#pragma once

namespace bowpad::tools::descriptors {

int Dup(int fd);  // above 2 and closed on exec where the OS has it
int Dup2(int from, int to);
int Close(int fd);
long Read(int fd, char* buffer, unsigned size);
long Write(int fd, const char* bytes, unsigned size);
bool MakePipe(int fds[2]);  // binary, not inherited
// The host's lines end in \n alone on every platform.
void MakeBinary(int fd);

}  // namespace bowpad::tools::descriptors
