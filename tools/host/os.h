// The host's few OS calls, in one place. Paths and texts are UTF-8 throughout the host.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wide_text.h"

namespace bowpad::host {

// The folder of the running program, without a trailing separator.
std::string ExecutableDirectory();
// Joins a folder and a file name with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The module's file name on this platform: libbowpad.so or bowpad.dll.
const char* DefaultModuleName();

bool FileExists(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& text);
// Opens a file (not a folder) to be read as it comes; false when it cannot.
bool OpenForReading(const std::string& path, std::ifstream& in);
// Opens a file to be written from its start. On Linux it is this user's alone (mode 0600; the
// log holds the pairing code): a new file is made so, an existing one made so before it is
// emptied, and one that cannot be made so is refused (null, with fchmod's errno). A device or a
// pipe
// (/dev/null, /dev/stdout) is written as it is. Windows files keep the folder's permissions.
std::FILE* OpenFileForWriting(const std::string& path);

// A variable of the process's environment, as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

bool StandardErrorIsTerminal();
// Asked before the module's output is captured, which takes standard output over.
bool StandardOutputIsTerminal();
// A reader of the host's output that goes away must not end the session before Mod_Exit.
void IgnoreBrokenPipes();
void WriteStandardError(const std::string& text);

using tools::Narrow;
using tools::Widen;

// Cuts a stream of bytes into lines at '\n' (a '\r' before it is dropped), looking at each byte
// once however long a line grows.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(const std::string&)> onLine)
        : onLine_(std::move(onLine)) {}
    void Feed(const char* bytes, size_t count);
    // Hands on what is left without a line break, if anything.
    void Finish();

  private:
    std::function<void(const std::string&)> onLine_;
    std::string pending_;
};

// Takes over the process's standard output, where the module prints its console lines: each
// line printed there is handed to onLine on a thread of the capture's own. The host writes its
// own output with WriteOriginal. Without a capture (Start failed, or never started) WriteOriginal
// writes to standard output directly and the module prints there unseen by the host.
class OutputCapture {
  public:
    OutputCapture() = default;
    ~OutputCapture() { Stop(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool Start(std::function<void(const std::string&)> onLine);
    void WriteOriginal(const std::string& bytes);
    // Gives standard output back and returns once every captured line has been handed on.
    void Stop();

  private:
    void ReadLines();

    std::function<void(const std::string&)> onLine_;
    int originalFd_ = -1;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread reader_;
};

// A flag that stays raised once raised, which a thread can sleep on. Raise is safe in a signal
// handler, so that an interrupt wakes a sleeper at once instead of being looked for.
class RaisedFlag {
  public:
    RaisedFlag();
    ~RaisedFlag();
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

    void Raise();
    // Sleeps until one of the flags (at most three) is raised or the deadline has passed.
    static void SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                              std::chrono::steady_clock::time_point deadline);

  private:
#if defined(_WIN32)
    void* event_ = nullptr;  // a manual-reset event
#else
    int pipe_[2] = {-1, -1};  // readable once raised: its byte is never read
#endif
};

}  // namespace bowpad::host
