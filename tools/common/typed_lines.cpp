#include "common/typed_lines.h"

namespace bowpad::tools {

bool TakeTyped(const char* text, size_t length, std::string& typed) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n')
            return true;
        // Control characters (a carriage return, a pasted escape) are no part of a word typed.
        if (text[i] >= 0x20 && text[i] < 0x7f && typed.size() < kLongestTypedLine)
            typed += text[i];
    }
    return false;
}

}  // namespace bowpad::tools
