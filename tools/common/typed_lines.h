// Lines the person at the console types, looked for a while at a time: a thread that asks can
// stop asking, and leave the console's input alone, whenever it is told to.
#pragma once

namespace bowpad::tools {

enum class TypedLine {
    kLine,     // a line ended (Enter)
    kNothing,  // not within the time, or something short of a line's end
    kClosed,   // no more will come: end of input, or an input nobody types into
};

// Waits up to timeoutMs for the end of a line on standard input and takes what came up to it.
TypedLine WaitForTypedLine(int timeoutMs);

}  // namespace bowpad::tools
