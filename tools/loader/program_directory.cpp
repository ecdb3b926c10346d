#include "loader/program_directory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "platform/utf8.h"

namespace bowpad::loader {

std::wstring ProgramDirectory() {
#if defined(_WIN32)
    wchar_t path[4096];  // longer than MAX_PATH: a folder may be deep
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring full(path, length);
#else
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    wchar_t wide[PATH_MAX];
    long wideLength =
        length > 0 ? platform::Utf8ToWide(path, static_cast<size_t>(length), wide, PATH_MAX) : 0;
    std::wstring full(wide, wideLength > 0 ? static_cast<size_t>(wideLength) : 0);
#endif
    return full.substr(0, full.find_last_of(L"\\/") + 1);
}

}  // namespace bowpad::loader
