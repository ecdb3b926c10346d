// The Windows packet: the message's UTF-16, as it is in memory.
#include "packet.h"

#include <cstring>

namespace bowpad::fifo {

size_t EncodeText(const wchar_t* message, size_t length, unsigned char* out) {
    std::memcpy(out, message, length * sizeof(wchar_t));
    return length * sizeof(wchar_t);
}

bool DecodeText(const unsigned char* bytes, size_t size, wchar_t* out) {
    if (size % sizeof(wchar_t) != 0)
        return false;
    size_t length = size / sizeof(wchar_t);
    std::memcpy(out, bytes, size);
    for (size_t i = 0; i < length; ++i) {
        if (out[i] == L'\0')
            return false;
    }
    out[length] = L'\0';
    return true;
}

}  // namespace bowpad::fifo
