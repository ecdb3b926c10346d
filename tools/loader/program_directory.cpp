#include "loader/program_directory.h"

namespace bowpad::loader {

std::wstring ProgramDirectory() {
    const std::wstring full = ProgramPath();
    return full.substr(0, full.find_last_of(L"\\/") + 1);
}

}  // namespace bowpad::loader
