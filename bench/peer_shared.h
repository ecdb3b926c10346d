// What the game peer shares with the benchmark that started it: counts and receipt stamps in
// memory both processes map, on Linux and under Wine alike.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

constexpr uint32_t kStampSlots = 1u << 19;  // receipts kept, the newest overwriting the oldest

// Where the peer sends the vibration requests it is asked for.
enum class VibrationRoute : int { Fifo, Raw };

struct PeerShared {
    std::atomic<uint32_t> angles{0};      // "Angle:" messages read from the FIFO
    std::atomic<uint32_t> shoots{0};      // "Act:Shoot" messages read from the FIFO
    std::atomic<uint32_t> raw{0};         // packets received on the raw socket, but keep-alives
    std::atomic<uint32_t> others{0};      // any other message from the module
    std::atomic<uint32_t> malformed{0};   // messages the module never sends
    std::atomic<uint32_t> vibrations{0};  // "Vibration:" requests written
    std::atomic<VibrationRoute> vibrationRoute{VibrationRoute::Fifo};
    std::atomic<int> stop{0};
    std::atomic<int> ready{0};  // set by the peer once it is connected and listening
    int64_t angleStamps[kStampSlots];
    int64_t shootStamps[kStampSlots];
    int64_t rawStamps[kStampSlots];
    int64_t vibrationStamps[kStampSlots];  // just before each request's write
};

// Counts one receipt stamped at now, for a reader in the other process.
inline void StampReceipt(std::atomic<uint32_t>& count, int64_t* stamps, int64_t now) {
    const uint32_t index = count.load(std::memory_order_relaxed);
    stamps[index % kStampSlots] = now;
    count.store(index + 1, std::memory_order_release);
}

}  // namespace bench
