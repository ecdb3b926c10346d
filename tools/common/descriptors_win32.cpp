#include <fcntl.h>
#include <io.h>

#include "common/descriptors.h"

namespace bowpad::tools::descriptors {

int Dup(int fd) {
    return _dup(fd);
}
int Dup2(int from, int to) {
    return _dup2(from, to);
}
int Close(int fd) {
    return _close(fd);
}
long Read(int fd, char* buffer, unsigned size) {
    return _read(fd, buffer, size);
}
long Write(int fd, const char* bytes, unsigned size) {
    return _write(fd, bytes, size);
}
bool MakePipe(int fds[2]) {
    return _pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) == 0;
}
void MakeBinary(int fd) {
    _setmode(fd, _O_BINARY);
}

}  // namespace bowpad::tools::descriptors
