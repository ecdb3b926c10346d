// The module's inputs as the tools' JSON readers take them (a trace line, a page's message): one
// range for each field, so that what a reader takes reaches the callbacks unchanged, and one
// refusal of the NUL byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace bowpad::tools {

struct FieldRange {
    int64_t low, high;
};

inline constexpr FieldRange kTouchPhaseRange{0, 255};  // HostTouch's bytes
inline constexpr FieldRange kTouchCountRange{0, 255};
inline constexpr FieldRange kTouchPositionRange{-32768, 65535};  // 16 bits, signed or not
inline constexpr FieldRange kKeyRange{0, 65535};                 // code and state, 16 bits each
inline constexpr FieldRange kEventTypeRange{0, 65535};
inline constexpr FieldRange kEventValueRange{INT32_MIN, INT32_MAX};

// Where text holds a NUL byte; npos when it holds none. JSON has no place for one (a string
// writes it escaped), and the parser takes one for the end of the text, leaving what follows
// unread: a reader refuses a text that holds one.
constexpr size_t NulByteAt(std::string_view text) {
    return text.find('\0');
}

}  // namespace bowpad::tools
