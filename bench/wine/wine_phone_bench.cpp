// The phone path under Wine, for the record: the page's client against a running
// `bowpad-host.exe --phone` with the real module and a game peer on the real FifoInt.dll, and
// against the same-shape and the bare baseline of the same library and TLS setting, as
// phone_bench.cpp measures them on Linux (Google Benchmark has no build for this target). Four
// more processes of this program: the game peer (--game-peer, wine_game_peer.h), which shares its
// counts and stamps with this one through a named file mapping, and the two baselines
// (--phone-baseline), the bare one's packets reaching the peer over message-mode named pipes.
// Stamps are QueryPerformanceCounter, which every process shares; the servers' CPU is their Unix
// threads' time in /proc. Under Wine every wait and pipe operation is also work for wineserver,
// which serves all five processes: given its Unix process id in BOWPAD_WINESERVER_PID, its CPU is
// recorded beside each server's. The results go to standard error as "record  Name: ..." lines.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "common/wide_text.h"
#include "loader/program_directory.h"
#include "page_client.h"
#include "phone/trust/certificate.h"
#include "phone_baseline.h"
#include "phone_measure.h"
#include "phone_report.h"
#include "wine/pipe_names.h"
#include "wine/wine_game_peer.h"

namespace bench {
namespace {

constexpr int kStartTimeoutMs = 20000;  // Wine starts a process in a few hundred ms when idle

using bowpad::loader::ProgramPath;
using bowpad::tools::Narrow;
using bowpad::tools::Widen;

// ---- the programs the benchmark starts ---------------------------------------------------------

// Ends every program the benchmark started when the benchmark ends, however it ends.
HANDLE ChildrenJob() {
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr)
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        return made;
    }();
    return job;
}

// A program with its standard output and standard error read through one pipe as they come, by
// a thread that drains it, as a terminal would take them.
class CapturedProgram {
  public:
    CapturedProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
        Start(program, arguments);
    }
    ~CapturedProgram() {
        if (process_.hProcess != nullptr) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, INFINITE);
        }
        if (drain_.joinable())
            drain_.join();  // the pipe breaks when the program and its children are gone
        if (process_.hProcess != nullptr) {
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }
    CapturedProgram(const CapturedProgram&) = delete;
    CapturedProgram& operator=(const CapturedProgram&) = delete;

    bool Started() const { return process_.hProcess != nullptr; }
    // CreateProcess's error when it did not start.
    DWORD StartError() const { return startError_; }
    bool Running() const {
        return Started() && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }
    HANDLE Process() const { return process_.hProcess; }
    std::string Output() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }

  private:
    void Start(const std::wstring& program, const std::vector<std::wstring>& arguments) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
            return;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
        std::wstring command = L"\"" + program + L"\"";
        for (const std::wstring& argument : arguments)
            command += L" \"" + argument + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nothing;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process_)) {
            AssignProcessToJobObject(ChildrenJob(), process_.hProcess);
        } else {
            startError_ = GetLastError();
            process_ = {};
        }
        CloseHandle(writeEnd);
        CloseHandle(nothing);
        drain_ = std::thread([this, readEnd] {
            char bytes[4096];
            DWORD got;
            while (ReadFile(readEnd, bytes, sizeof bytes, &got, nullptr) && got > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(bytes, got);
            }
            CloseHandle(readEnd);
        });
    }

    PROCESS_INFORMATION process_{};
    DWORD startError_ = 0;
    std::thread drain_;
    mutable std::mutex mutex_;
    std::string output_;
};

// The program's line holding marker, once it has printed it; empty when it ends first.
std::string AwaitLine(const CapturedProgram& program, const std::string& marker) {
    return bench::AwaitLine([&] { return program.Output(); }, [&] { return program.Running(); },
                            marker, kStartTimeoutMs);
}

// ---- CPU time, from the Unix side ---------------------------------------------------------------

// Wine answers GetProcessTimes for another process with the caller's own times, so the servers'
// CPU is read where Linux keeps it: /proc, through Wine's drive of the Unix root.
constexpr const char* kProc = "Z:\\proc\\";

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char bytes[4096];
    size_t got;
    while ((got = std::fread(bytes, 1, sizeof bytes, file)) > 0)
        text.append(bytes, got);
    std::fclose(file);
    return text;
}

