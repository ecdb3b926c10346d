// The phone path's measurements, apart from the processes that serve them: the page's plans,
// the blocks in which a host and its floor take turns, and what the blocks add up to. A rig
// (a running host, its floor, the game peer and a page's socket to each) offers them PhonePaths.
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
#include "protocol_numbers.h"

namespace bench {

constexpr int64_t kMsNs = 1000000;
constexpr int kReceiptTimeoutMs = 5000;
constexpr int kAliveSpacingMs = bowpad::phone::kAliveMs;  // the page's own keep-alive spacing
// A phone held still and raised, as Chromium reports it: in Target, one "Angle:" each.
constexpr const char* kMotionText = "{\"motion\":[0.49,6.77,6.96]}";
constexpr const char* kAliveText = "{\"alive\":1}";

// The page's messages, each at its moment after a block's start.
using PagePlan = std::vector<std::pair<int64_t, std::string>>;
PagePlan MotionPlan(int perSecond, int count);
// A finger put down and lifted 20 ms later, every 50 ms: in Target each lift is one "Act:Shoot".
PagePlan TouchPlan(int taps);

// Which of the two servers a measurement goes to.
enum class Path { Host, Floor };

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

// The page's two sockets, to the host and to its floor, on one io thread of their own.
class PagePair {
  public:
    PagePair() = default;
    ~PagePair();
    PagePair(const PagePair&) = delete;
    PagePair& operator=(const PagePair&) = delete;

    // Opens both, over TLS when tls (the certificate unchecked: it is self-signed), and starts
    // the io thread. False with a reason.
    bool Open(bool tls, uint16_t hostPort, const std::string& code, uint16_t floorPort,
              std::string& error);
    PageClient& Client(Path path) { return path == Path::Host ? *toHost_ : *toFloor_; }
    // Sends motion on both until the peer has an angle from the host and a packet from the
    // floor: the peer answers the scene request with Target, and motion before that is lift
    // motion. False after timeoutMs.
    bool WarmUp(const PeerShared& peer, int timeoutMs);

  private:
    boost::asio::io_context io_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::ssl::context clientTls_{boost::asio::ssl::context::tls_client};
    std::unique_ptr<PageClient> toHost_, toFloor_;
    std::thread ioThread_;
};

// What a rig offers the measurements.
class PhonePaths {
  public:
    virtual ~PhonePaths() = default;
    virtual PageClient& Client(Path path) = 0;
    virtual PeerShared& Peer() = 0;
    // Makes the peer write one vibration request by that road, stamped just before the write.
    virtual void RequestVibration(VibrationRoute route) = 0;
    // The server process's CPU time so far, every thread, user and system.
    virtual int64_t ServerCpuNs(Path path) = 0;
    // The same by thread id, with the threads' wake-ups, where the system tells them; empty
    // elsewhere.
    virtual std::map<int, ThreadTimes> ServerThreads(Path) { return {}; }
    // CPU time so far of a process both paths lean on but neither owns (Wine's server); 0 where
    // there is none.
    virtual int64_t SharedCpuNs() { return 0; }

    // Keeps the other socket from being taken for a silent phone while one path is measured.
    void KeepOtherAlive(Path measured);
    void KeepBothAlive();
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
    bool complete = true;  // every block's receipts arrived, none extra
};

// Waits until count() reaches target; false after the receipt timeout. Meanwhile both pages say
// they are alive, as a page does twice a second, so that a wait for messages a server dropped
// is not taken for a silent phone.
template <typename Count>
bool AwaitCount(PhonePaths& rig, const Count& count, uint32_t target) {
    const int64_t start = NowNs();
    const int64_t deadline = start + kReceiptTimeoutMs * kMsNs;
    int64_t nextAlive = start + kAliveSpacingMs * kMsNs;
    while (count() < target) {
        const int64_t now = NowNs();
        if (now > deadline)
            return false;
        if (now >= nextAlive) {
            rig.KeepBothAlive();
            nextAlive += kAliveSpacingMs * kMsNs;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The plan on both paths, block by block in turn, so that both see the same moments of the
// machine. touches: the plan is down-up pairs, and only each up is answered.
void RunAlternating(PhonePaths& rig, const PagePlan& plan, int blocks, bool touches,
                    PathFigures& host, PathFigures& floor);

// The game asks for a vibration twice, 1 ms apart, every 100 ms, pairs times per block, while
// the page streams motion at about 60 a second; host and floor take turns block by block.
void RunVibrations(PhonePaths& rig, int blocks, int pairs, PathFigures& host, PathFigures& floor);

// Both servers with a page that only says it is alive, twice a second, for that long: each
// server's CPU in per cent of one core, and the shared process's.
struct IdleFigures {
    double hostPercent = 0, floorPercent = 0, sharedPercent = 0;
    int64_t wallNs = 0;
};
IdleFigures MeasureIdle(PhonePaths& rig, int seconds);

struct Compared {
    Summary host;
    Summary floor;
    double p99Ratio() const { return host.p99 / floor.p99; }
};
Compared Compare(PathFigures& host, PathFigures& floor);
// "p50 … us, p99 … us vs floor p50 … us, p99 … us"
std::string LatencyText(const Compared& c);
double CpuPercent(const PathFigures& figures);
// The threads' shares of a process's CPU, largest first, the main thread named:
// "54 % 27 % 15 % main 4 %".
std::string ThreadShares(const std::map<int, ThreadTimes>& threads, int mainThread);
// How often the server's threads were put on a CPU per message answered, and what each time
// cost: "3.0 per message, 105 us of CPU each".
std::string WakeUps(const PathFigures& figures);
double SharedCpuPercent(const PathFigures& figures);

}  // namespace bench
