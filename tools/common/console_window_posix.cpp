#include "common/console_window.h"

namespace bowpad::tools {

// A terminal stays open after its program ends.
bool OwnsConsoleWindow() {
    return false;
}

void WaitForEnter() {}

}  // namespace bowpad::tools
