#include "common/typed_lines.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace bowpad::tools {

TypedLine WaitForTypedLine(int timeoutMs, std::string& typed) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? TypedLine::kNothing : TypedLine::kClosed;
    if (ready == 0)
        return TypedLine::kNothing;
    if ((input.revents & POLLNVAL) != 0)
        return TypedLine::kClosed;
    char text[256];
    const ssize_t got = read(STDIN_FILENO, text, sizeof text);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? TypedLine::kNothing : TypedLine::kClosed;
    if (got == 0)
        return TypedLine::kClosed;
    return TakeTyped(text, static_cast<size_t>(got), typed) ? TypedLine::kLine
                                                            : TypedLine::kNothing;
}

}  // namespace bowpad::tools
