// The phone path's measurements, apart from the processes that serve them: the page's plans,
// the blocks in which the host and its two baselines take turns, and what the blocks add up to.
// A rig (a running host, both baselines, the game peer and a page's socket to each) offers them
// PhonePaths.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "bench_clock.h"
#include "page_client.h"
#include "peer_shared.h"
#include "phone/page/protocol_numbers.h"

namespace bench {

constexpr int64_t kNsPerMs = 1000000;
constexpr int kReceiptTimeoutMs = 5000;
constexpr int kAliveSpacingMs = bowpad::phone::kAliveMs;  // the page's own keep-alive spacing
// A phone held still and raised, as Chromium reports it: in Target, one "Angle:" each.
constexpr const char* kMotionText = "{\"motion\":[0.49,6.77,6.96]}";
constexpr const char* kAliveText = "{\"alive\":1}";

// "host", "same-shape", "bare": the servers' names in the figures' texts.
const char* PathName(Path path);

// The page's messages, each at its moment after a block's start.
using PagePlan = std::vector<std::pair<int64_t, std::string>>;
PagePlan MotionPlan(int perSecond, int count);
// A finger put down and lifted 20 ms later, every 50 ms: in Target each lift is one "Act:Shoot".
PagePlan TouchPlan(int taps);

// What a thread has had of the CPUs so far (from its schedstat): its time on a CPU in
// nanoseconds and the number of times it was put on one. A thread that sleeps between messages
// is put on a CPU once per wake-up, so the second counts its wake-ups.
struct ThreadTimes {
    int64_t cpuNs = 0;
    int64_t runs = 0;
};
// A schedstat file's text: its first field is the time on a CPU, its third the times put on
// one. Zeros for any other text (a thread that has just ended leaves an empty read).
ThreadTimes ParseSchedstat(const std::string& text);

// What a rig reads off its servers' output: the whole line that holds marker, without its line
// break, or empty while there is none.
std::string LineHolding(const std::string& output, const std::string& marker);
// Waits until the program has printed a whole line holding marker: that line, or empty when
// running() says it has ended or timeoutMs passes first. output() is what it printed so far.
template <typename Output, typename Running>
std::string AwaitLine(Output output, Running running, const std::string& marker, int timeoutMs) {
    const int64_t deadline = NowNs() + timeoutMs * kNsPerMs;
    while (NowNs() < deadline) {
        const std::string line = LineHolding(output(), marker);
        if (!line.empty())
            return line;
        if (!running())
            return {};
        SleepUntilNs(NowNs() + 10 * kNsPerMs);
    }
    return {};
}
// The host's "…:PORT/?code=CODE" line; false when the line is not one.
bool ParseHostAddress(const std::string& line, uint16_t& port, std::string& code);
// A baseline's "port N" line; 0 when the line is not one.
uint16_t ParseBaselinePort(const std::string& line);

// The page's sockets, one to each server, on one io thread of their own.
class PageSockets {
  public:
    PageSockets() = default;
    ~PageSockets();
    PageSockets(const PageSockets&) = delete;
    PageSockets& operator=(const PageSockets&) = delete;

    // Opens one to each server's port, over TLS when tls (the certificate unchecked: it is
    // self-signed), the host's with its pairing code, and starts the io thread. False with a
    // reason.
    bool Open(bool tls, const uint16_t (&ports)[kPathCount], const std::string& code,
              std::string& error);
    PageClient& Client(Path path) { return *clients_[static_cast<int>(path)]; }
    // Sends motion on every socket until the peer has had something from each server: the peer
    // answers the module's scene request with Target, and motion before that is lift motion.
    // False after timeoutMs.
    bool WarmUp(const PeerShared& peer, int timeoutMs);

