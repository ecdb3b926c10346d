// The module DLL under Wine, for the record: the host-thread cost of the callbacks, the latency
// to the game and the rate through the chain, each against its baseline in the same run, as the
// Linux benchmarks measure them (Google Benchmark has no build for this target). The game is a
// second process of this program, connected through the real FifoInt.dll; stamps are taken
// with QueryPerformanceCounter, which both processes share. The module's console lines go to
// NUL; the results go to standard error.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "bowpad/fifo_api.h"
#include "bowpad/module_api.h"
#include "input/records.h"
#include "loader/fifo_client.h"
#include "loader/module_library.h"
#include "loader/program_directory.h"
#include "support/test_host.h"

namespace {

using bench::NowNs;
using bench::Summary;

constexpr uint32_t kStampSlots = 1u << 18;
constexpr const char* kPeerFlag = "--game-peer";
constexpr char kAngleText[] = "Angle:-163:-29611";

// ---- what both processes share ------------------------------------------------------------------

struct Shared {
    volatile LONG angles;
    volatile LONG packets;
    volatile LONG stop;
    volatile LONG ready;
    int64_t angleStamps[kStampSlots];
    int64_t packetStamps[kStampSlots];
};

std::wstring MappingName(DWORD pid) {
    return L"Local\\bowpad-wine-bench-" + std::to_wstring(pid);
}
std::wstring PacketPipeName(DWORD pid) {
    return L"\\\\.\\pipe\\bowpad-wine-bench-packets-" + std::to_wstring(pid);
}
std::wstring ChannelName(DWORD pid) {
    return L"bowpad-wine-bench-" + std::to_wstring(pid);
}

void Stamp(volatile LONG& count, int64_t* stamps) {
    const LONG index = count;
    stamps[static_cast<uint32_t>(index) % kStampSlots] = NowNs();
    InterlockedExchange(&count, index + 1);
}

// ---- the game's process ------------------------------------------------------------------------

int RunPeer(DWORD parent) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, MappingName(parent).c_str());
    if (mapping == nullptr)
        return 2;
    auto* shared = static_cast<Shared*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    bowpad::loader::FifoClient fifo;
    if (shared == nullptr || !fifo.Load(bowpad::loader::ProgramDirectory() + L"FifoInt.dll"))
        return 2;
    HANDLE packets = CreateFileW(PacketPipeName(parent).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (!fifo.Connect(ChannelName(parent), 10000) || packets == INVALID_HANDLE_VALUE)
        return 1;
    // One read per packet, as the baseline's worker writes them.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(packets, &mode, nullptr, nullptr);
    fifo.Write(L"Scene:Target");
    // The baseline's packets are taken by a thread of their own, blocked in its read.
    std::thread packetReader([&] {
        char packet[256];
        DWORD got;
        while (ReadFile(packets, packet, sizeof packet, &got, nullptr) && got > 0) {
            Stamp(shared->packets, shared->packetStamps);
        }
    });
    InterlockedExchange(&shared->ready, 1);
    wchar_t message[bowpad::fifo::kReceiveBufferChars];
    while (shared->stop == 0) {
        if (WaitForSingleObject(static_cast<HANDLE>(fifo.ReadEvent()), 100) != WAIT_OBJECT_0)
            continue;
        if (!fifo.Read(message))
            continue;
        if (std::wcsncmp(message, L"Angle:", 6) == 0) {
            Stamp(shared->angles, shared->angleStamps);
        } else if (std::wcscmp(message, L"RequestScene") == 0) {
            fifo.Write(L"Scene:Target");
        }
    }
    fifo.Disconnect();
    CloseHandle(packets);
    packetReader.join();
    return 0;
}

// ---- the host's process -------------------------------------------------------------------------

using Module = bowpad::loader::ModuleExports;

