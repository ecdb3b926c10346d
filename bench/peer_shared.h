// What the game peer shares with the benchmark that started it: counts and receipt stamps in
// memory both processes map, on Linux and under Wine alike.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

constexpr uint32_t kStampSlots = 1u << 19;  // receipts kept, the newest overwriting the oldest

// The phone path's servers: bowpad's host, and the two baselines it is measured against (the
// README says what each does). The game peer answers each on its own channel.
enum class Path : int { Host, SameShape, Bare };
constexpr Path kPaths[] = {Path::Host, Path::SameShape, Path::Bare};
constexpr int kPathCount = 3;

struct PeerShared {
    std::atomic<uint32_t> angles{0};     // "Angle:" messages read from the module's FIFO
    std::atomic<uint32_t> shoots{0};     // "Act:Shoot" messages read from the module's FIFO
    std::atomic<uint32_t> malformed{0};  // messages from the module that it never sends
    // Texts read from the same-shape baseline's FIFO, and packets received from a bare baseline
    // (the phone path's or the module benchmarks'), page keep-alives left out.
    std::atomic<uint32_t> forwarded{0};
    std::atomic<uint32_t> packets{0};
    std::atomic<uint32_t> vibrations{0};          // "Vibration:" requests written
    std::atomic<Path> vibrationPath{Path::Host};  // the server the next request goes to
    std::atomic<int> stop{0};
    std::atomic<int> ready{0};  // set by the peer once it is connected and listening
    int64_t angleStamps[kStampSlots];
    int64_t shootStamps[kStampSlots];
    int64_t forwardedStamps[kStampSlots];
    int64_t packetStamps[kStampSlots];
    int64_t vibrationStamps[kStampSlots];  // just before each request's write
};

// Counts one receipt stamped at now, for a reader in the other process.
inline void StampReceipt(std::atomic<uint32_t>& count, int64_t* stamps, int64_t now) {
    const uint32_t index = count.load(std::memory_order_relaxed);
    stamps[index % kStampSlots] = now;
    count.store(index + 1, std::memory_order_release);
}

}  // namespace bench