  private:
    boost::asio::io_context io_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::ssl::context clientTls_{boost::asio::ssl::context::tls_client};
    std::unique_ptr<PageClient> clients_[kPathCount];
    std::thread ioThread_;
};

// What a rig offers the measurements.
class PhonePaths {
  public:
    virtual ~PhonePaths() = default;
    virtual PageClient& Client(Path path) = 0;
    virtual PeerShared& Peer() = 0;
    // Makes the peer write one vibration request to that server, stamped just before the write.
    virtual void RequestVibration(Path path) = 0;
    // The server process's CPU time so far, every thread, user and system.
    virtual int64_t ServerCpuNs(Path path) = 0;
    // The same by thread id, with the threads' wake-ups, where the system tells them; empty
    // elsewhere.
    virtual std::map<int, ThreadTimes> ServerThreads(Path) { return {}; }
    // The thread id of the server's main thread, as ServerThreads names it.
    virtual int MainThread(Path path) = 0;
    // CPU time so far of a process every path leans on but none owns (Wine's server), where
    // there is one and it can be read; 0 elsewhere.
    virtual bool SharedKnown() const { return false; }
    virtual int64_t SharedCpuNs() { return 0; }

    // Keeps the other sockets from being taken for a silent phone while one path is measured.
    void KeepOthersAlive(Path measured);
    void KeepAllAlive();
};

// What one path gave over all of its blocks.
struct PathFigures {
    std::vector<int64_t> latencyNs;
    int64_t cpuNs = 0;
    std::map<int, ThreadTimes> threads;  // the same, thread by thread, with their wake-ups
    int64_t sharedCpuNs = 0;             // PhonePaths::SharedCpuNs over the blocks
    int64_t wallNs = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
    bool complete = true;  // every block's receipts arrived, none extra, none malformed
};

// One measurement on every path.
struct Figures {
    PathFigures of[kPathCount];
    PathFigures& operator[](Path path) { return of[static_cast<int>(path)]; }
    const PathFigures& operator[](Path path) const { return of[static_cast<int>(path)]; }
    bool Complete() const;
};

// Waits until count() reaches target; false after the receipt timeout. Meanwhile every page
// says it is alive, as a page does twice a second, so that a wait for messages a server dropped
// is not taken for a silent phone.
template <typename Count>
bool AwaitCount(PhonePaths& rig, const Count& count, uint32_t target) {
    const int64_t start = NowNs();
    const int64_t deadline = start + kReceiptTimeoutMs * kNsPerMs;
    int64_t nextAlive = start + kAliveSpacingMs * kNsPerMs;
    while (count() < target) {
        const int64_t now = NowNs();
        if (now > deadline)
            return false;
        if (now >= nextAlive) {
            rig.KeepAllAlive();
            nextAlive += kAliveSpacingMs * kNsPerMs;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The plan on every path, block by block in turn, so that all see the same moments of the
// machine. touches: the plan is down-up pairs, and only each up is timed.
void RunAlternating(PhonePaths& rig, const PagePlan& plan, int blocks, bool touches,
                    Figures& figures);

// The game asks for a vibration twice, 1 ms apart, every 100 ms, pairs times per block, while
// the page streams motion at about 60 a second; the paths take turns block by block.
void RunVibrations(PhonePaths& rig, int blocks, int pairs, Figures& figures);

// Every server with a page that only says it is alive, twice a second, for that long: each
// server's CPU in per cent of one core, and the shared process's.
struct IdleFigures {
    double percent[kPathCount] = {};
    double sharedPercent = 0;
    int64_t wallNs = 0;
};
IdleFigures MeasureIdle(PhonePaths& rig, int seconds);

// The latencies' order statistics, path by path.
struct Compared {
    Summary of[kPathCount];
    const Summary& operator[](Path path) const { return of[static_cast<int>(path)]; }
    // The host's against a baseline's.
    double P99Ratio(Path baseline) const { return (*this)[Path::Host].p99 / (*this)[baseline].p99; }
    double P50Ratio(Path baseline) const { return (*this)[Path::Host].p50 / (*this)[baseline].p50; }
};
Compared Compare(Figures& figures);
// "p50 … us, p99 … us vs the same-shape baseline p50 … us, p99 … us"
std::string LatencyText(const Compared& c, Path baseline);
double CpuPercent(const PathFigures& figures);
// The threads' shares of a process's CPU, largest first, the main thread named:
// "54 % 27 % 15 % main 4 %".
std::string ThreadShares(const std::map<int, ThreadTimes>& threads, int mainThread);
// How often the server's threads were put on a CPU per message answered, and what each time
// cost: "3.0 per message, 105 us of CPU each".
std::string WakeUps(const PathFigures& figures);
double SharedCpuPercent(const PathFigures& figures);

}  // namespace bench