// A critical section ring and an event, with a worker that drains it: the baseline of a callback.
template <typename Record>
class HandOverBaseline {
  public:
    HandOverBaseline() {
        InitializeCriticalSection(&lock_);
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        worker_ = std::thread([this] {
            HANDLE handles[2] = {event_, stop_};
            Record record;
            while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
                while (Pop(record)) {
                }
            }
        });
    }
    ~HandOverBaseline() {
        SetEvent(stop_);
        worker_.join();
        CloseHandle(event_);
        CloseHandle(stop_);
        DeleteCriticalSection(&lock_);
    }
    void Push(const Record& record) {
        EnterCriticalSection(&lock_);
        slots_[write_] = record;
        write_ = (write_ + 1) % kSlots;
        if (write_ == read_)
            read_ = (read_ + 1) % kSlots;
        LeaveCriticalSection(&lock_);
        SetEvent(event_);
    }

  private:
    bool Pop(Record& out) {
        EnterCriticalSection(&lock_);
        const bool any = read_ != write_;
        if (any) {
            out = slots_[read_];
            read_ = (read_ + 1) % kSlots;
        }
        LeaveCriticalSection(&lock_);
        return any;
    }
    static constexpr int kSlots = 101;
    CRITICAL_SECTION lock_;
    Record slots_[kSlots];
    int read_ = 0, write_ = 0;
    HANDLE event_, stop_;
    std::thread worker_;
};

// An event that wakes a worker, which writes one packet to the game's packet pipe per signal.
class WakeAndSendBaseline {
  public:
    explicit WakeAndSendBaseline(HANDLE pipe) : pipe_(pipe) {
        event_ = CreateSemaphoreW(nullptr, 0, 1 << 30, nullptr);
        stop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        worker_ = std::thread([this] {
            HANDLE handles[2] = {event_, stop_};
            DWORD written;
            while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
                WriteFile(pipe_, kAngleText, sizeof kAngleText - 1, &written, nullptr);
            }
        });
    }
    ~WakeAndSendBaseline() {
        SetEvent(stop_);
        worker_.join();
        CloseHandle(event_);
        CloseHandle(stop_);
    }
    void Signal() { ReleaseSemaphore(event_, 1, nullptr); }

  private:
    HANDLE pipe_, event_, stop_;
    std::thread worker_;
};

void Sample(const Module& module, int tick) {
    module.onAccelerometer(0.05 + 1e-4 * (tick % 7), 6.9, 7.1);
}

bool AwaitCount(volatile LONG& count, LONG expected, int timeoutMs) {
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    while (count < expected) {
        if (NowNs() > deadline)
            return false;
        Sleep(0);
    }
    return true;
}

void HostCost(const Module& module, const char* input, int64_t spacingNs, int ticks) {
    HandOverBaseline<bowpad::MotionSample> motionBaseline;
    HandOverBaseline<bowpad::TouchRecord> touchBaseline;
    HandOverBaseline<bowpad::KeyRecord> keyBaseline;
    std::vector<int64_t> moduleNs, baselineNs;
    const int64_t base = NowNs() + 2000000;
    for (int tick = 0; tick < ticks; ++tick) {
        const int64_t at = base + tick * spacingNs;
        bench::SleepUntilNs(at);
        int64_t begin = NowNs();
        if (input[0] == 'A') {
            Sample(module, tick);
        } else if (input[0] == 'T') {
            bowpad::HostTouch touch{};
            touch.phase = 1;
            touch.count = 1;
            touch.x = static_cast<uint16_t>(100 + tick % 50);
            module.onTouch(0, &touch);
        } else {
            module.onKeyMap(5, 1);
        }
        moduleNs.push_back(NowNs() - begin);
        bench::SleepUntilNs(at + spacingNs / 2);
        begin = NowNs();
        if (input[0] == 'A') {
            motionBaseline.Push(bowpad::MotionSample(bowpad::Vec3(1e-4, 0, 0),
                                                     bowpad::Vec3(0.05, 6.9, 7.1),
                                                     bowpad::Vec3(89.7, 45.8, 44.2), 1e-4));
        } else if (input[0] == 'T') {
            bowpad::TouchRecord touch;
            touch.phase = 1;
            touchBaseline.Push(touch);
        } else {
            keyBaseline.Push(bowpad::KeyRecord{5, 1});
        }
        baselineNs.push_back(NowNs() - begin);
    }
    const Summary m = bench::Summarise(moduleNs), f = bench::Summarise(baselineNs);
    std::fprintf(stderr,
                 "record  HostCost/%s/threads:1/spacing_us:%lld: p50 %.0f ns vs baseline %.0f ns = "
                 "%.2fx (mean %.2fx)\n",
                 input, static_cast<long long>(spacingNs / 1000), m.p50, f.p50, m.p50 / f.p50,
                 m.mean / f.mean);
}

