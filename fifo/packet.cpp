#include "packet.h"

#include <cwchar>

namespace bowpad::fifo {
namespace {

// Length of text, or limit + 1 for anything longer: never scans further than that.
size_t BoundedLength(const wchar_t* text, size_t limit) {
    size_t length = 0;
    while (length <= limit && text[length] != L'\0')
        ++length;
    return length;
}

}  // namespace

const char* ChannelNameProblem(const wchar_t* name) {
    if (name == nullptr)
        return "no name was given";
    size_t length = BoundedLength(name, kMaxChannelNameChars);
    if (length == 0)
        return "the name is empty";
    if (length > kMaxChannelNameChars)
        return "the name is longer than 200 characters";
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0)
        return "the name is \".\" or \"..\"";
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = name[i];
        if (c == L'/' || c == L'\\')
            return "the name holds a '/' or a '\\'";
        if (c < 0x20 || c == 0x7F)
            return "the name holds a control character";
    }
    return nullptr;
}

bool IsValidChannelName(const wchar_t* name) {
    return ChannelNameProblem(name) == nullptr;
}

size_t EncodePacket(const wchar_t* message, unsigned char* out) {
    if (message == nullptr)
        return 0;
    size_t length = BoundedLength(message, kMaxMessageChars);
    if (length == 0 || length > kMaxMessageChars)
        return 0;
    return EncodeText(message, length, out);
}

bool DecodePacket(const unsigned char* bytes, size_t size, wchar_t* out) {
    if (size == 0 || size > kMaxPacketBytes)
        return false;
    return DecodeText(bytes, size, out);
}

}  // namespace bowpad::fifo
