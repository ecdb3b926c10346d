#include "common/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/wide_text.h"

namespace bowpad::tools {
namespace {

// errno for what CreateFileW failed with, as _wfopen would set it.
int ErrnoOfOpen(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        default:
            return EIO;
    }
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

std::FILE* OpenFileForWriting(const std::string& path) {
    // A symbolic link is opened as itself, not its target, and refused; only then is a file
    // emptied. Devices (NUL, CON) are written as they are.
    HANDLE handle =
        CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOfOpen(GetLastError());
        return nullptr;
    }
    bool ready = true;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info;
        ready = GetFileInformationByHandle(handle, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && SetEndOfFile(handle);
    }
    const int fd =
        ready ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(handle);
        errno = EACCES;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}

}  // namespace bowpad::tools