bool Latency(const Module& module, Shared& shared, HANDLE packets, int64_t spacingNs, int perPath) {
    constexpr int kBlock = 10;
    WakeAndSendBaseline baseline(packets);
    std::vector<int64_t> moduleNs, baselineNs;
    int64_t sent[kBlock];
    for (int block = 0; block < 2 * perPath / kBlock; ++block) {
        const bool toBaseline = block % 2 == 1;
        volatile LONG& count = toBaseline ? shared.packets : shared.angles;
        const int64_t* stamps = toBaseline ? shared.packetStamps : shared.angleStamps;
        const LONG first = count;
        int64_t next = NowNs() + spacingNs;
        for (int i = 0; i < kBlock; ++i, next += spacingNs) {
            bench::SleepUntilNs(next);
            sent[i] = NowNs();
            if (toBaseline) {
                baseline.Signal();
            } else {
                Sample(module, i);
            }
        }
        if (!AwaitCount(count, first + kBlock, 2000) || count != first + kBlock) {
            std::fprintf(
                stderr, "record  Latency/spacing_us:%lld: block %d of the %s got %ld of %d\n",
                static_cast<long long>(spacingNs / 1000), block, toBaseline ? "baseline" : "module",
                static_cast<long>(count - first), kBlock);
            return false;
        }
        for (int i = 0; i < kBlock; ++i) {
            (toBaseline ? baselineNs : moduleNs)
                .push_back(stamps[static_cast<uint32_t>(first + i) % kStampSlots] - sent[i]);
        }
    }
    const Summary m = bench::Summarise(moduleNs), f = bench::Summarise(baselineNs);
    std::fprintf(stderr,
                 "record  Latency/Mod_OnAcclermeter_to_game/spacing_us:%lld: p50 %.1f us, p99 "
                 "%.1f us vs baseline p50 %.1f us, p99 %.1f us: p99 %.2fx\n",
                 static_cast<long long>(spacingNs / 1000), m.p50 / 1000, m.p99 / 1000, f.p50 / 1000,
                 f.p99 / 1000, m.p99 / f.p99);
    return true;
}

template <typename Offer>
LONG OfferAndCount(volatile LONG& count, int64_t offered, int64_t spacingNs, Offer offer) {
    const LONG first = count;
    const int64_t base = NowNs() + 1000000;
    for (int64_t i = 0; i < offered; ++i) {
        while (NowNs() < base + i * spacingNs) {
        }
        offer(static_cast<int>(i));
    }
    LONG last = count;
    int64_t lastChange = NowNs();
    while (last - first < offered && NowNs() - lastChange < 300000000) {
        Sleep(1);
        if (count != last) {
            last = count;
            lastChange = NowNs();
        }
    }
    return last - first;
}

void Rate(const Module& module, Shared& shared, HANDLE packets, int perSecond, int seconds) {
    const int64_t spacingNs = 1000000000LL / perSecond;
    const int64_t offered = static_cast<int64_t>(perSecond) * seconds;
    const int64_t baselineOffered = static_cast<int64_t>(perSecond) * 2;
    LONG baselineDelivered;
    {
        WakeAndSendBaseline baseline(packets);
        baselineDelivered = OfferAndCount(shared.packets, baselineOffered, spacingNs,
                                          [&](int) { baseline.Signal(); });
    }
    const LONG delivered =
        OfferAndCount(shared.angles, offered, spacingNs, [&](int i) { Sample(module, i); });
    std::fprintf(stderr,
                 "record  Rate/Mod_OnAcclermeter_to_game/per_s:%d/s:%d: %ld of %lld delivered "
                 "(%.3f %%); baseline %.3f %% of %lld\n",
                 perSecond, seconds, static_cast<long>(delivered), static_cast<long long>(offered),
                 100.0 * delivered / static_cast<double>(offered),
                 100.0 * baselineDelivered / static_cast<double>(baselineOffered),
                 static_cast<long long>(baselineOffered));
}

// ---- what the host's process holds, released on every return ---------------------------------

// A handle, closed when it goes.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (Valid())
            CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};

