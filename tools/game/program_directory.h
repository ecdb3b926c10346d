// Where bowpad-game lies: the FIFO library it loads by default lies beside it.
#pragma once

#include <string>

namespace game {

// The folder of the running program, with a trailing separator.
std::wstring ProgramDirectory();

}  // namespace game
