// The host's few OS calls, in one place. Paths and texts are UTF-8 throughout the host.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bowpad::host {

// The folder of the running program, without a trailing separator.
std::string ExecutableDirectory();
// Joins a folder and a file name with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The module's file name on this platform: libbowpad.so or bowpad.dll.
const char* DefaultModuleName();

bool FileExists(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& text);
std::FILE* OpenFileForWriting(const std::string& path);

bool StandardErrorIsTerminal();
// Asked before the module's output is captured, which takes standard output over.
bool StandardOutputIsTerminal();
// A reader of the host's output that goes away must not end the session before Mod_Exit.
void IgnoreBrokenPipes();
void WriteStandardError(const std::string& text);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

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

}  // namespace bowpad::host
