/*
 * Keeps files and folders private on POSIX by means of mode bits and owner ids. Both write
 * functions go through WriteBeside, which fills a temporary file in the target's folder;
 * WriteReplacing then renames it over the target, while WriteNew links it to a name that must
 * still be free. MakePrivateFolder creates a folder or tightens its mode, and CheckOwnFolder only
 * inspects, changing nothing. The one piece of shared state is the counter that keeps temporary
 * names apart.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "phone/trust/private_files.h"

namespace bowpad::phone {

std::string DefaultConfigDirectory() {
    const char* config = getenv("XDG_CONFIG_HOME");
    // A relative value is passed over as if unset, since it would name another folder from each
    // working directory; an empty one fails the same test.
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/bowpad";
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/bowpad";
    return {};
}

namespace files {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;
// A bit for group or others counts whatever it grants: 0640 & 077 is 040 and 0711 & 077 is 011,
// while 0600 and 0700 give 0.
constexpr mode_t kOthersBits = 077;

std::string Octal(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

const char* ConfigFolderHint() {
    return "set XDG_CONFIG_HOME or HOME";
}

bool MakePrivateFolder(const std::string& folder, std::string& note, std::string& error) {
    // The search starts past the leading slash, so /home/a/bowpad is made as /home, /home/a and
    // then the whole path, for which slash is npos and substr takes everything. EEXIST is passed
    // over, which lets existing parents through.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            error = "cannot make " + part + ": " + strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    // mkdir also gives EEXIST for a file or a link of that name, so the type is looked at here,
    // with lstat so that a link is not taken for the folder it leads to.
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "cannot use " + folder + ": not a folder";
        return false;
    }
    if ((status.st_mode & kOthersBits) != 0) {
        if (chmod(folder.c_str(), kPrivateFolderMode) != 0) {
            error = "others can enter " + folder + " (mode " + Octal(status.st_mode) +
                    ") and it cannot be made private: " + strerror(errno);
            return false;
        }
        // status was read before the chmod, so the note gives the old mode.
        note = "made " + folder + " private (mode " + Octal(status.st_mode) + " was " +
               "open to others; now 0700)";
    }
    return true;
}

namespace {

// Of the effective user and no link; else false with why, naming path.
bool OwnAndNoLink(const std::string& path, const struct stat& status, std::string& error) {
    if (S_ISLNK(status.st_mode)) {
        error = path + " is a link; the host follows none in its folder: remove it";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = path + " belongs to another user (uid " + std::to_string(status.st_uid) +
                "), not to the one running the host (uid " + std::to_string(geteuid()) +
                "): remove it, or give it to that user";
        return false;
    }
    return true;
}

}  // namespace

bool CheckOwnFolder(const std::string& folder, std::string& error) {
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0)
        return errno == ENOENT;  // made by the host, its own
    if (!OwnAndNoLink(folder, status, error))
        return false;
    if (!S_ISDIR(status.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    // O_NOFOLLOW makes the open fail if a link took the folder's place after the lstat above.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
    if (entries == nullptr) {
        error = "cannot read " + folder + ": " + strerror(errno);
        // fdopendir owns fd only once it succeeds, and closedir then closes it; here it is still
        // this function's to close.
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool own = true;
    while (dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat inside {};
        if (fstatat(dirfd(entries), entry->d_name, &inside, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        if (!OwnAndNoLink(folder + "/" + name, inside, error)) {
            own = false;
            break;
        }
    }
    closedir(entries);
    return own;
}

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

namespace {

// Writes bytes to a new file beside path, named for this process and call; its name in
// temporary.
bool WriteBeside(const std::string& path, const std::string& bytes, bool isPrivate,
                 std::string& temporary, std::string& error) {
    static std::atomic<unsigned> calls{0};
    const mode_t mode = isPrivate ? kPrivateFileMode : kPublicFileMode;
    temporary = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++calls);
    // A file left by an earlier process with the same id would make O_EXCL fail, so it is removed
    // first.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + strerror(errno);
        return false;
    }
    fchmod(fd, mode);  // whatever the umask
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so done advances by what it took and the next
        // round sends the rest; EINTR repeats the same range.
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    const int writeErrno = errno;
    // close runs once on either path: here when all bytes went out, where its failure counts as a
    // failed write, or below when the loop stopped short and && skipped it.
    const bool written = done == bytes.size() && close(fd) == 0;
    if (done != bytes.size())
        close(fd);
    if (!written) {
        error = "cannot write " + path + ": " + strerror(done != bytes.size() ? writeErrno : errno);
        unlink(temporary.c_str());
    }
    return written;
}

}  // namespace

bool WriteReplacing(const std::string& path, const std::string& bytes, bool isPrivate,
                    std::string& error) {
    std::string temporary;
    if (!WriteBeside(path, bytes, isPrivate, temporary, error))
        return false;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteNew(const std::string& path, const std::string& bytes, bool isPrivate, bool& existed,
              std::string& error) {
    std::string temporary;
    existed = false;
    if (!WriteBeside(path, bytes, isPrivate, temporary, error))
        return false;
    // A link, unlike a rename, fails where a file is there already.
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    // unlink may overwrite errno, so the link's reason is saved first. After a successful link the
    // file lives on under path, so the temporary name can go in either case.
    const int linkErrno = errno;
    unlink(temporary.c_str());
    // True with existed set means path holds someone else's bytes, so the caller must read the
    // file and not rely on what it passed.
    existed = !linked && linkErrno == EEXIST;
    if (!linked && !existed) {
        error = "cannot write " + path + ": " + strerror(linkErrno);
        return false;
    }
    return true;
}

bool OthersCanRead(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && (status.st_mode & kOthersBits) != 0;
}

}  // namespace files
}  // namespace bowpad::phone
