#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bowpad::tools {
namespace {

// Takes the group's and other users' bits from a regular file; false when they stay.
bool MakePrivate(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) || (info.st_mode & 077) == 0)
        return true;
    return fchmod(fd, info.st_mode & 0700) == 0;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::FILE* OpenFileForWriting(const std::string& path) {
    // Not emptied at open: a file that must be refused keeps what it held.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info;
    bool ready = MakePrivate(fd) && fstat(fd, &info) == 0 &&
                 (!S_ISREG(info.st_mode) || ftruncate(fd, 0) == 0);
    std::FILE* file = ready ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace bowpad::tools
