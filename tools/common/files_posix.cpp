#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace bowpad::tools {
namespace {

// Takes the group's and other users' bits from a regular file; false when they stay, or when the
// file is another user's, who could give them back (root can change its bits, not its owner).
bool MakePrivate(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        return true;
    if (info.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    return (info.st_mode & 077) == 0 || fchmod(fd, info.st_mode & 0700) == 0;
}

// The name under /proc/self/fd of the descriptor of this process that path names as
// /proc/<this process>/fd/N (/dev/fd/N and /proc/self/fd/N lead there); nothing for any other.
std::optional<std::string> OwnDescriptor(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(
        path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
    if (error || folder != std::filesystem::path("/proc/" + std::to_string(getpid()) + "/fd"))
        return std::nullopt;
    return "/proc/self/fd/" + name;
}

// The one final symbolic link the host follows: to one of its own descriptors (/dev/stdout,
// /dev/fd/1), which opens what the process holds already. Another user can plant such a link,
// but not make it lead anywhere else; what it is read to is what is opened.
std::optional<std::string> LinkToOwnDescriptor(const std::string& path) {
    const std::filesystem::path link = std::filesystem::u8path(path);
    if (std::optional<std::string> own = OwnDescriptor(link))
        return own;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error)
        return std::nullopt;
    return OwnDescriptor(target.is_absolute() ? target : link.parent_path() / target);
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::FILE* OpenFileForWriting(const std::string& path) {
    // Not emptied at open: a file that must be refused keeps what it held. Not through a final
    // symbolic link, which another user may have planted in a shared folder such as /tmp to
    // have the host overwrite its target.
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    int fd = open(path.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ELOOP) {
        if (std::optional<std::string> own = LinkToOwnDescriptor(path))
            fd = open(own->c_str(), kFlags);
        else
            errno = ELOOP;
    }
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
