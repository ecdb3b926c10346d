#include "os.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "loader/program_directory.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bowpad::host {
namespace {

#if defined(_WIN32)
int DupFd(int fd) {
    return _dup(fd);
}
int Dup2Fd(int from, int to) {
    return _dup2(from, to);
}
int CloseFd(int fd) {
    return _close(fd);
}
long ReadFd(int fd, char* buffer, unsigned size) {
    return _read(fd, buffer, size);
}
long WriteFd(int fd, const char* bytes, unsigned size) {
    return _write(fd, bytes, size);
}
bool MakePipe(int fds[2]) {
    if (_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0)
        return false;
    return true;
}
#else
int DupFd(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
int Dup2Fd(int from, int to) {
    return dup2(from, to);
}
int CloseFd(int fd) {
    return close(fd);
}
long ReadFd(int fd, char* buffer, unsigned size) {
    return read(fd, buffer, size);
}
long WriteFd(int fd, const char* bytes, unsigned size) {
    return write(fd, bytes, size);
}
bool MakePipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}
#endif

std::filesystem::path PathOf(const std::string& utf8) {
    // u8path is the one conversion that is UTF-8 on every platform in C++17.
    return std::filesystem::u8path(utf8);
}

}  // namespace

std::string ExecutableDirectory() {
    std::string folder = Narrow(loader::ProgramDirectory());
    if (folder.size() < 2)
        return ".";
    folder.pop_back();  // the separator
    return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

const char* DefaultModuleName() {
#if defined(_WIN32)
    return "bowpad.dll";
#else
    return "libbowpad.so";
#endif
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(PathOf(path), error);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    if (std::filesystem::is_directory(PathOf(path)))
        return false;
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

bool OpenForReading(const std::string& path, std::ifstream& in) {
    if (std::filesystem::is_directory(PathOf(path)))
        return false;
    in.open(PathOf(path), std::ios::binary);
    return in.is_open();
}

#if !defined(_WIN32)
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
#endif

std::FILE* OpenFileForWriting(const std::string& path) {
#if defined(_WIN32)
    return _wfopen(Widen(path).c_str(), L"wb");
#else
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
#endif
}

std::optional<std::string> EnvironmentVariable(const char* name) {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(Widen(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return Narrow(value);
#else
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
#endif
}

static bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool StandardErrorIsTerminal() {
    return IsTerminal(stderr);
}

bool StandardOutputIsTerminal() {
    return IsTerminal(stdout);
}

void IgnoreBrokenPipes() {
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void WriteStandardError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

bool OutputCapture::Start(std::function<void(const std::string&)> onLine) {
    std::fflush(stdout);
    int fds[2];
    if (!MakePipe(fds))
        return false;
    originalFd_ = DupFd(1);
    if (originalFd_ < 0 || Dup2Fd(fds[1], 1) < 0) {
        if (originalFd_ >= 0)
            CloseFd(originalFd_);
        CloseFd(fds[0]);
        CloseFd(fds[1]);
        originalFd_ = -1;
        return false;
    }
#if defined(_WIN32)
    // The host's lines end in \n alone, as on Linux; Wine passes them on to a pipe as they are.
    _setmode(originalFd_, _O_BINARY);
#endif
    readFd_ = fds[0];
    writeFd_ = fds[1];
    onLine_ = std::move(onLine);
    reader_ = std::thread([this] { ReadLines(); });
    return true;
}

void OutputCapture::WriteOriginal(const std::string& bytes) {
    if (originalFd_ < 0) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        long written =
            WriteFd(originalFd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

void OutputCapture::Stop() {
    if (originalFd_ < 0)
        return;
    std::fflush(stdout);
    // Closing both write ends (standard output and the pipe's own) ends the reader.
    Dup2Fd(originalFd_, 1);
    CloseFd(writeFd_);
    reader_.join();
    CloseFd(readFd_);
    CloseFd(originalFd_);
    originalFd_ = readFd_ = writeFd_ = -1;
}

void LineSplitter::Feed(const char* bytes, size_t count) {
    const char* end = bytes + count;
    while (const char* lineEnd = static_cast<const char*>(
               std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)))) {
        pending_.append(bytes, lineEnd);
        if (!pending_.empty() && pending_.back() == '\r')
            pending_.pop_back();
        onLine_(pending_);
        pending_.clear();
        bytes = lineEnd + 1;
    }
    pending_.append(bytes, end);
}

void LineSplitter::Finish() {
    if (!pending_.empty())
        onLine_(pending_);
    pending_.clear();
}

void OutputCapture::ReadLines() {
    LineSplitter lines(onLine_);
    char buffer[4096];
    for (;;) {
        long count = ReadFd(readFd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        lines.Feed(buffer, static_cast<size_t>(count));
    }
    lines.Finish();
}

namespace {

// Nanoseconds from now to the deadline, none if it has passed, a day at the most (the caller
// looks at the clock again and sleeps on for a deadline further out).
long long SleepLimitNs(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero())
        return 0;
    return duration_cast<nanoseconds>(std::min<steady_clock::duration>(left, hours(24))).count();
}

}  // namespace

#if defined(_WIN32)
RaisedFlag::RaisedFlag() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

RaisedFlag::~RaisedFlag() {
    if (event_ != nullptr)
        CloseHandle(event_);
}

void RaisedFlag::Raise() {
    SetEvent(event_);
}

void RaisedFlag::SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                               std::chrono::steady_clock::time_point deadline) {
    const DWORD ms = static_cast<DWORD>((SleepLimitNs(deadline) + 999999) / 1000000);
    HANDLE events[3];
    DWORD count = 0;
    for (const RaisedFlag* flag : flags) {
        if (count < 3)
            events[count++] = flag->event_;
    }
    WaitForMultipleObjects(count, events, FALSE, ms);
}
#else
RaisedFlag::RaisedFlag() {
    if (pipe2(pipe_, O_CLOEXEC) != 0)
        pipe_[0] = pipe_[1] = -1;
}

RaisedFlag::~RaisedFlag() {
    for (int fd : pipe_) {
        if (fd >= 0)
            close(fd);
    }
}

void RaisedFlag::Raise() {
    const char raised = 1;
    if (write(pipe_[1], &raised, 1) < 0) {
        // Raised before, with the pipe full of it, or never opened: nothing more to do.
    }
}

void RaisedFlag::SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                               std::chrono::steady_clock::time_point deadline) {
    pollfd ready[3];
    nfds_t count = 0;
    for (const RaisedFlag* flag : flags) {
        if (count < 3)
            ready[count++] = {flag->pipe_[0], POLLIN, 0};
    }
    const long long ns = SleepLimitNs(deadline);
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    ppoll(ready, count, &timeout, nullptr);
}
#endif

}  // namespace bowpad::host
