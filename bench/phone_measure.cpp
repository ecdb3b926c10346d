#include "phone_measure.h"

#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

void AddThreadCpu(const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after,
                  std::map<int, ThreadTimes>& sum) {
    for (const auto& [tid, times] : after) {
        const auto was = before.find(tid);
        const ThreadTimes earlier = was == before.end() ? ThreadTimes{} : was->second;
        sum[tid].cpuNs += times.cpuNs - earlier.cpuNs;
        sum[tid].runs += times.runs - earlier.runs;
    }
}

// How a block's messages reach the game: which counter and stamps, and which sends they answer.
struct Receipts {
    const std::atomic<uint32_t>& count;
    const int64_t* stamps;
    int sendsPerReceipt;  // touch blocks send a down and an up; only the up is answered
};

Receipts ReceiptsOf(PhonePaths& rig, Path path, bool touches) {
    PeerShared& peer = rig.Peer();
    if (path == Path::Floor)
        return {peer.raw, peer.rawStamps, 1};  // the floor forwards every message
    if (touches)
        return {peer.shoots, peer.shootStamps, 2};
    return {peer.angles, peer.angleStamps, 1};
}

// The server's CPU, thread by thread where told, and the shared process's, around one block.
class BlockCpu {
  public:
    BlockCpu(PhonePaths& rig, Path path)
        : rig_(rig),
          path_(path),
          cpu_(rig.ServerCpuNs(path)),
          threads_(rig.ServerThreads(path)),
          shared_(rig.SharedCpuNs()) {}
    // The shared process is read innermost, so that its time holds the block's own work and not
    // that of reading the server's (under Wine a file's open is a request to it).
    void AddTo(PathFigures& figures) const {
        figures.sharedCpuNs += rig_.SharedCpuNs() - shared_;
        figures.cpuNs += rig_.ServerCpuNs(path_) - cpu_;
        AddThreadCpu(threads_, rig_.ServerThreads(path_), figures.threads);
    }

  private:
    PhonePaths& rig_;
    Path path_;
    int64_t cpu_;
    std::map<int, ThreadTimes> threads_;
    int64_t shared_;
};

// Sends the texts, each at its moment after the block's start, and collects one receipt per
// answered message: the latency from its send to the game's read.
void RunBlock(PhonePaths& rig, Path path, const PagePlan& plan, bool touches,
              PathFigures& figures) {
    rig.KeepOtherAlive(path);
    PageClient& client = rig.Client(path);
    const Receipts receipts = ReceiptsOf(rig, path, touches);
    const uint32_t firstSent = client.Events().sent.Count();
    const uint32_t firstReceipt = receipts.count.load();
    const uint32_t expected =
        static_cast<uint32_t>(plan.size()) /
        static_cast<uint32_t>(path == Path::Floor ? 1 : receipts.sendsPerReceipt);
    const BlockCpu cpu(rig, path);
    const int64_t start = NowNs() + kMsNs;
    for (const auto& [at, text] : plan) {
        SleepUntilNs(start + at);
        client.Send(text);
    }
    const bool arrived = AwaitCount(
        rig, [&] { return receipts.count.load(); }, firstReceipt + expected);
    const int64_t end = NowNs();
    cpu.AddTo(figures);
    figures.wallNs += end - start;
    const uint32_t got = receipts.count.load() - firstReceipt;
    figures.sent += static_cast<uint32_t>(plan.size());
    figures.received += got;
    if (!arrived || got != expected) {
        figures.complete = false;
        return;
    }
    const int stride = path == Path::Floor ? 1 : receipts.sendsPerReceipt;
    const int answered = touches ? 1 : 0;  // the up of each down-up pair
    for (uint32_t i = 0; i < expected; ++i) {
        const uint32_t sendIndex = firstSent + i * static_cast<uint32_t>(stride) +
                                   static_cast<uint32_t>(path == Path::Floor ? 0 : answered);
        figures.latencyNs.push_back(receipts.stamps[(firstReceipt + i) % kStampSlots] -
                                    client.Events().sent.At(sendIndex));
    }
    if (path == Path::Floor && touches) {
        // Keep only the ups: the floor stamped downs and ups alike.
        std::vector<int64_t>& all = figures.latencyNs;
        const size_t blockStart = all.size() - expected;
        size_t kept = blockStart;
        for (size_t i = blockStart; i < all.size(); ++i) {
            if ((i - blockStart) % 2 == 1)
                all[kept++] = all[i];
        }
        all.resize(kept);
    }
}

