// UTF-8 and wide text as strings, for the tools: their paths, arguments and the module's wide
// interface. (The platform layer's converters fill buffers, without allocation, for the module.)
#pragma once

#include <string>

namespace bowpad::tools {

// Invalid sequences become U+FFFD.
std::wstring Widen(const std::string& utf8);
// Unpaired surrogates and invalid code points become U+FFFD.
std::string Narrow(const std::wstring& wide);

}  // namespace bowpad::tools
