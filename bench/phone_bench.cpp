// The whole phone path: a client that behaves like the phone's page, over a WebSocket on this
// machine, to a running `bowpad-host --phone` with the real module and a game peer on the real
// FIFO; against the same-shape baseline, which has the host's threads and the FIFO to the same
// peer and none of bowpad's code, and the bare baseline, which forwards each message's text to
// the peer over a SOCK_SEQPACKET socket (phone_baseline.h). Latency is stamped with
// CLOCK_MONOTONIC in the client and in the game; CPU time is the server process's own clock.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "common/wide_text.h"
#include "game_peer.h"
#include "goals.h"
#include "loader/program_directory.h"
#include "page_client.h"
#include "phone/trust/certificate.h"
#include "phone_baseline.h"
#include "phone_measure.h"
#include "phone_report.h"
#include "stress/child_process.h"

namespace bench {
namespace {

constexpr int kStartTimeoutMs = 10000;

int64_t CpuNs(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
}

std::map<int, ThreadTimes> ThreadCpu(pid_t pid) {
    std::map<int, ThreadTimes> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr)
        return threads;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(folder + "/" + entry->d_name + "/schedstat");
        if (!stat)
            continue;  // the thread has ended
        std::stringstream text;
        text << stat.rdbuf();
        threads[std::atoi(entry->d_name)] = ParseSchedstat(text.str());
    }
    closedir(tasks);
    return threads;
}

std::string BinFolder() {
    return bowpad::tools::Narrow(bowpad::loader::ProgramDirectory());
}

// A host with its game peer, both baselines on the same peer, and a page's socket to each.
class PhoneRig final : public PhonePaths {
  public:
    explicit PhoneRig(bool tls) : tls_(tls) {
        if (!Begin() && error_.empty())
            error_ = "the phone rig did not start";
    }

    bool Tls() const { return tls_; }
    const std::string& Error() const { return error_; }
    PageClient& Client(Path path) override { return pages_.Client(path); }
    PeerShared& Peer() override { return peer_.Shared(); }
    void RequestVibration(Path path) override { peer_.RequestVibration(path); }
    int64_t ServerCpuNs(Path path) override { return CpuNs(Server(path)); }
    std::map<int, ThreadTimes> ServerThreads(Path path) override { return ThreadCpu(Server(path)); }
    int MainThread(Path path) override { return Server(path); }

  private:
    pid_t Server(Path path) const { return servers_[static_cast<int>(path)]->Pid(); }
    bool Begin();
    bool StartHost(const bowpad::phone::LocalTrust& files);
    bool StartBaseline(Path path, const std::string& gameEnd,
                       const bowpad::phone::LocalTrust& files);
    // The server's line holding marker, once it has printed it.
    std::string AwaitLine(Path path, const std::string& marker) {
        stress::CapturedProgram& program = *servers_[static_cast<int>(path)];
        return bench::AwaitLine([&] { return program.Output(); }, [] { return true; }, marker,
                                kStartTimeoutMs);
    }

    bool tls_;
    std::string error_;
    std::string channel_;
    std::unique_ptr<stress::CapturedProgram> servers_[kPathCount];
    uint16_t ports_[kPathCount] = {};
    std::string code_;
    GamePeer peer_;
    PageSockets pages_;
};

bool PhoneRig::StartHost(const bowpad::phone::LocalTrust& files) {
    std::vector<std::string> args = {
        "--phone", "--phone-port", "0", "--set", "FifoSvrName=" + channel_,
        "--set",   "ReduceRate=0"};
    if (tls_) {
        args.insert(args.end(), {"--phone-bind", "127.0.0.1", "--cert", files.certificateFile,
                                 "--key", files.keyFile});
    } else {
        args.push_back("--insecure-localhost");
    }
    auto& host = servers_[static_cast<int>(Path::Host)];
    host = std::make_unique<stress::CapturedProgram>(BinFolder() + "bowpad-host", args);
    if (!ParseHostAddress(AwaitLine(Path::Host, "/?code="), ports_[static_cast<int>(Path::Host)],
                          code_)) {
        error_ = "bowpad-host printed no address: " + host->Output();
        return false;
    }
    return true;
}

