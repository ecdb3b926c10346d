#include "console_window.h"

namespace bowpad::host {

// A terminal stays open after its program ends.
bool OwnsConsoleWindow() {
    return false;
}

void WaitForEnter() {}

}  // namespace bowpad::host
