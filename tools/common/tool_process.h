// The tools' own process: their arguments, environment, console, standard streams and interrupt.
// The tools own their console; the module never changes it.
#pragma once

#include <optional>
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

// A variable of the process's environment, as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

bool StandardErrorIsTerminal();
// Whether colour escape sequences on standard output reach a person who sees them as colour: a
// terminal, and NO_COLOR not set. Never on Windows, whose older consoles show them as text.
// Asked before the module's output is captured, which takes standard output over.
bool StandardOutputShowsColour();
// Whether standard output is a terminal that redraws a screen from escape sequences (cursor
// home, clear); on Windows, a console that is told to take them. Asked before the capture too.
bool StandardOutputDrawsScreens();
// A reader of the tool's output that goes away must not end it before it has cleaned up.
void IgnoreBrokenPipes();
void WriteStandardError(const std::string& text);

}  // namespace bowpad::tools
