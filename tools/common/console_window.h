// The console window of a host started from Explorer (a double-click): Windows closes it the
// moment the host ends, before the player has read why, so the host holds it open.
#pragma once

namespace bowpad::tools {

// Whether the host is the only program attached to its console, as it is when Windows made the
// console for it; a prompt's console has the prompt attached too. False on other systems
// (console_window_win32.cpp, console_window_posix.cpp).
bool OwnsConsoleWindow();

// Says "Press Enter to close" and returns at the end of a line of standard input, or at its end.
void WaitForEnter();

}  // namespace bowpad::tools
