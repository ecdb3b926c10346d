#include "phone_measure.h"

#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Where a server's answers to the page's messages reach the game, and which messages they
// answer: a baseline forwards every message, the module answers each motion message with an
// angle and only the up of each touch with a shot.
struct Receipts {
    const std::atomic<uint32_t>& count;
    const int64_t* stamps;
    bool upsOnly;
};

Receipts ReceiptsOf(PhonePaths& rig, Path path, bool touches) {
    PeerShared& peer = rig.Peer();
    switch (path) {
        case Path::SameShape:
            return {peer.forwarded, peer.forwardedStamps, false};
        case Path::Bare:
            return {peer.packets, peer.packetStamps, false};
        case Path::Host:
            break;
    }
    if (touches)
        return {peer.shoots, peer.shootStamps, true};
    return {peer.angles, peer.angleStamps, false};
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
// answered message: the latency from its send to the game's read. Of a touch plan only the ups
// are timed.
void RunBlock(PhonePaths& rig, Path path, const PagePlan& plan, bool touches,
              PathFigures& figures) {
    rig.KeepOthersAlive(path);
    PageClient& client = rig.Client(path);
    const Receipts receipts = ReceiptsOf(rig, path, touches);
    const uint32_t firstSent = client.Events().sent.Count();
    const uint32_t firstReceipt = receipts.count.load();
    const uint32_t malformed = rig.Peer().malformed.load();
    const uint32_t expected = static_cast<uint32_t>(plan.size()) / (receipts.upsOnly ? 2 : 1);
    const BlockCpu cpu(rig, path);
    const int64_t start = NowNs() + kNsPerMs;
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
    if (!arrived || got != expected || rig.Peer().malformed.load() != malformed) {
        figures.complete = false;
        return;
    }
    for (uint32_t i = 0; i < expected; ++i) {
        // A baseline forwards the downs of a touch plan too: only the ups (odd sends) are kept.
        if (touches && !receipts.upsOnly && i % 2 == 0)
            continue;
        const uint32_t sendIndex = firstSent + (receipts.upsOnly ? 2 * i + 1 : i);
        figures.latencyNs.push_back(receipts.stamps[(firstReceipt + i) % kStampSlots] -
                                    client.Events().sent.At(sendIndex));
    }
}

// The second request of each pair is a small write that finds the first one's acknowledgement
// still out, the case a socket's Nagle rule holds back.
void VibrationBlock(PhonePaths& rig, Path path, int pairs, PathFigures& figures) {
    rig.KeepOthersAlive(path);
    PageClient& client = rig.Client(path);
    PeerShared& peer = rig.Peer();
    const uint32_t firstRequest = peer.vibrations.load();
    const uint32_t firstReceipt = client.Events().vibrations.Count();
    const int64_t start = NowNs() + kNsPerMs;
    const int64_t total = pairs * 100 * kNsPerMs;
    int64_t nextMotion = 0, nextPair = 10 * kNsPerMs;
    while (nextPair < total) {
        if (nextMotion <= nextPair) {
            SleepUntilNs(start + nextMotion);
            client.Send(kMotionText);
            nextMotion += 17 * kNsPerMs;
            continue;
        }
        SleepUntilNs(start + nextPair);
        rig.RequestVibration(path);
        SleepUntilNs(start + nextPair + kNsPerMs);
        rig.RequestVibration(path);
        nextPair += 100 * kNsPerMs;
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

const char* PathName(Path path) {
    switch (path) {
        case Path::Host:
            return "host";
        case Path::SameShape:
            return "same-shape";
        case Path::Bare:
            return "bare";
    }
    return "?";
}

PageSockets::~PageSockets() {
    work_.reset();
    io_.stop();
    if (ioThread_.joinable())
        ioThread_.join();
}

bool PageSockets::Open(bool tls, const uint16_t (&ports)[kPathCount], const std::string& code,
                       std::string& error) {
    clientTls_.set_verify_mode(boost::asio::ssl::verify_none);
    boost::asio::ssl::context* context = tls ? &clientTls_ : nullptr;
    for (Path path : kPaths) {
        auto& client = clients_[static_cast<int>(path)];
        client = std::make_unique<PageClient>(io_, context);
        if (!client->Open(ports[static_cast<int>(path)], path == Path::Host ? code : "", error))
            return false;
    }
    work_.emplace(io_.get_executor());
    ioThread_ = std::thread([this] { io_.run(); });
    return true;
}

bool PageSockets::WarmUp(const PeerShared& peer, int timeoutMs) {
    const int64_t deadline = NowNs() + timeoutMs * kNsPerMs;
    while (peer.angles.load() == 0 || peer.forwarded.load() == 0 || peer.packets.load() == 0) {
        if (NowNs() > deadline)
            return false;
        for (Path path : kPaths)
            Client(path).Send(kMotionText);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last ones arrive
    return true;
}

std::string LineHolding(const std::string& output, const std::string& marker) {
    const size_t at = output.find(marker);
    const size_t end = at == std::string::npos ? at : output.find('\n', at);
    if (end == std::string::npos)
        return {};
    const size_t begin = output.rfind('\n', at) + 1;  // npos + 1 is 0
    std::string line = output.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool ParseHostAddress(const std::string& line, uint16_t& port, std::string& code) {
    constexpr const char* kQuery = "/?code=";
    const size_t query = line.find(kQuery);
    const size_t colon = query == std::string::npos ? query : line.rfind(':', query);
    if (colon == std::string::npos)
        return false;
    port = static_cast<uint16_t>(std::atoi(line.substr(colon + 1, query - colon - 1).c_str()));
    code = line.substr(query + std::strlen(kQuery));
    return port != 0;
}

uint16_t ParseBaselinePort(const std::string& line) {
    constexpr const char* kPort = "port ";
    return line.compare(0, std::strlen(kPort), kPort) == 0
               ? static_cast<uint16_t>(std::atoi(line.c_str() + std::strlen(kPort)))
               : 0;
}

ThreadTimes ParseSchedstat(const std::string& text) {
    long long onCpu = 0, waited = 0, runs = 0;
    if (std::sscanf(text.c_str(), "%lld %lld %lld", &onCpu, &waited, &runs) != 3)
        return {};
    return {onCpu, runs};
}

void PhonePaths::KeepOthersAlive(Path measured) {
    for (Path path : kPaths) {
        if (path != measured)
            Client(path).Send(kAliveText);
    }
}

void PhonePaths::KeepAllAlive() {
    for (Path path : kPaths)
        Client(path).Send(kAliveText);
}

bool Figures::Complete() const {
    return std::all_of(std::begin(of), std::end(of),
                       [](const PathFigures& path) { return path.complete; });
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
        const int64_t down = i * 50 * kNsPerMs;
        snprintf(text, sizeof text,
                 "{\"touch\":{\"phase\":0,\"count\":1,\"time\":%.3f,\"x\":120,\"y\":310}}",
                 static_cast<double>(down) * 1e-9);
        plan.emplace_back(down, text);
        snprintf(text, sizeof text,
                 "{\"touch\":{\"phase\":3,\"count\":0,\"time\":%.3f,\"x\":120,\"y\":310}}",
                 static_cast<double>(down + 20 * kNsPerMs) * 1e-9);
        plan.emplace_back(down + 20 * kNsPerMs, text);
    }
    return plan;
}

void RunAlternating(PhonePaths& rig, const PagePlan& plan, int blocks, bool touches,
                    Figures& figures) {
    for (int block = 0; block < blocks; ++block) {
        for (Path path : kPaths)
            RunBlock(rig, path, plan, touches, figures[path]);
    }
}

void RunVibrations(PhonePaths& rig, int blocks, int pairs, Figures& figures) {
    for (int block = 0; block < blocks; ++block) {
        for (Path path : kPaths)
            VibrationBlock(rig, path, pairs, figures[path]);
    }
}

IdleFigures MeasureIdle(PhonePaths& rig, int seconds) {
    int64_t before[kPathCount];
    for (Path path : kPaths)
        before[static_cast<int>(path)] = rig.ServerCpuNs(path);
    const int64_t sharedBefore = rig.SharedCpuNs();
    const int64_t start = NowNs();
    for (int i = 0; i < 2 * seconds; ++i) {
        SleepUntilNs(start + i * kAliveSpacingMs * kNsPerMs);
        rig.KeepAllAlive();
    }
    SleepUntilNs(start + seconds * 1000 * kNsPerMs);
    IdleFigures idle;
    idle.wallNs = NowNs() - start;
    for (Path path : kPaths) {
        const int index = static_cast<int>(path);
        idle.percent[index] = Percent(rig.ServerCpuNs(path) - before[index], idle.wallNs);
    }
    idle.sharedPercent = Percent(rig.SharedCpuNs() - sharedBefore, idle.wallNs);
    return idle;
}

Compared Compare(Figures& figures) {
    Compared c;
    for (Path path : kPaths)
        c.of[static_cast<int>(path)] = Summarise(figures[path].latencyNs);
    return c;
}

std::string LatencyText(const Compared& c, Path baseline) {
    char text[200];
    snprintf(text, sizeof text,
             "p50 %.0f us, p99 %.0f us vs the %s baseline p50 %.0f us, p99 %.0f us",
             c[Path::Host].p50 / 1000, c[Path::Host].p99 / 1000, PathName(baseline),
             c[baseline].p50 / 1000, c[baseline].p99 / 1000);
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