// The names in a folder that are numbers: process or thread ids.
std::vector<int> NumberedEntries(const std::string& folder) {
    std::vector<int> ids;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return ids;
    do {
        if (entry.cFileName[0] >= '0' && entry.cFileName[0] <= '9')
            ids.push_back(std::atoi(entry.cFileName));
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return ids;
}

// The Unix process of a program this benchmark started, found by its command line.
class UnixProcess {
  public:
    // The process whose command line holds both texts; false when none does.
    bool Find(const std::string& one, const std::string& other) {
        for (int id : NumberedEntries(kProc)) {
            std::string line = ReadWholeFile(kProc + std::to_string(id) + "\\cmdline");
            for (char& c : line) {
                if (c == '\0')
                    c = ' ';
            }
            if (line.find(one) != std::string::npos && line.find(other) != std::string::npos) {
                pid_ = id;
                return true;
            }
        }
        return false;
    }
    int Pid() const { return pid_; }
    // Each thread's CPU time and wake-ups so far, by thread id.
    std::map<int, ThreadTimes> Threads() const {
        std::map<int, ThreadTimes> threads;
        const std::string folder = kProc + std::to_string(pid_) + "\\task\\";
        for (int tid : NumberedEntries(folder))
            threads[tid] =
                ParseSchedstat(ReadWholeFile(folder + std::to_string(tid) + "\\schedstat"));
        return threads;
    }
    // Every thread's, user and system. A thread that ended takes its time along; the servers'
    // threads live as long as they do.
    int64_t CpuNs() const {
        int64_t sum = 0;
        for (const auto& [tid, thread] : Threads())
            sum += thread.cpuNs;
        return sum;
    }

  private:
    int pid_ = -1;
};

// wineserver's CPU time so far, from /proc through Wine's drive of the Unix root, when the
// script that runs this names its process; 0 otherwise.
class WineServerClock {
  public:
    WineServerClock() {
        const char* pid = std::getenv("BOWPAD_WINESERVER_PID");
        if (pid != nullptr && *pid != '\0')
            path_ = kProc + std::string(pid) + "\\schedstat";
        if (!path_.empty() && CpuNs() == 0)
            path_.clear();
    }
    bool Known() const { return !path_.empty(); }
    // The first field of schedstat is the time on a CPU in nanoseconds (wineserver has one
    // thread).
    int64_t CpuNs() const {
        if (path_.empty())
            return 0;
        return ParseSchedstat(ReadWholeFile(path_)).cpuNs;
    }

  private:
    std::string path_;
};

// ---- the rig -----------------------------------------------------------------------------------

// The host with its game peer, both baselines on the same peer, and a page's socket to each.
class WinePhoneRig final : public PhonePaths {
  public:
    explicit WinePhoneRig(bool tls) : tls_(tls) {
        if (!Begin() && error_.empty())
            error_ = "the phone rig did not start";
    }
    ~WinePhoneRig() override {
        pages_.reset();
        for (auto& server : servers_)
            server.reset();
        if (shared_ != nullptr)
            shared_->stop.store(1);
        if (peer_ && peer_->Started())
            WaitForSingleObject(peer_->Process(), 5000);
        peer_.reset();
        if (shared_ != nullptr)
            UnmapViewOfFile(shared_);
        if (mapping_ != nullptr)
            CloseHandle(mapping_);
        if (vibrate_ != nullptr)
            CloseHandle(vibrate_);
    }

    const std::string& Error() const { return error_; }
    std::string HostOutput() const {
        const auto& host = servers_[static_cast<int>(Path::Host)];
        return host ? host->Output() : std::string();
    }

    PageClient& Client(Path path) override { return pages_->Client(path); }
    PeerShared& Peer() override { return *shared_; }
    void RequestVibration(Path path) override {
        shared_->vibrationPath.store(path);
        ReleaseSemaphore(vibrate_, 1, nullptr);
    }
    int64_t ServerCpuNs(Path path) override { return Unix(path).CpuNs(); }
    std::map<int, ThreadTimes> ServerThreads(Path path) override { return Unix(path).Threads(); }
    int MainThread(Path path) override { return Unix(path).Pid(); }
    bool SharedKnown() const override { return wineServer_.Known(); }
    int64_t SharedCpuNs() override { return wineServer_.CpuNs(); }

  private:
    const UnixProcess& Unix(Path path) const { return unix_[static_cast<int>(path)]; }
    bool Begin();
    bool MakeShared();
    bool StartHost(const bowpad::phone::LocalTrust& files);
    bool StartPeer();
    bool StartBaseline(Path path, const std::wstring& gameEnd,
                       const bowpad::phone::LocalTrust& files);

    bool tls_;
    std::string error_;
    WineServerClock wineServer_;
    HANDLE mapping_ = nullptr;
    HANDLE vibrate_ = nullptr;
    PeerShared* shared_ = nullptr;
    std::wstring channel_, sameShapeChannel_;
    std::unique_ptr<CapturedProgram> servers_[kPathCount];
    std::unique_ptr<CapturedProgram> peer_;
    UnixProcess unix_[kPathCount];
    uint16_t ports_[kPathCount] = {};
    std::string code_;
    std::unique_ptr<PageSockets> pages_ = std::make_unique<PageSockets>();
};

bool WinePhoneRig::MakeShared() {
    const DWORD pid = GetCurrentProcessId();
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(PeerShared), SharedMemoryName(pid).c_str());
    void* view = mapping_ ? MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    vibrate_ = CreateSemaphoreW(nullptr, 0, 1 << 30, VibrateSemaphoreName(pid).c_str());
    if (view == nullptr || vibrate_ == nullptr) {
        error_ = "cannot make the memory or the semaphore shared with the game peer";
        return false;
    }
    shared_ = new (view) PeerShared();
    return true;
}

