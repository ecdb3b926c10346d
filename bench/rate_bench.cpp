// The whole chain under a steady offered rate: samples from one host thread, every one of them
// an "Angle:" for the game (Target scene, ReduceRate 0), counted where the game reads them. The
// raw eventfd wake and SOCK_SEQPACKET send, offered the same rate, is the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "baseline.h"
#include "bench_clock.h"
#include "goals.h"
#include "session.h"

namespace bench {
namespace {

constexpr const char* kAngleText = "Angle:-163:-29611";
// A chain that has received nothing new for this long is taken to have delivered all it will.
constexpr int64_t kQuietNs = 300000000;

// Offers count inputs spaced spacingNs apart; returns how many arrived and the offered rate.
template <typename Offer>
uint32_t OfferAndCount(const std::atomic<uint32_t>& received, int64_t count, int64_t spacingNs,
                       Offer offer, double& offeredPerSecond) {
    const uint32_t first = received.load();
    const int64_t base = NowNs() + 1000000;
    for (int64_t i = 0; i < count; ++i) {
        SpinUntilNs(base + i * spacingNs);
        offer();
    }
    const int64_t end = NowNs();
    offeredPerSecond = static_cast<double>(count) * 1e9 / static_cast<double>(end - base);
    uint32_t last = received.load();
    int64_t lastChange = NowNs();
    while (last - first < count && NowNs() - lastChange < kQuietNs) {
        SleepUntilNs(NowNs() + 1000000);
        const uint32_t now = received.load();
        if (now != last) {
            last = now;
            lastChange = NowNs();
        }
    }
    return last - first;
}

void Rate(benchmark::State& state, const std::string& name, int perSecond, int seconds,
          int baselineSeconds, double goalFraction) {
    Session& session = Session::Get();
    if (!session.Error().empty()) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    PeerShared& peer = session.Peer().Shared();
    const int64_t spacingNs = 1000000000LL / perSecond;
    const int64_t offered = static_cast<int64_t>(perSecond) * seconds;
    const int64_t baselineOffered = static_cast<int64_t>(perSecond) * baselineSeconds;
    double baselineRate = 0, moduleRate = 0;
    uint32_t baselineDelivered = 0, delivered = 0;
    const int64_t begin = NowNs();
    for (auto _ : state) {
        WakeAndSendBaseline baseline(session.Peer().PacketSocket(), kAngleText);
        baselineDelivered = OfferAndCount(
            peer.packets, baselineOffered, spacingNs, [&] { baseline.Signal(); }, baselineRate);
        delivered = OfferAndCount(
            peer.angles, offered, spacingNs, [&] { session.Sample(); }, moduleRate);
    }
    state.SetIterationTime(static_cast<double>(NowNs() - begin) * 1e-9);
    const double fraction = static_cast<double>(delivered) / static_cast<double>(offered);
    const double baselineFraction =
        static_cast<double>(baselineDelivered) / static_cast<double>(baselineOffered);
    state.counters["offered"] = static_cast<double>(offered);
    state.counters["offered_per_s"] = moduleRate;
    state.counters["delivered"] = delivered;
    state.counters["delivered_pct"] = 100.0 * fraction;
    state.counters["dropped"] = static_cast<double>(offered - delivered);
    state.counters["baseline_delivered_pct"] = 100.0 * baselineFraction;
    state.counters["ratio"] = fraction / baselineFraction;
    state.counters["spacing_us"] = spacingNs / 1000.0;

    char measured[200];
    snprintf(
        measured, sizeof measured,
        "%lld of %lld delivered (%.3f %%) at %.0f/s offered; baseline %.3f %% of %lld; goal >= "
        "%.3f %%",
        static_cast<long long>(delivered), static_cast<long long>(offered), 100.0 * fraction,
        moduleRate, 100.0 * baselineFraction, static_cast<long long>(baselineOffered),
        100.0 * goalFraction);
    NoteGoal(name, measured, fraction >= goalFraction);
}

int Register() {
    struct {
        const char* name;
        int perSecond;
        int seconds;
        double goal;
    } const cases[] = {
        {"Rate/Mod_OnAcclermeter_to_game/per_s:100000/s:2", 100000, 2, 0.999},
        {"Rate/Mod_OnAcclermeter_to_game/per_s:10000/s:10", 10000, 10, 1.0},
    };
    for (const auto& c : cases) {
        // The baseline is offered the same rate for two seconds.
        benchmark::RegisterBenchmark(c.name, Rate, std::string(c.name), c.perSecond, c.seconds, 2,
                                     c.goal)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int registered = Register();

}  // namespace
}  // namespace bench
