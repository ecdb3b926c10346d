// Text from outside (a page, a trace) made fit for the host's console and its log: control
// characters would move the cursor, recolour the terminal or, as a line break, start a line that
// reads as another source's. Header only: the host shows trace notes on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bowpad::tools {

// Printable ASCII stays; every other byte shows as '?'. Longer text is cut to longest characters
// and marked with "...".
inline std::string Printable(std::string_view text, size_t longest) {
    std::string shown;
    for (char c : text.substr(0, longest))
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    return text.size() > longest ? shown + "..." : shown;
}

}  // namespace bowpad::tools
