#include "common/wide_text.h"

#include "platform/utf8.h"

namespace bowpad::tools {

std::wstring Widen(const std::string& utf8) {
    // A UTF-8 byte makes at most one wide character, a surrogate pair four bytes.
    std::wstring wide(utf8.size() + 1, L'\0');
    const long length = platform::Utf8ToWide(utf8.data(), utf8.size(), wide.data(), wide.size());
    wide.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    std::string utf8(4 * wide.size() + 1, '\0');
    utf8.resize(platform::WideToUtf8(wide.c_str(), utf8.data(), utf8.size()));
    return utf8;
}

}  // namespace bowpad::tools
