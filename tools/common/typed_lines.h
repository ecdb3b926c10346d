// Lines the person at the console types, looked for a while at a time: a thread that asks can
// stop asking, and leave the console's input alone, whenever it is told to.
#pragma once

#include <string>

namespace bowpad::tools {

enum class TypedLine {
    kLine,     // a line ended (Enter)
    kNothing,  // not within the time, or something short of a line's end
    kClosed,   // no more will come: end of input, or an input nobody types into
};

// Waits up to timeoutMs for the end of a line on standard input and takes what came up to it:
// its printable ASCII is added to typed (at most kLongestTypedLine characters), so that on kLine
// typed holds the line. The caller empties it for the next line.
constexpr size_t kLongestTypedLine = 64;
TypedLine WaitForTypedLine(int timeoutMs, std::string& typed);

// Adds the printable ASCII of text to typed, up to its first line end; true if one came.
bool TakeTyped(const char* text, size_t length, std::string& typed);

}  // namespace bowpad::tools
