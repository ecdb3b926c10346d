// The host's output: whole lines with a source prefix on the host's standard output, a progress
// line on a terminal, and the optional time-stamped log.
//
//   phone | touch down at (100, 220)     what the phone delivered (and did: vibrate)
//   module| Act:Lift                     a console line of the module
//   host  | session ended                the host's own account
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "host/player_screen.h"

namespace bowpad::host {

enum class Source { kPhone, kModule, kHost };

class Console {
  public:
    // write sends bytes to the real standard output (output_capture.h captures the module's).
    explicit Console(std::function<void(const std::string&)> write);
    ~Console();

    // Opens the log; false when it cannot be written.
    bool OpenLog(const std::string& path);
    // Time stamp for log entries: the trace time of the input delivered last.
    void SetTraceTime(double t);

    // While the module's output is captured, the host's own lines take the same road (marked as
    // the host's), so that everything comes out in the order it was printed.
    void SetCapturing(bool capturing) { capturing_ = capturing; }
    void Line(Source source, const std::string& text);
    // Every line read from the captured standard output: the host's marked ones, the module's.
    void Captured(const std::string& line);
    // Called for every line the module prints, on the capture thread.
    void SetModuleLineWatcher(std::function<void(const std::string&)> watcher);

    // On a terminal that is the player's console: the host's and the phone's lines become the
    // screen's notes, the module's go to the log alone. Null: lines again. Any thread.
    void SetScreen(PlayerScreen* screen) { screen_.store(screen); }

    // A progress line on standard error, redrawn around every other line. Only on a terminal.
    void EnableProgress(bool enabled) { progressEnabled_ = enabled; }
    void Progress(double t, double duration);
    void EndProgress();

  private:
    void Emit(Source source, const std::string& text);
    void ClearProgressLocked();

    std::function<void(const std::string&)> write_;
    std::function<void(const std::string&)> watcher_;
    std::mutex mutex_;        // output, log and progress
    std::mutex stdoutMutex_;  // the host's writes into the captured standard output
    std::atomic<bool> capturing_{false};
    std::atomic<PlayerScreen*> screen_{nullptr};
    std::FILE* log_ = nullptr;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<double> traceTime_{-1.0};
    bool progressEnabled_ = false;
    std::string progress_;  // the progress line on screen, empty when none
};

}  // namespace bowpad::host
