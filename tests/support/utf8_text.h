// The platform layer's UTF-8 conversions (src/platform/utf8.h) for whole strings, as the tests
// and the benchmarks pass names and paths between wide and narrow interfaces.
#pragma once

#include <string>

#include "platform/utf8.h"

namespace testing_support {

inline std::string Utf8(const std::wstring& wide) {
    std::string text(4 * wide.size() + 1, '\0');
    text.resize(bowpad::platform::WideToUtf8(wide.c_str(), &text[0], text.size()));
    return text;
}

inline std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const long size = bowpad::platform::Utf8ToWide(text.data(), text.size(), &wide[0], wide.size());
    wide.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return wide;
}

}  // namespace testing_support
