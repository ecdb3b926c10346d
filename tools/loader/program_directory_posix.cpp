#include "loader/program_directory.h"

#include <limits.h>
#include <unistd.h>

#include "platform/utf8.h"

namespace bowpad::loader {

std::wstring ProgramPath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    wchar_t wide[PATH_MAX];
    long wideLength =
        length > 0 ? platform::Utf8ToWide(path, static_cast<size_t>(length), wide, PATH_MAX) : 0;
    return std::wstring(wide, wideLength > 0 ? static_cast<size_t>(wideLength) : 0);
}

}  // namespace bowpad::loader
