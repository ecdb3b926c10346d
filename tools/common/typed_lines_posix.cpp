#include "common/typed_lines.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace bowpad::tools {

TypedLine WaitForTypedLine(int timeoutMs) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? TypedLine::kNothing : TypedLine::kClosed;
    if (ready == 0)
        return TypedLine::kNothing;
    if ((input.revents & POLLNVAL) != 0)
        return TypedLine::kClosed;
    char typed[256];
    const ssize_t got = read(STDIN_FILENO, typed, sizeof typed);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? TypedLine::kNothing : TypedLine::kClosed;
    if (got == 0)
        return TypedLine::kClosed;
    return memchr(typed, '\n', static_cast<size_t>(got)) != nullptr ? TypedLine::kLine
                                                                    : TypedLine::kNothing;
}

}  // namespace bowpad::tools
