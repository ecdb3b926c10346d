#include "loader/program_directory.h"

#include <windows.h>

namespace bowpad::loader {

std::wstring ProgramPath() {
    wchar_t path[4096];  // longer than MAX_PATH: a folder may be deep
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    return std::wstring(path, length);
}

}  // namespace bowpad::loader
