// Where the running program lies: the libraries it loads by default lie beside it.
#pragma once

#include <string>

namespace bowpad::loader {

// The running program's own file, its whole path; empty when it cannot be told. (Each OS's file.)
std::wstring ProgramPath();

// The folder of the running program, with a trailing separator; empty when it cannot be told.
std::wstring ProgramDirectory();

}  // namespace bowpad::loader