bool WinePhoneRig::StartHost(const bowpad::phone::LocalTrust& files) {
    std::vector<std::wstring> args = {
        L"--phone", L"--phone-port", L"0", L"--set", L"FifoSvrName=" + channel_,
        L"--set",   L"ReduceRate=0"};
    if (tls_) {
        args.insert(args.end(), {L"--phone-bind", L"127.0.0.1", L"--cert",
                                 Widen(files.certificateFile), L"--key", Widen(files.keyFile)});
    } else {
        args.push_back(L"--insecure-localhost");
    }
    auto& host = servers_[static_cast<int>(Path::Host)];
    host = std::make_unique<CapturedProgram>(
        bowpad::loader::ProgramDirectory() + L"bowpad-host.exe", args);
    if (!host->Started()) {
        error_ = "bowpad-host.exe did not start (error " + std::to_string(host->StartError()) + ")";
        return false;
    }
    if (!ParseHostAddress(AwaitLine(*host, "/?code="), ports_[static_cast<int>(Path::Host)],
                          code_)) {
        error_ = "bowpad-host.exe printed no address: " + host->Output();
        return false;
    }
    if (!unix_[static_cast<int>(Path::Host)].Find("bowpad-host.exe",
                                                  "FifoSvrName=" + Narrow(channel_))) {
        error_ = "cannot find bowpad-host.exe's process in /proc";
        return false;
    }
    return true;
}

bool WinePhoneRig::StartPeer() {
    peer_ = std::make_unique<CapturedProgram>(
        ProgramPath(),
        std::vector<std::wstring>{Widen(kGamePeerFlag), std::to_wstring(GetCurrentProcessId()),
                                  channel_, sameShapeChannel_});
    const int64_t deadline = NowNs() + kStartTimeoutMs * kNsPerMs;
    while (shared_->ready.load() == 0) {
        if (!peer_->Running() || NowNs() > deadline) {
            error_ =
                "the game peer did not connect to the host's module and the same-shape "
                "baseline: " +
                peer_->Output();
            return false;
        }
        Sleep(10);
    }
    return true;
}

bool WinePhoneRig::StartBaseline(Path path, const std::wstring& gameEnd,
                                 const bowpad::phone::LocalTrust& files) {
    const int index = static_cast<int>(path);
    servers_[index] = std::make_unique<CapturedProgram>(
        ProgramPath(),
        std::vector<std::wstring>{Widen(kPhoneBaselineFlag), Widen(PathName(path)), gameEnd,
                                  tls_ ? Widen(files.certificateFile) : L"-",
                                  tls_ ? Widen(files.keyFile) : L"-"});
    ports_[index] = ParseBaselinePort(AwaitLine(*servers_[index], "port "));
    const std::string name = std::string("the ") + PathName(path) + " baseline";
    if (ports_[index] == 0) {
        error_ = name + " printed no port: " + servers_[index]->Output();
        return false;
    }
    if (!unix_[index].Find(kPhoneBaselineFlag, Narrow(gameEnd))) {
        error_ = "cannot find " + name + "'s process in /proc";
        return false;
    }
    return true;
}

bool WinePhoneRig::Begin() {
    bowpad::phone::LocalTrust files;
    if (tls_ && !bowpad::phone::EnsureLocalTrust(
                    Narrow(bowpad::loader::ProgramDirectory()) + "phone-bench-certificate", {},
                    files, error_)) {
        return false;
    }
    channel_ = L"bowpad-wine-phone-" + std::to_wstring(GetCurrentProcessId()) +
               (tls_ ? L"-tls" : L"-plain");
    sameShapeChannel_ = channel_ + L"-same-shape";
    // The peer serves the bare baseline's pipes and connects to the same-shape baseline's
    // channel, which waits for it.
    if (!MakeShared() || !StartHost(files) ||
        !StartBaseline(Path::SameShape, sameShapeChannel_, files) || !StartPeer() ||
        !StartBaseline(Path::Bare, PipeBase(channel_), files))
        return false;
    if (!pages_->Open(tls_, ports_, code_, error_))
        return false;
    if (!pages_->WarmUp(*shared_, kStartTimeoutMs)) {
        error_ = "no angle reached the game: " + HostOutput();
        return false;
    }
    return true;
}