// The memory both processes share, made by the host; null when it could not be made.
class SharedMemory {
  public:
    explicit SharedMemory(DWORD pid)
        : mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(Shared), MappingName(pid).c_str())) {
        if (mapping_.Valid())
            shared_ =
                static_cast<Shared*>(MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~SharedMemory() {
        if (shared_ != nullptr)
            UnmapViewOfFile(shared_);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    Shared* Get() const { return shared_; }

  private:
    OwnedHandle mapping_;
    Shared* shared_ = nullptr;
};

// The game's process. When it goes it tells the game to stop and gives it ten seconds, then
// ends it: the game never outlives the benchmark.
class PeerProcess {
  public:
    explicit PeerProcess(Shared& shared) : shared_(shared) {}
    ~PeerProcess() {
        if (info_.hProcess == nullptr)
            return;
        InterlockedExchange(&shared_.stop, 1);
        if (WaitForSingleObject(info_.hProcess, 10000) != WAIT_OBJECT_0)
            TerminateProcess(info_.hProcess, 1);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Start(DWORD parent) {
        std::wstring command =
            L"\"" + bowpad::loader::ProgramPath() + L"\" --game-peer " + std::to_wstring(parent);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info_) != 0;
    }

  private:
    Shared& shared_;
    PROCESS_INFORMATION info_{};
};

// The module started with the host object, and ended on every return.
class StartedModule {
  public:
    explicit StartedModule(const Module& module) : module_(module) {}
    ~StartedModule() {
        if (started_)
            module_.exit();
    }
    StartedModule(const StartedModule&) = delete;
    StartedModule& operator=(const StartedModule&) = delete;

    bool Start(testing_support::TestHost& host) {
        started_ = module_.init(&host) == 0;
        return started_;
    }

  private:
    const Module& module_;
    bool started_ = false;
};

bool HasCallbacks(const Module& module) {
    return module.onAccelerometer != nullptr && module.onTouch != nullptr &&
           module.onKeyMap != nullptr;
}

void Measure(const Module& module, Shared& shared, HANDLE packets) {
    for (const char* input : {"Mod_OnAcclermeter", "Mod_OnTouch", "Mod_OnKeyMap"}) {
        HostCost(module, input, 5000000, 600);
        HostCost(module, input, 100000, 10000);
    }
    Latency(module, shared, packets, 5000000, 500);
    Latency(module, shared, packets, 100000, 5000);
    Rate(module, shared, packets, 100000, 2);
    Rate(module, shared, packets, 10000, 10);
}

// Declared in the order they are needed, so that they go in the reverse: the module ends before
// the game is told to stop, the game before the pipe and the memory it uses.
int RunHost() {
    // The module's console lines are not part of what is measured here.
    std::freopen("NUL", "w", stdout);
    const DWORD pid = GetCurrentProcessId();
    SharedMemory memory(pid);
    OwnedHandle packets(CreateNamedPipeW(PacketPipeName(pid).c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0,
                                         nullptr));
    const std::wstring bin = bowpad::loader::ProgramDirectory();
    bowpad::loader::ModuleLibrary library;
    std::string error;
    const bool loaded = library.Load(bin + L"bowpad.dll", error);
    const Module& module = library.Exports();
    if (memory.Get() == nullptr || !packets.Valid() || !loaded || !HasCallbacks(module)) {
        std::fprintf(stderr, "wine bench: cannot load the module or make the shared memory %s\n",
                     error.c_str());
        return 1;
    }
    Shared& shared = *memory.Get();
    testing_support::TestHost host;
    host.settings[L"FifoSvrName"] = ChannelName(pid);
    host.settings[L"ReduceRate"] = L"0";
    module.setDataInfo(bin.substr(0, bin.size() - 1).c_str());  // without the trailing separator
    PeerProcess peer(shared);
    StartedModule started(module);
    if (!started.Start(host))
        return 1;
    if (!peer.Start(pid)) {
        std::fprintf(stderr, "wine bench: cannot start the game\n");
        return 1;
    }
    // The game opens the packet pipe before it says it is ready, so that the connect below cannot
    // wait for a game that never came: it finds the game there.
    if (!AwaitCount(shared.ready, 1, 20000)) {
        std::fprintf(stderr, "wine bench: the game did not connect\n");
        return 1;
    }
    ConnectNamedPipe(packets.Get(), nullptr);
    for (int i = 0; shared.angles == 0 && i < 5000; ++i) {
        Sample(module, i);
        Sleep(1);
    }
    Sleep(100);
    Measure(module, shared, packets.Get());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kPeerFlag) == 0) {
        return RunPeer(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    }
    return RunHost();
}
