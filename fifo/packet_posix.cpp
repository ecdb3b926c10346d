// The Linux packet: the message's UTF-8.
#include "packet.h"

#include <cstring>

#include "platform/utf8.h"

namespace bowpad::fifo {

size_t EncodeText(const wchar_t* message, size_t /*length*/, unsigned char* out) {
    // Room for the converter's terminator, which is not sent.
    char text[kMaxPacketBytes + 1];
    size_t size = platform::WideToUtf8(message, text, sizeof text);
    std::memcpy(out, text, size);
    return size;
}

bool DecodeText(const unsigned char* bytes, size_t size, wchar_t* out) {
    if (std::memchr(bytes, 0, size) != nullptr)
        return false;
    return platform::Utf8ToWide(reinterpret_cast<const char*>(bytes), size, out,
                                kReceiveBufferChars) >= 0;
}

}  // namespace bowpad::fifo
