// Child processes of a test: the test program itself started again in another role (a game
// peer, or a host whose output is examined).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stress {

struct ChildOutput {
    int exitCode = -1;   // the exit status, or -1 when it did not exit normally
    std::string out;     // standard output
    std::string err;     // standard error
    std::string report;  // what it wrote to descriptor 3
};

// Runs this program with the arguments, captures its standard output, standard error and
// descriptor 3, and waits for it to end. A child still running after timeoutSeconds is killed.
ChildOutput RunSelf(const std::vector<std::string>& arguments, int timeoutSeconds);

// A child started in the background; killed, if still running, when this goes.
class BackgroundChild {
  public:
    explicit BackgroundChild(const std::vector<std::string>& arguments);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    bool Started() const { return pid_ > 0; }
    // Blocks until the child writes a line to descriptor 3, or ends; the line without its break.
    std::string ReadReportLine();
    // Ends it at once, as a crash would.
    void Kill();
    // The exit status, or -1 when it did not exit normally.
    int Wait();

  private:
    pid_t pid_ = -1;
    int report_ = -1;
};

// The stress tests' game that connects to the named channel, announces the Target scene,
// reports "connected" and then never reads: "<program> --stuck-game <channel>".
constexpr const char* kStuckGameFlag = "--stuck-game";
int RunStuckGame(const char* channel);

// Another program, its standard output and standard error read into one text as they come.
class CapturedProgram {
  public:
    CapturedProgram(const std::string& path, const std::vector<std::string>& arguments);
    ~CapturedProgram();  // kills it if still running
    CapturedProgram(const CapturedProgram&) = delete;
    CapturedProgram& operator=(const CapturedProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // What it has written so far.
    std::string Output();
    // Waits for it to end and for its output to be read; its exit status, or -1.
    int Wait();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
};

// The path of the running program.
std::string SelfPath();

}  // namespace stress
