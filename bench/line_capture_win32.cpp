#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include "line_capture.h"

namespace bench::capture {

bool Redirect(int& readEnd, int& original) {
    int ends[2];
    if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0)
        return false;
    std::fflush(stdout);
    original = _dup(_fileno(stdout));
    if (original < 0 || _dup2(ends[1], _fileno(stdout)) != 0)
        return false;
    _close(ends[1]);
    // Lines end in \n alone, as the host's do; Wine passes them on to a pipe as they are.
    _setmode(original, _O_BINARY);
    readEnd = ends[0];
    return true;
}

long Read(int fd, char* bytes, unsigned size) {
    return _read(fd, bytes, size);
}

long Write(int fd, const char* bytes, unsigned size) {
    return _write(fd, bytes, size);
}

}  // namespace bench::capture