// ---- the measurements --------------------------------------------------------------------------

void Record(const std::string& name, const std::string& text) {
    std::fprintf(stderr, "record  %s: %s\n", name.c_str(), text.c_str());
    std::fflush(stderr);
}

// The host's last few lines about its phone link: what it says when it drops or refuses one.
std::string PhoneLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(begin, end - begin);
        if (line.find("phone") != std::string::npos)
            lines.push_back(line);
        begin = end + 1;
    }
    constexpr size_t kShownLines = 8;
    std::string text;
    for (size_t i = lines.size() > kShownLines ? lines.size() - kShownLines : 0; i < lines.size();
         ++i) {
        text += "\n    " + lines[i];
    }
    return text.empty() ? " (none)" : text;
}

// Every line a record, as they come; a measurement that lost messages shows the host's lines.
class WineNotes final : public PhoneNotes {
  public:
    explicit WineNotes(WinePhoneRig& rig) : rig_(rig) {}
    void Goal(const std::string& name, const std::string& text, const std::string&, bool) override {
        bench::Record(name, text);
    }
    void Record(const std::string& name, const std::string& text) override {
        bench::Record(name, text);
    }
    void Incomplete(const std::string& name, const Figures& figures) override {
        bench::Record(name,
                      "incomplete: " + IncompleteText(figures) +
                          "; no figures; the host's phone lines:" + PhoneLines(rig_.HostOutput()));
        complete_ = false;
    }
    // Whether every figure so far came from whole blocks.
    bool AllComplete() const { return complete_; }

  private:
    WinePhoneRig& rig_;
    bool complete_ = true;
};

// Every measurement over one transport; false when its rig did not start. allComplete is cleared
// when a measurement lost messages.
bool MeasureTransport(bool tls, bool& allComplete) {
    const std::string prefix = std::string("Phone/") + (tls ? "tls" : "plain");
    WinePhoneRig rig(tls);
    if (!rig.Error().empty()) {
        std::fprintf(stderr, "wine phone bench (%s): %s\n", tls ? "tls" : "plain",
                     rig.Error().c_str());
        return false;
    }
    WineNotes notes(rig);
    ReportIdle(notes, rig, prefix + "/idle_cpu", MeasureIdle(rig, 4));
    double motionP99At60 = 0;
    const struct {
        const char* name;
        int perSecond, blocks, perBlock;
    } motions[] = {{"/motion_to_angle/per_s:60", 60, 10, 60},
                   {"/motion_to_angle/per_s:200", 200, 5, 200},
                   {"/motion_to_angle/burst_per_s:1000", 1000, 1, 1000}};
    for (const auto& motion : motions) {
        Figures figures;
        RunAlternating(rig, MotionPlan(motion.perSecond, motion.perBlock), motion.blocks, false,
                       figures);
        ReportMotion(notes, rig, prefix + motion.name, motion.perSecond, figures);
        if (motion.perSecond == 60 && figures.Complete())
            motionP99At60 = Compare(figures)[Path::Host].p99;
    }
    Figures touches;
    RunAlternating(rig, TouchPlan(10), 5, true, touches);
    ReportTouchUp(notes, prefix + "/touch_up_to_shoot", touches);
    Figures vibrations;
    RunVibrations(rig, 5, 10, vibrations);
    ReportVibration(notes, prefix + "/vibration_to_page", vibrations, motionP99At60);
    allComplete = allComplete && notes.AllComplete();
    return true;
}

int RunBench() {
    TightenTimerSlack();
    if (!WineServerClock().Known())
        std::fprintf(stderr,
                     "wine phone bench: wineserver's CPU not measured "
                     "(BOWPAD_WINESERVER_PID unset or unreadable)\n");
    bool allComplete = true;
    for (bool tls : {false, true}) {
        if (!MeasureTransport(tls, allComplete))
            return 1;
    }
    if (!allComplete) {
        std::fprintf(stderr, "wine phone bench: a block lost messages (see above)\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], bench::kGamePeerFlag) == 0) {
        return bench::RunWineGamePeer(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)),
                                      bowpad::tools::Widen(argv[3]), bowpad::tools::Widen(argv[4]));
    }
    if (argc >= 2 && std::strcmp(argv[1], bench::kPhoneBaselineFlag) == 0)
        return bench::RunPhoneBaseline(argc, argv);
    return bench::RunBench();
}