bool PhoneRig::StartBaseline(Path path, const std::string& gameEnd,
                             const bowpad::phone::LocalTrust& files) {
    auto& baseline = servers_[static_cast<int>(path)];
    baseline = std::make_unique<stress::CapturedProgram>(
        stress::SelfPath(),
        std::vector<std::string>{kPhoneBaselineFlag, PathName(path), gameEnd,
                                 tls_ ? files.certificateFile : "-", tls_ ? files.keyFile : "-"});
    ports_[static_cast<int>(path)] = ParseBaselinePort(AwaitLine(path, "port "));
    if (ports_[static_cast<int>(path)] == 0) {
        error_ = std::string("the ") + PathName(path) +
                 " baseline printed no port: " + baseline->Output();
        return false;
    }
    return true;
}

bool PhoneRig::Begin() {
    bowpad::phone::LocalTrust files;
    if (tls_ && !bowpad::phone::EnsureLocalTrust(BinFolder() + "phone-bench-certificate", {}, files,
                                                 error_)) {
        return false;
    }
    channel_ = "bowpad-phone-bench-" + std::to_string(getpid()) + (tls_ ? "-tls" : "-plain");
    const std::string sameShapeChannel = channel_ + "-same-shape";
    if (!StartHost(files) || !StartBaseline(Path::SameShape, sameShapeChannel, files))
        return false;
    if (!peer_.Start(bowpad::tools::Widen(channel_), bowpad::tools::Widen(sameShapeChannel))) {
        error_ = "the game peer did not connect to the host's module and the same-shape baseline";
        return false;
    }
    if (!StartBaseline(Path::Bare, std::to_string(peer_.PacketSocket()), files))
        return false;
    if (!pages_.Open(tls_, ports_, code_, error_))
        return false;
    if (!pages_.WarmUp(Peer(), kStartTimeoutMs)) {
        error_ = "no angle reached the game: " + servers_[0]->Output();
        return false;
    }
    return true;
}

std::unique_ptr<PhoneRig>& CurrentRig() {
    static std::unique_ptr<PhoneRig> rig;
    return rig;
}

// One rig per TLS setting, kept across the benchmarks that share it.
PhoneRig& Rig(bool tls) {
    std::unique_ptr<PhoneRig>& rig = CurrentRig();
    if (!rig || rig->Tls() != tls) {
        rig.reset();
        rig = std::make_unique<PhoneRig>(tls);
    }
    return *rig;
}

const char* TransportName(bool tls) {
    return tls ? "tls" : "plain";
}

// A path's name in the table's columns: "host", "same_shape", "bare".
std::string ColumnName(Path path) {
    return path == Path::SameShape ? "same_shape" : PathName(path);
}

// The lines go to the goals' list; a measurement without figures skips its benchmark.
class GoalNotes final : public PhoneNotes {
  public:
    explicit GoalNotes(benchmark::State& state) : state_(state) {}
    void Goal(const std::string& name, const std::string& text, const std::string& goal,
              bool met) override {
        NoteGoal(name, text + ", goal " + goal, met);
    }
    void Record(const std::string& name, const std::string& text) override {
        NoteRecord(name, text);
    }
    void Incomplete(const std::string&, const Figures&) override {
        state_.SkipWithError("a message was lost, an extra or a malformed one came");
    }

  private:
    benchmark::State& state_;
};

// The table's columns: each path's latency, and the host's ratios to its baselines.
void Counters(benchmark::State& state, Figures& figures) {
    const Compared c = Compare(figures);
    state.SetIterationTime(c[Path::Host].p50 * 1e-9);
    for (Path path : kPaths) {
        state.counters[ColumnName(path) + "_p50_us"] = c[path].p50 / 1000;
        state.counters[ColumnName(path) + "_p99_us"] = c[path].p99 / 1000;
    }
    state.counters["ratio_p50"] = c.P50Ratio(Path::SameShape);
    state.counters["ratio_p99"] = c.P99Ratio(Path::SameShape);
    state.counters["bare_ratio_p99"] = c.P99Ratio(Path::Bare);
    state.counters["samples"] = static_cast<double>(c[Path::Host].count);
}

