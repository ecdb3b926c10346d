#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "line_capture.h"

namespace bench::capture {

bool Redirect(int& readEnd, int& original) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    original = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original < 0 || dup2(ends[1], STDOUT_FILENO) < 0)
        return false;
    close(ends[1]);
    readEnd = ends[0];
    return true;
}

long Read(int fd, char* bytes, unsigned size) {
    for (;;) {
        const ssize_t got = read(fd, bytes, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

long Write(int fd, const char* bytes, unsigned size) {
    return write(fd, bytes, size);
}

}  // namespace bench::capture
