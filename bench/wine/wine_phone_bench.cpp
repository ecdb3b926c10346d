// The phone path under Wine, for the record: the page's client against a running
// `bowpad-host.exe --phone` with the real module and a game peer on the real FifoInt.dll, and
// against a floor server of the same library and TLS setting, as phone_bench.cpp measures it on
// Linux (Google Benchmark has no build for this target). Three more processes of this program:
// the game peer (--game-peer), which shares its counts and stamps with this one through a named
// file mapping, and the floor (--phone-floor), whose packets reach the peer over message-mode
// named pipes. Stamps are QueryPerformanceCounter, which every process shares; the servers' CPU
// is their Unix threads' time in /proc. Under Wine every wait and pipe operation is also work
// for wineserver, which serves all four processes: given its Unix process id in
// BOWPAD_WINESERVER_PID, its CPU is recorded beside each server's. The results go to standard
// error as "record  Name: ..." lines.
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
#include "bowpad/fifo_api.h"
#include "certificate.h"
#include "page_client.h"
#include "phone_floor.h"
#include "phone_measure.h"
#include "wine/pipe_names.h"

namespace bench {
namespace {

constexpr const char* kPeerFlag = "--game-peer";
constexpr int kStartTimeoutMs = 20000;  // Wine starts a process in a few hundred ms when idle
constexpr int kFifoTimeoutMs = 10000;
constexpr int kPipeBufferBytes = 1 << 16;

std::wstring Widen(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(size > 0 ? static_cast<size_t>(size - 1) : 0);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    std::string text(4 * wide.size() + 1, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0],
                                         static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(size > 0 ? static_cast<size_t>(size - 1) : 0);
    return text;
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring BinDirectory() {
    const std::wstring self = SelfPath();
    return self.substr(0, self.find_last_of(L"\\/"));
}

// GetProcAddress's result, cast through a data pointer to the entry point's real type.
template <typename Fn>
Fn Lookup(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// ---- the game's process ------------------------------------------------------------------------

struct Fifo {
    bowpad::fifo::StartFn start = nullptr;
    bowpad::fifo::ReadFn read = nullptr;
    bowpad::fifo::WriteFn write = nullptr;
    bowpad::fifo::StopFn stop = nullptr;

    bool Load() {
        HMODULE library = LoadLibraryW((BinDirectory() + L"\\FifoInt.dll").c_str());
        if (library == nullptr)
            return false;
        start = Lookup<bowpad::fifo::StartFn>(library, "FifoClnStart");
        read = Lookup<bowpad::fifo::ReadFn>(library, "FifoRead");
        write = Lookup<bowpad::fifo::WriteFn>(library, "FifoWrite");
        stop = Lookup<bowpad::fifo::StopFn>(library, "FifoStop");
        return start != nullptr && read != nullptr && write != nullptr && stop != nullptr;
    }
};

// Stamps each angle and shot; answers the scene request with Target, the scene in which every
// sample becomes one angle.
void TakeMessage(const Fifo& fifo, void* channel, PeerShared& shared) {
    wchar_t message[bowpad::fifo::kReceiveBufferChars];
    if (fifo.read(channel, message) != 1)
        return;
    const int64_t now = NowNs();
    if (std::wcsncmp(message, L"Angle:", 6) == 0) {
        StampReceipt(shared.angles, shared.angleStamps, now);
    } else if (std::wcscmp(message, L"Act:Shoot") == 0) {
        StampReceipt(shared.shoots, shared.shootStamps, now);
    } else {
        if (std::wcscmp(message, L"RequestScene") == 0)
            fifo.write(channel, L"Scene:Target");
        shared.others.fetch_add(1);
    }
}

void WriteVibration(const Fifo& fifo, void* channel, HANDLE toFloor, PeerShared& shared) {
    constexpr char kText[] = "Vibration:300";
    StampReceipt(shared.vibrations, shared.vibrationStamps, NowNs());
    if (shared.vibrationRoute.load() == VibrationRoute::Raw) {
        DWORD written;
        WriteFile(toFloor, kText, sizeof kText - 1, &written, nullptr);
    } else {
        fifo.write(channel, L"Vibration:300");
    }
}

// The floor's packets, taken by a thread of their own blocked in its read; a page's keep-alive
// stands for no input and is not stamped.
void ReadFloorPackets(HANDLE fromFloor, HANDLE toFloor, PeerShared& shared) {
    ConnectNamedPipe(toFloor, nullptr);
    ConnectNamedPipe(fromFloor, nullptr);
    char packet[4096];
    DWORD got;
    constexpr char kAlive[] = "{\"alive\"";
    while (ReadFile(fromFloor, packet, sizeof packet, &got, nullptr) && got > 0) {
        const int64_t now = NowNs();
        if (got >= sizeof kAlive - 1 && std::memcmp(packet, kAlive, sizeof kAlive - 1) == 0)
            continue;
        StampReceipt(shared.raw, shared.rawStamps, now);
    }
}

int PeerFails(const char* why) {
    std::fprintf(stderr, "game peer: %s (error %lu)\n", why, GetLastError());
    return 1;
}

int RunPeer(DWORD benchPid, const std::wstring& channelName) {
    HANDLE mapping =
        OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, SharedMemoryName(benchPid).c_str());
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    HANDLE vibrate = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                                    VibrateSemaphoreName(benchPid).c_str());
    if (view == nullptr || vibrate == nullptr)
        return PeerFails("cannot open the benchmark's shared memory or semaphore");
    PeerShared& shared = *static_cast<PeerShared*>(view);
    const std::wstring base = PipeBase(channelName);
    HANDLE fromFloor = CreateNamedPipeW(ToGamePipe(base).c_str(), PIPE_ACCESS_INBOUND,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                        kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    HANDLE toFloor = CreateNamedPipeW(FromGamePipe(base).c_str(), PIPE_ACCESS_OUTBOUND,
                                      PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, kPipeBufferBytes,
                                      kPipeBufferBytes, 0, nullptr);
    if (fromFloor == INVALID_HANDLE_VALUE || toFloor == INVALID_HANDLE_VALUE)
        return PeerFails("cannot make the floor's pipes");
    Fifo fifo;
    if (!fifo.Load())
        return PeerFails("cannot load FifoInt.dll");
    void* statusEvent = nullptr;
    void* readEvent = nullptr;
    void* channel = fifo.start(channelName.c_str(), kFifoTimeoutMs, &statusEvent, &readEvent);
    if (channel == nullptr)
        return PeerFails("no connection to the host's module");
    fifo.write(channel, L"Scene:Target");
    // Blocked in a pipe's read until the process ends.
    std::thread(ReadFloorPackets, fromFloor, toFloor, std::ref(shared)).detach();
    shared.ready.store(1);
    HANDLE waited[2] = {static_cast<HANDLE>(readEvent), vibrate};
    while (shared.stop.load() == 0) {
        const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, 100);
        if (woken == WAIT_OBJECT_0) {
            TakeMessage(fifo, channel, shared);
        } else if (woken == WAIT_OBJECT_0 + 1) {
            WriteVibration(fifo, channel, toFloor, shared);
        }
    }
    fifo.stop(channel);
    return 0;
}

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

// Waits until the program has printed a line holding marker; that line, or empty when it ends
// or the start timeout passes first.
std::string AwaitLine(const CapturedProgram& program, const std::string& marker) {
    const int64_t deadline = NowNs() + kStartTimeoutMs * kMsNs;
    while (NowNs() < deadline) {
        const std::string text = program.Output();
        const size_t at = text.find(marker);
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end != std::string::npos) {
            const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
            std::string line = text.substr(begin, end - begin);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (!program.Running())
            return {};
        Sleep(10);
    }
    return {};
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

// The host with its game peer, the floor on the same peer, and a page's socket to each.
class WinePhoneRig final : public PhonePaths {
  public:
    explicit WinePhoneRig(bool tls) : tls_(tls) {
        if (!Begin() && error_.empty())
            error_ = "the phone rig did not start";
    }
    ~WinePhoneRig() override {
        pages_.reset();
        floor_.reset();
        host_.reset();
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
    bool WineServerKnown() const { return wineServer_.Known(); }
    std::string HostOutput() const { return host_ ? host_->Output() : std::string(); }

    PageClient& Client(Path path) override { return pages_->Client(path); }
    PeerShared& Peer() override { return *shared_; }
    void RequestVibration(VibrationRoute route) override {
        shared_->vibrationRoute.store(route);
        ReleaseSemaphore(vibrate_, 1, nullptr);
    }
    int64_t ServerCpuNs(Path path) override { return Unix(path).CpuNs(); }
    std::map<int, ThreadTimes> ServerThreads(Path path) override { return Unix(path).Threads(); }
    const UnixProcess& Unix(Path path) const { return path == Path::Host ? hostUnix_ : floorUnix_; }
    int64_t SharedCpuNs() override { return wineServer_.CpuNs(); }

  private:
    bool Begin();
    bool MakeShared();
    bool StartHost(const bowpad::phone::CertificateFiles& files);
    bool StartPeer();
    bool StartFloor(const bowpad::phone::CertificateFiles& files);

    bool tls_;
    std::string error_;
    WineServerClock wineServer_;
    HANDLE mapping_ = nullptr;
    HANDLE vibrate_ = nullptr;
    PeerShared* shared_ = nullptr;
    std::wstring channel_;
    std::unique_ptr<CapturedProgram> host_, peer_, floor_;
    UnixProcess hostUnix_, floorUnix_;
    uint16_t hostPort_ = 0, floorPort_ = 0;
    std::string code_;
    std::unique_ptr<PagePair> pages_ = std::make_unique<PagePair>();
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

bool WinePhoneRig::StartHost(const bowpad::phone::CertificateFiles& files) {
    channel_ = L"bowpad-wine-phone-" + std::to_wstring(GetCurrentProcessId()) +
               (tls_ ? L"-tls" : L"-plain");
    std::vector<std::wstring> args = {
        L"--phone", L"--phone-port", L"0", L"--set", L"FifoSvrName=" + channel_,
        L"--set",   L"ReduceRate=0"};
    if (tls_) {
        args.insert(args.end(), {L"--phone-bind", L"127.0.0.1", L"--cert", Widen(files.certificate),
                                 L"--key", Widen(files.key)});
    } else {
        args.push_back(L"--insecure-localhost");
    }
    host_ = std::make_unique<CapturedProgram>(BinDirectory() + L"\\bowpad-host.exe", args);
    if (!host_->Started()) {
        error_ =
            "bowpad-host.exe did not start (error " + std::to_string(host_->StartError()) + ")";
        return false;
    }
    const std::string line = AwaitLine(*host_, "/?code=");
    const size_t query = line.find("/?code=");
    const size_t colon = line.rfind(':', query);
    if (line.empty() || colon == std::string::npos) {
        error_ = "bowpad-host.exe printed no address: " + host_->Output();
        return false;
    }
    hostPort_ = static_cast<uint16_t>(std::atoi(line.substr(colon + 1, query - colon - 1).c_str()));
    code_ = line.substr(query + 7);
    if (!hostUnix_.Find("bowpad-host.exe", "FifoSvrName=" + Narrow(channel_))) {
        error_ = "cannot find bowpad-host.exe's process in /proc";
        return false;
    }
    return true;
}

bool WinePhoneRig::StartPeer() {
    peer_ = std::make_unique<CapturedProgram>(
        SelfPath(), std::vector<std::wstring>{Widen(kPeerFlag),
                                              std::to_wstring(GetCurrentProcessId()), channel_});
    const int64_t deadline = NowNs() + kStartTimeoutMs * kMsNs;
    while (shared_->ready.load() == 0) {
        if (!peer_->Running() || NowNs() > deadline) {
            error_ = "the game peer did not connect to the host's module: " + peer_->Output();
            return false;
        }
        Sleep(10);
    }
    return true;
}

bool WinePhoneRig::StartFloor(const bowpad::phone::CertificateFiles& files) {
    floor_ = std::make_unique<CapturedProgram>(
        SelfPath(), std::vector<std::wstring>{Widen(kPhoneFloorFlag), PipeBase(channel_),
                                              tls_ ? Widen(files.certificate) : L"-",
                                              tls_ ? Widen(files.key) : L"-"});
    const std::string line = AwaitLine(*floor_, "port ");
    if (line.empty()) {
        error_ = "the floor server printed no port: " + floor_->Output();
        return false;
    }
    floorPort_ = static_cast<uint16_t>(std::atoi(line.substr(5).c_str()));
    if (!floorUnix_.Find(kPhoneFloorFlag, Narrow(PipeBase(channel_)))) {
        error_ = "cannot find the floor server's process in /proc";
        return false;
    }
    return true;
}

bool WinePhoneRig::Begin() {
    bowpad::phone::CertificateFiles files;
    if (tls_ &&
        !bowpad::phone::EnsureCertificate(Narrow(BinDirectory()) + "\\phone-bench-certificate",
                                          {"localhost", "127.0.0.1"}, files, error_)) {
        return false;
    }
    if (!MakeShared() || !StartHost(files) || !StartPeer() || !StartFloor(files))
        return false;
    if (!pages_->Open(tls_, hostPort_, code_, floorPort_, error_))
        return false;
    if (!pages_->WarmUp(*shared_, kStartTimeoutMs)) {
        error_ = "no angle reached the game: " + host_->Output();
        return false;
    }
    return true;
}

// ---- the measurements --------------------------------------------------------------------------

// Whether every figure so far came from whole blocks.
bool& AllComplete() {
    static bool complete = true;
    return complete;
}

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

void RecordLoss(const std::string& name, WinePhoneRig& rig, const PathFigures& host,
                const PathFigures& floor) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "incomplete: host %u of %u answered, floor %u of %u; no figures", host.received,
                  host.sent, floor.received, floor.sent);
    Record(name, text + std::string("; the host's phone lines:") + PhoneLines(rig.HostOutput()));
    AllComplete() = false;
}

std::string Ratio(double numerator, double denominator) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", numerator / denominator);
    return text;
}

void RecordCpu(const std::string& name, WinePhoneRig& rig, const PathFigures& host,
               const PathFigures& floor) {
    char text[300];
    std::snprintf(text, sizeof text, "host %.3f %% of a core vs floor %.3f %% = %s",
                  CpuPercent(host), CpuPercent(floor),
                  Ratio(CpuPercent(host), CpuPercent(floor)).c_str());
    std::string line = text;
    if (rig.WineServerKnown()) {
        std::snprintf(text, sizeof text,
                      "; wineserver %.3f %% in the host's blocks vs %.3f %% in the floor's",
                      SharedCpuPercent(host), SharedCpuPercent(floor));
        line += text;
    }
    Record(name + "/cpu", line);
    Record(name + "/cpu_by_thread",
           "host " + ThreadShares(host.threads, rig.Unix(Path::Host).Pid()) + ", floor " +
               ThreadShares(floor.threads, rig.Unix(Path::Floor).Pid()));
    Record(name + "/wakeups", "host " + WakeUps(host) + ", floor " + WakeUps(floor));
}

void Motion(WinePhoneRig& rig, const std::string& name, int perSecond, int blocks, int perBlock) {
    PathFigures host, floor;
    RunAlternating(rig, MotionPlan(perSecond, perBlock), blocks, false, host, floor);
    const Compared c = Compare(host, floor);
    if (perSecond >= 1000) {
        char text[300];
        std::snprintf(text, sizeof text, "%u of %u delivered (floor %u of %u); %s, p99 %s",
                      host.received, host.sent, floor.received, floor.sent, LatencyText(c).c_str(),
                      Ratio(c.host.p99, c.floor.p99).c_str());
        Record(name, text);
        return;
    }
    if (!host.complete || !floor.complete)
        return RecordLoss(name, rig, host, floor);
    Record(name, LatencyText(c) + ": p99 " + Ratio(c.host.p99, c.floor.p99) + ", p50 " +
                     Ratio(c.host.p50, c.floor.p50));
    RecordCpu(name, rig, host, floor);
}

void Latencies(const std::string& name, WinePhoneRig& rig, PathFigures& host, PathFigures& floor) {
    if (!host.complete || !floor.complete)
        return RecordLoss(name, rig, host, floor);
    const Compared c = Compare(host, floor);
    Record(name, LatencyText(c) + ": p99 " + Ratio(c.host.p99, c.floor.p99) + ", p50 " +
                     Ratio(c.host.p50, c.floor.p50));
}

void Idle(WinePhoneRig& rig, const std::string& name) {
    const IdleFigures idle = MeasureIdle(rig, 4);
    char text[300];
    std::snprintf(text, sizeof text, "host %.3f %% of a core vs floor %.3f %%, keep-alives only",
                  idle.hostPercent, idle.floorPercent);
    std::string line = text;
    if (rig.WineServerKnown()) {
        std::snprintf(text, sizeof text, "; wineserver %.3f %%", idle.sharedPercent);
        line += text;
    }
    Record(name, line);
}

bool MeasureTransport(bool tls) {
    const std::string prefix = std::string("Phone/") + (tls ? "tls" : "plain");
    WinePhoneRig rig(tls);
    if (!rig.Error().empty()) {
        std::fprintf(stderr, "wine phone bench (%s): %s\n", tls ? "tls" : "plain",
                     rig.Error().c_str());
        return false;
    }
    Idle(rig, prefix + "/idle_cpu");
    Motion(rig, prefix + "/motion_to_angle/per_s:60", 60, 10, 60);
    Motion(rig, prefix + "/motion_to_angle/per_s:200", 200, 5, 200);
    Motion(rig, prefix + "/motion_to_angle/burst_per_s:1000", 1000, 1, 1000);
    PathFigures host, floor;
    RunAlternating(rig, TouchPlan(10), 5, true, host, floor);
    Latencies(prefix + "/touch_up_to_shoot", rig, host, floor);
    PathFigures hostVibrations, floorVibrations;
    RunVibrations(rig, 5, 10, hostVibrations, floorVibrations);
    Latencies(prefix + "/vibration_to_page", rig, hostVibrations, floorVibrations);
    return true;
}

int RunBench() {
    TightenTimerSlack();
    if (!WineServerClock().Known())
        std::fprintf(stderr,
                     "wine phone bench: wineserver's CPU not measured "
                     "(BOWPAD_WINESERVER_PID unset or unreadable)\n");
    for (bool tls : {false, true}) {
        if (!MeasureTransport(tls))
            return 1;
    }
    if (!AllComplete()) {
        std::fprintf(stderr, "wine phone bench: a block lost messages (see above)\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], bench::kPeerFlag) == 0) {
        return bench::RunPeer(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)),
                              bench::Widen(argv[3]));
    }
    if (argc >= 2 && std::strcmp(argv[1], bench::kPhoneFloorFlag) == 0)
        return bench::RunPhoneFloor(argc, argv);
    return bench::RunBench();
}