// Host p99 of motion at 60 a second, per transport: what the vibration is held against.
std::map<bool, double>& MotionP99At60() {
    static std::map<bool, double> p99;
    return p99;
}

// The rig of that transport with sleeps that end on time; null, the benchmark skipped, when it
// did not start.
PhoneRig* ReadyRig(benchmark::State& state, bool tls) {
    PhoneRig& rig = Rig(tls);
    if (!rig.Error().empty()) {
        state.SkipWithError(rig.Error().c_str());
        return nullptr;
    }
    TightenTimerSlack();
    return &rig;
}

void Motion(benchmark::State& state, const std::string& name, bool tls, int perSecond, int blocks,
            int perBlock) {
    PhoneRig* rig = ReadyRig(state, tls);
    if (rig == nullptr)
        return;
    Figures figures;
    for (auto _ : state)
        RunAlternating(*rig, MotionPlan(perSecond, perBlock), blocks, false, figures);
    GoalNotes notes(state);
    ReportMotion(notes, *rig, name, perSecond, figures);
    if (perSecond < 1000 && !figures.Complete())
        return;
    Counters(state, figures);
    for (Path path : kPaths)
        state.counters[ColumnName(path) + "_cpu_pct"] = CpuPercent(figures[path]);
    const PathFigures& host = figures[Path::Host];
    state.counters["dropped"] = static_cast<double>(host.sent - host.received);
    if (perSecond == 60)
        MotionP99At60()[tls] = Compare(figures)[Path::Host].p99;
}

void TouchUp(benchmark::State& state, const std::string& name, bool tls) {
    PhoneRig* rig = ReadyRig(state, tls);
    if (rig == nullptr)
        return;
    Figures figures;
    for (auto _ : state)
        RunAlternating(*rig, TouchPlan(10), 5, true, figures);
    GoalNotes notes(state);
    ReportTouchUp(notes, name, figures);
    if (figures.Complete())
        Counters(state, figures);
}

void Vibration(benchmark::State& state, const std::string& name, bool tls) {
    PhoneRig* rig = ReadyRig(state, tls);
    if (rig == nullptr)
        return;
    Figures figures;
    for (auto _ : state)
        RunVibrations(*rig, 5, 10, figures);
    GoalNotes notes(state);
    const auto motion = MotionP99At60().find(tls);
    ReportVibration(notes, name, figures, motion == MotionP99At60().end() ? 0 : motion->second);
    if (figures.Complete())
        Counters(state, figures);
}

// Every server with a page that only says it is alive, twice a second, as a phone lying still
// would: the CPU a server spends without input, which every streaming figure includes.
void Idle(benchmark::State& state, const std::string& name, bool tls) {
    PhoneRig* rig = ReadyRig(state, tls);
    if (rig == nullptr)
        return;
    IdleFigures idle;
    for (auto _ : state)
        idle = MeasureIdle(*rig, 4);
    state.SetIterationTime(static_cast<double>(idle.wallNs) * 1e-9);
    for (Path path : kPaths)
        state.counters[ColumnName(path) + "_cpu_pct"] = idle.percent[static_cast<int>(path)];
    GoalNotes notes(state);
    ReportIdle(notes, *rig, name, idle);
}

template <typename Function, typename... Args>
void Add(const std::string& name, Function function, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), function, name, args...)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

int Register() {
    for (bool tls : {false, true}) {
        const std::string prefix = std::string("Phone/") + TransportName(tls);
        Add(prefix + "/idle_cpu", Idle, tls);
        Add(prefix + "/motion_to_angle/per_s:60", Motion, tls, 60, 10, 60);
        Add(prefix + "/motion_to_angle/per_s:200", Motion, tls, 200, 5, 200);
        Add(prefix + "/motion_to_angle/burst_per_s:1000", Motion, tls, 1000, 1, 1000);
        Add(prefix + "/touch_up_to_shoot", TouchUp, tls);
        Add(prefix + "/vibration_to_page", Vibration, tls);
    }
    return 0;
}

const int registered = Register();

}  // namespace
}  // namespace bench
