// The program's standard output read back through a pipe by a thread of its own, which passes
// each line on to the output the program was given: the shape of bowpad-host's console capture,
// which reads the module's lines to show them and to learn the game's scenes from them.
#pragma once

namespace bench {

// Starts the capture for the rest of the program's life; false when it cannot.
bool CaptureStandardOutput();

// The system's part (line_capture_posix.cpp, line_capture_win32.cpp), on descriptors.
namespace capture {
// Points standard output at a new pipe: its read end, and a descriptor of the output it had.
bool Redirect(int& readEnd, int& original);
// What one call read or wrote: 0 at the end, negative on failure.
long Read(int fd, char* bytes, unsigned size);
long Write(int fd, const char* bytes, unsigned size);
}  // namespace capture

}  // namespace bench