// The second request of each pair is a small write that finds the first one's acknowledgement
// still out, the case a socket's Nagle rule holds back.
void VibrationBlock(PhonePaths& rig, Path path, int pairs, PathFigures& figures) {
    rig.KeepOtherAlive(path);
    PageClient& client = rig.Client(path);
    PeerShared& peer = rig.Peer();
    const VibrationRoute route = path == Path::Host ? VibrationRoute::Fifo : VibrationRoute::Raw;
    const uint32_t firstRequest = peer.vibrations.load();
    const uint32_t firstReceipt = client.Events().vibrations.Count();
    const int64_t start = NowNs() + kMsNs;
    const int64_t total = pairs * 100 * kMsNs;
    int64_t nextMotion = 0, nextPair = 10 * kMsNs;
    while (nextPair < total) {
        if (nextMotion <= nextPair) {
            SleepUntilNs(start + nextMotion);
            client.Send(kMotionText);
            nextMotion += 17 * kMsNs;
            continue;
        }
        SleepUntilNs(start + nextPair);
        rig.RequestVibration(route);
        SleepUntilNs(start + nextPair + kMsNs);
        rig.RequestVibration(route);
        nextPair += 100 * kMsNs;
    }
    const uint32_t expected = 2 * static_cast<uint32_t>(pairs);
    const bool arrived = AwaitCount(
        rig, [&] { return client.Events().vibrations.Count(); }, firstReceipt + expected);
    const uint32_t got = client.Events().vibrations.Count() - firstReceipt;
    figures.sent += expected;
    figures.received += got;
    if (!arrived || got != expected || peer.vibrations.load() != firstRequest + expected) {
        figures.complete = false;
        return;
    }
    for (uint32_t i = 0; i < expected; ++i) {
        figures.latencyNs.push_back(client.Events().vibrations.At(firstReceipt + i) -
                                    peer.vibrationStamps[(firstRequest + i) % kStampSlots]);
    }
}

double Percent(int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

}  // namespace

PagePair::~PagePair() {
    work_.reset();
    io_.stop();
    if (ioThread_.joinable())
        ioThread_.join();
}

bool PagePair::Open(bool tls, uint16_t hostPort, const std::string& code, uint16_t floorPort,
                    std::string& error) {
    clientTls_.set_verify_mode(boost::asio::ssl::verify_none);
    boost::asio::ssl::context* context = tls ? &clientTls_ : nullptr;
    toHost_ = std::make_unique<PageClient>(io_, context);
    toFloor_ = std::make_unique<PageClient>(io_, context);
    if (!toHost_->Open(hostPort, code, error) || !toFloor_->Open(floorPort, "", error))
        return false;
    work_.emplace(io_.get_executor());
    ioThread_ = std::thread([this] { io_.run(); });
    return true;
}

