// The tools' own process: their arguments, their console and their interrupt. The tools own
// their console; the module never changes it.
#pragma once

#include <string>
#include <vector>

namespace bowpad::tools {

// The command line as UTF-8 (on Windows from the wide command line, not the code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The console shows UTF-8 output as text ("Jörg 射手", the QR code's blocks); Windows only.
void UseUtf8Console();

// Calls interrupt at Ctrl-C and SIGTERM; on Windows at Ctrl-C, Ctrl-Break and when the console
// window closes or the user logs off or shuts down. interrupt must be safe in a signal handler.
// Windows ends a process soon after its handler returns from the last three, so there the
// handler returns only once the process ends by itself (within the system's few seconds).
void OnInterruptRequest(void (*interrupt)());

}  // namespace bowpad::tools
