#include "session.h"

#include <unistd.h>

#include "bench_clock.h"
#include "stress/fifo_client.h"

namespace bench {
namespace {

template <typename Counter>
bool AwaitCount(const Counter& counter, uint32_t count, int timeoutMs) {
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    while (counter.load(std::memory_order_acquire) < count) {
        if (NowNs() > deadline)
            return false;
        usleep(100);
    }
    return true;
}

}  // namespace

Session& Session::Get() {
    static Session session;
    return session;
}

Session::Session() {
    if (!Begin())
        error_ = error_.empty() ? "the session did not start" : error_;
}

bool Session::Begin() {
    if (!module_.Loaded()) {
        error_ = module_.Error();
        return false;
    }
    const std::wstring channel = L"bowpad-bench-" + std::to_wstring(getpid());
    host_.settings[L"FifoSvrName"] = channel;
    host_.settings[L"ReduceRate"] = L"0";
    module_->setDataInfo(stress::RealFifoDirectory().c_str());
    if (module_->init(&host_) != 0)
        return false;
    started_ = true;
    if (!peer_.Start(channel)) {
        error_ = "the game peer did not connect over the real FifoInt.dll";
        return false;
    }
    // The peer answers the scene request with Target; samples before that are lift motion.
    const int64_t deadline = NowNs() + 5000000000LL;
    while (peer_.Shared().angles.load() == 0) {
        if (NowNs() > deadline) {
            error_ = "the module never reported an angle";
            return false;
        }
        Sample();
        usleep(1000);
    }
    usleep(50000);  // lets the samples still queued reach the peer
    return true;
}

Session::~Session() {
    if (started_)
        module_->exit();
}

bool Session::AwaitAngles(uint32_t count, int timeoutMs) {
    return AwaitCount(peer_.Shared().angles, count, timeoutMs);
}

bool Session::AwaitPackets(uint32_t count, int timeoutMs) {
    return AwaitCount(peer_.Shared().packets, count, timeoutMs);
}

}  // namespace bench
