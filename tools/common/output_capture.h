// The process's standard output taken over, to read the lines a loaded module prints there.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace bowpad::tools {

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

}  // namespace bowpad::tools
