// The whole phone path: a client that behaves like the phone's page, over a WebSocket on this
// machine, to a running `bowpad-host --phone` with the real module and a game peer on the real
// FIFO; against a floor server of the same library and TLS setting that forwards each message's
// text to the same peer over a SOCK_SEQPACKET socket. Latency is stamped with CLOCK_MONOTONIC in
// the client and in the game; CPU time is the server process's own clock.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "certificate.h"
#include "game_peer.h"
#include "goals.h"
#include "page_client.h"
#include "phone_floor.h"
#include "phone_measure.h"
#include "stress/child_process.h"

namespace bench {
namespace {

constexpr double kLatencyGoalRatio = 1.5;
constexpr double kCpuGoalRatio = 1.5;
constexpr double kCpuGoalPercent = 1.0;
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
    const std::string self = stress::SelfPath();
    return self.substr(0, self.rfind('/') + 1);
}

// Waits until the program has printed a line holding marker; that line, or empty.
std::string AwaitLine(stress::CapturedProgram& program, const std::string& marker) {
    const int64_t deadline = NowNs() + kStartTimeoutMs * kMsNs;
    while (NowNs() < deadline) {
        const std::string text = program.Output();
        const size_t at = text.find(marker);
        if (at != std::string::npos) {
            const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
            return text.substr(begin, text.find('\n', at) - begin);
        }
        usleep(10000);
    }
    return {};
}

// A host with its game peer, the floor server on the same peer, and a page's socket to each.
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
    void RequestVibration(VibrationRoute route) override { peer_.RequestVibration(route); }
    int64_t ServerCpuNs(Path path) override { return CpuNs(Server(path)); }
    std::map<int, ThreadTimes> ServerThreads(Path path) override { return ThreadCpu(Server(path)); }
    pid_t Server(Path path) const { return path == Path::Host ? host_->Pid() : floor_->Pid(); }

  private:
    bool Begin();
    bool StartHost(const bowpad::phone::CertificateFiles& files);
    bool StartFloor(const bowpad::phone::CertificateFiles& files);

    bool tls_;
    std::string error_;
    std::unique_ptr<stress::CapturedProgram> host_;
    std::unique_ptr<stress::CapturedProgram> floor_;
    uint16_t hostPort_ = 0, floorPort_ = 0;
    std::string code_;
    GamePeer peer_;
    PagePair pages_;
};

bool PhoneRig::StartHost(const bowpad::phone::CertificateFiles& files) {
    const std::string channel =
        "bowpad-phone-bench-" + std::to_string(getpid()) + (tls_ ? "-tls" : "-plain");
    std::vector<std::string> args = {
        "--phone", "--phone-port", "0", "--set", "FifoSvrName=" + channel, "--set", "ReduceRate=0"};
    if (tls_) {
        args.insert(args.end(),
                    {"--phone-bind", "127.0.0.1", "--cert", files.certificate, "--key", files.key});
    } else {
        args.push_back("--insecure-localhost");
    }
    host_ = std::make_unique<stress::CapturedProgram>(BinFolder() + "bowpad-host", args);
    const std::string line = AwaitLine(*host_, "/?code=");
    const size_t query = line.find("/?code=");
    const size_t colon = line.rfind(':', query);
    if (line.empty() || colon == std::string::npos) {
        error_ = "bowpad-host printed no address: " + host_->Output();
        return false;
    }
    hostPort_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1, query - colon - 1)));
    code_ = line.substr(query + 7);
    std::wstring wide(channel.begin(), channel.end());
    if (!peer_.Start(wide)) {
        error_ = "the game peer did not connect to the host's module";
        return false;
    }
    return true;
}

bool PhoneRig::StartFloor(const bowpad::phone::CertificateFiles& files) {
    floor_ = std::make_unique<stress::CapturedProgram>(
        stress::SelfPath(),
        std::vector<std::string>{kPhoneFloorFlag, std::to_string(peer_.RawSocket()),
                                 tls_ ? files.certificate : "-", tls_ ? files.key : "-"});
    const std::string line = AwaitLine(*floor_, "port ");
    if (line.empty()) {
        error_ = "the floor server printed no port";
        return false;
    }
    floorPort_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    return true;
}

