#include <fcntl.h>
#include <unistd.h>

#include "common/descriptors.h"

namespace bowpad::tools::descriptors {

int Dup(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
int Dup2(int from, int to) {
    return dup2(from, to);
}
int Close(int fd) {
    return close(fd);
}
long Read(int fd, char* buffer, unsigned size) {
    return read(fd, buffer, size);
}
long Write(int fd, const char* bytes, unsigned size) {
    return write(fd, bytes, size);
}
bool MakePipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}
void MakeBinary(int) {}

}  // namespace bowpad::tools::descriptors