bool PagePair::WarmUp(const PeerShared& peer, int timeoutMs) {
    const int64_t deadline = NowNs() + timeoutMs * kMsNs;
    while (peer.angles.load() == 0 || peer.raw.load() == 0) {
        if (NowNs() > deadline)
            return false;
        toHost_->Send(kMotionText);
        toFloor_->Send(kMotionText);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last ones arrive
    return true;
}

ThreadTimes ParseSchedstat(const std::string& text) {
    long long onCpu = 0, waited = 0, runs = 0;
    if (std::sscanf(text.c_str(), "%lld %lld %lld", &onCpu, &waited, &runs) != 3)
        return {};
    return {onCpu, runs};
}

void PhonePaths::KeepOtherAlive(Path measured) {
    Client(measured == Path::Host ? Path::Floor : Path::Host).Send(kAliveText);
}

void PhonePaths::KeepBothAlive() {
    Client(Path::Host).Send(kAliveText);
    Client(Path::Floor).Send(kAliveText);
}

PagePlan MotionPlan(int perSecond, int count) {
    PagePlan plan;
    const int64_t spacing = 1000000000LL / perSecond;
    for (int i = 0; i < count; ++i)
        plan.emplace_back(i * spacing, kMotionText);
    return plan;
}

PagePlan TouchPlan(int taps) {
    PagePlan plan;
    char text[128];
    for (int i = 0; i < taps; ++i) {
        const int64_t down = i * 50 * kMsNs;
        snprintf(text, sizeof text,
                 "{\"touch\":{\"phase\":0,\"count\":1,\"time\":%.3f,\"x\":120,\"y\":310}}",
                 static_cast<double>(down) * 1e-9);
        plan.emplace_back(down, text);
        snprintf(text, sizeof text,
                 "{\"touch\":{\"phase\":3,\"count\":0,\"time\":%.3f,\"x\":120,\"y\":310}}",
                 static_cast<double>(down + 20 * kMsNs) * 1e-9);
        plan.emplace_back(down + 20 * kMsNs, text);
    }
    return plan;
}

void RunAlternating(PhonePaths& rig, const PagePlan& plan, int blocks, bool touches,
                    PathFigures& host, PathFigures& floor) {
    for (int block = 0; block < blocks; ++block) {
        RunBlock(rig, Path::Host, plan, touches, host);
        RunBlock(rig, Path::Floor, plan, touches, floor);
    }
}

void RunVibrations(PhonePaths& rig, int blocks, int pairs, PathFigures& host, PathFigures& floor) {
    for (int block = 0; block < blocks; ++block) {
        VibrationBlock(rig, Path::Host, pairs, host);
        VibrationBlock(rig, Path::Floor, pairs, floor);
    }
}

IdleFigures MeasureIdle(PhonePaths& rig, int seconds) {
    const int64_t hostBefore = rig.ServerCpuNs(Path::Host);
    const int64_t floorBefore = rig.ServerCpuNs(Path::Floor);
    const int64_t sharedBefore = rig.SharedCpuNs();
    const int64_t start = NowNs();
    for (int i = 0; i < 2 * seconds; ++i) {
        SleepUntilNs(start + i * 500 * kMsNs);
        rig.Client(Path::Host).Send(kAliveText);
        rig.Client(Path::Floor).Send(kAliveText);
    }
    SleepUntilNs(start + seconds * 1000 * kMsNs);
    IdleFigures idle;
    idle.wallNs = NowNs() - start;
    idle.hostPercent = Percent(rig.ServerCpuNs(Path::Host) - hostBefore, idle.wallNs);
    idle.floorPercent = Percent(rig.ServerCpuNs(Path::Floor) - floorBefore, idle.wallNs);
    idle.sharedPercent = Percent(rig.SharedCpuNs() - sharedBefore, idle.wallNs);
    return idle;
}

Compared Compare(PathFigures& host, PathFigures& floor) {
    return {Summarise(host.latencyNs), Summarise(floor.latencyNs)};
}

std::string LatencyText(const Compared& c) {
    char text[200];
    snprintf(text, sizeof text, "p50 %.0f us, p99 %.0f us vs floor p50 %.0f us, p99 %.0f us",
             c.host.p50 / 1000, c.host.p99 / 1000, c.floor.p50 / 1000, c.floor.p99 / 1000);
    return text;
}

std::string ThreadShares(const std::map<int, ThreadTimes>& threads, int mainThread) {
    std::vector<std::pair<int64_t, bool>> times;  // CPU time, whether the main thread
    int64_t total = 0;
    for (const auto& [tid, thread] : threads) {
        times.emplace_back(thread.cpuNs, tid == mainThread);
        total += thread.cpuNs;
    }
    std::sort(times.rbegin(), times.rend());
    std::string text;
    for (const auto& [ns, main] : times) {
        if (total <= 0 || 100 * ns < total)
            break;  // under 1 %
        text += std::string(text.empty() ? "" : " ") + (main ? "main " : "") +
                std::to_string(100 * ns / total) + " %";
    }
    return text;
}

std::string WakeUps(const PathFigures& figures) {
    int64_t cpuNs = 0, runs = 0;
    for (const auto& [tid, thread] : figures.threads) {
        cpuNs += thread.cpuNs;
        runs += thread.runs;
    }
    char text[100];
    snprintf(text, sizeof text, "%.1f per message, %.0f us of CPU each",
             figures.received > 0 ? static_cast<double>(runs) / figures.received : 0.0,
             runs > 0 ? static_cast<double>(cpuNs) / static_cast<double>(runs) / 1000 : 0.0);
    return text;
}

double CpuPercent(const PathFigures& figures) {
    return Percent(figures.cpuNs, figures.wallNs);
}

double SharedCpuPercent(const PathFigures& figures) {
    return Percent(figures.sharedCpuNs, figures.wallNs);
}

}  // namespace bench