bool PhoneRig::Begin() {
    bowpad::phone::CertificateFiles files;
    if (tls_ && !bowpad::phone::EnsureCertificate(BinFolder() + "phone-bench-certificate",
                                                  {"localhost", "127.0.0.1"}, files, error_)) {
        return false;
    }
    if (!StartHost(files) || !StartFloor(files))
        return false;
    if (!pages_.Open(tls_, hostPort_, code_, floorPort_, error_))
        return false;
    if (!pages_.WarmUp(Peer(), kStartTimeoutMs)) {
        error_ = "no angle reached the game: " + host_->Output();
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

Compared Report(benchmark::State& state, PathFigures& host, PathFigures& floor) {
    const Compared c = Compare(host, floor);
    state.SetIterationTime(c.host.p50 * 1e-9);
    state.counters["host_p50_us"] = c.host.p50 / 1000;
    state.counters["host_p99_us"] = c.host.p99 / 1000;
    state.counters["floor_p50_us"] = c.floor.p50 / 1000;
    state.counters["floor_p99_us"] = c.floor.p99 / 1000;
    state.counters["ratio_p50"] = c.host.p50 / c.floor.p50;
    state.counters["ratio_p99"] = c.p99Ratio();
    state.counters["samples"] = static_cast<double>(c.host.count);
    return c;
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

// The plan on both paths in turn, block by block; false, the benchmark skipped, without a rig.
bool MeasureBoth(benchmark::State& state, bool tls, const PagePlan& plan, int blocks, bool touches,
                 PathFigures& host, PathFigures& floor) {
    PhoneRig* rig = ReadyRig(state, tls);
    if (rig == nullptr)
        return false;
    for (auto _ : state)
        RunAlternating(*rig, plan, blocks, touches, host, floor);
    return true;
}

void Motion(benchmark::State& state, const std::string& name, bool tls, int perSecond, int blocks,
            int perBlock) {
    PathFigures host, floor;
    if (!MeasureBoth(state, tls, MotionPlan(perSecond, perBlock), blocks, false, host, floor))
        return;
    const Compared c = Report(state, host, floor);
    const double hostCpu = CpuPercent(host), floorCpu = CpuPercent(floor);
    state.counters["host_cpu_pct"] = hostCpu;
    state.counters["floor_cpu_pct"] = floorCpu;
    state.counters["dropped"] = static_cast<double>(host.sent - host.received);
    char text[300];
    if (perSecond >= 1000) {
        snprintf(text, sizeof text, "%u of %u delivered (floor %u of %u); %s, p99 %.2fx",
                 host.received, host.sent, floor.received, floor.sent, LatencyText(c).c_str(),
                 c.p99Ratio());
        NoteGoal(name, text, host.complete && host.received == host.sent);
        return;
    }
    if (!host.complete || !floor.complete) {
        state.SkipWithError("a message was lost or an extra one came");
        return;
    }
    if (perSecond == 60)
        MotionP99At60()[tls] = c.host.p99;
    snprintf(text, sizeof text, "%s: p99 %.2fx, goal <= %.1fx", LatencyText(c).c_str(),
             c.p99Ratio(), kLatencyGoalRatio);
    NoteGoal(name, text, c.p99Ratio() <= kLatencyGoalRatio);
    snprintf(text, sizeof text, "host %.3f %% of a core vs floor %.3f %% = %.2fx", hostCpu,
             floorCpu, hostCpu / floorCpu);
    if (perSecond == 60) {
        NoteGoal(name + "/cpu", std::string(text) + ", goal <= 1.5x",
                 hostCpu <= kCpuGoalRatio * floorCpu);
        NoteGoal(name + "/cpu_absolute",
                 std::string(text).substr(0, std::string(text).find(" vs")) + ", goal < 1 %",
                 hostCpu < kCpuGoalPercent);
    } else {
        NoteRecord(name + "/cpu", text);
    }
    PhoneRig& rig = Rig(tls);
    NoteRecord(name + "/cpu_by_thread",
               "host " + ThreadShares(host.threads, rig.Server(Path::Host)) + ", floor " +
                   ThreadShares(floor.threads, rig.Server(Path::Floor)));
    NoteRecord(name + "/wakeups", "host " + WakeUps(host) + ", floor " + WakeUps(floor));
}

void TouchUp(benchmark::State& state, const std::string& name, bool tls) {
    PathFigures host, floor;
    if (!MeasureBoth(state, tls, TouchPlan(10), 5, true, host, floor))
        return;
    if (!host.complete || !floor.complete) {
        state.SkipWithError("a touch was lost or an extra one came");
        return;
    }
    const Compared c = Report(state, host, floor);
    char text[300];
    snprintf(text, sizeof text, "%s: p99 %.2fx, goal <= %.1fx", LatencyText(c).c_str(),
             c.p99Ratio(), kLatencyGoalRatio);
    NoteGoal(name, text, c.p99Ratio() <= kLatencyGoalRatio);
}

void Vibration(benchmark::State& state, const std::string& name, bool tls) {
    PhoneRig* ready = ReadyRig(state, tls);
    if (ready == nullptr)
        return;
    PhoneRig& rig = *ready;
    PathFigures host, floor;
    for (auto _ : state)
        RunVibrations(rig, 5, 10, host, floor);
    if (!host.complete || !floor.complete) {
        state.SkipWithError("a vibration was lost or an extra one came");
        return;
    }
    const Compared c = Report(state, host, floor);
    const auto motion = MotionP99At60().find(tls);
    char text[300];
    if (motion == MotionP99At60().end()) {
        snprintf(text, sizeof text, "%s: p99 %.2fx (no motion figure to compare with)",
                 LatencyText(c).c_str(), c.p99Ratio());
        NoteRecord(name, text);
        return;
    }
    snprintf(text, sizeof text, "%s: p99 %.2fx; goal p99 <= motion's at 60/s, %.0f us",
             LatencyText(c).c_str(), c.p99Ratio(), motion->second / 1000);
    NoteGoal(name, text, c.host.p99 <= motion->second);
}

// Both servers with a page that only says it is alive, twice a second, as a phone lying still
// would: the CPU a server spends without input, which every streaming figure includes.
void Idle(benchmark::State& state, const std::string& name, bool tls) {
    PhoneRig* ready = ReadyRig(state, tls);
    if (ready == nullptr)
        return;
    PhoneRig& rig = *ready;
    IdleFigures idle;
    for (auto _ : state)
        idle = MeasureIdle(rig, 4);
    const double host = idle.hostPercent, floor = idle.floorPercent;
    state.SetIterationTime(static_cast<double>(idle.wallNs) * 1e-9);
    state.counters["host_cpu_pct"] = host;
    state.counters["floor_cpu_pct"] = floor;
    char text[200];
    snprintf(text, sizeof text, "host %.3f %% of a core vs floor %.3f %%, keep-alives only", host,
             floor);
    NoteRecord(name, text);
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
