// From Mod_OnAcclermeter on a host thread, in the Target scene, to the game's receipt of its
// "Angle:" message through the real FifoInt.dll in another process; against a raw eventfd wake
// and a SOCK_SEQPACKET send of a text of the same form between the same threads and processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "baseline.h"
#include "bench_clock.h"
#include "goals.h"
#include "session.h"

namespace bench {
namespace {

// Module and baseline take turns in short blocks; each block is received whole before the next.
constexpr int kBlockSamples = 10;
constexpr double kGoalRatio = 2.0;
constexpr int kReceiptTimeoutMs = 2000;
constexpr const char* kAngleText = "Angle:-163:-29611";

// The counters and the goal of a case, from its latencies.
void Report(benchmark::State& state, const std::string& name, std::vector<int64_t> moduleNs,
            std::vector<int64_t> baselineNs, double spacingNs) {
    const Summary m = Summarise(moduleNs);
    const Summary f = Summarise(baselineNs);
    state.SetIterationTime(m.p50 * 1e-9);
    state.counters["module_p50_us"] = m.p50 / 1000;
    state.counters["module_p99_us"] = m.p99 / 1000;
    state.counters["baseline_p50_us"] = f.p50 / 1000;
    state.counters["baseline_p99_us"] = f.p99 / 1000;
    state.counters["ratio_p50"] = m.p50 / f.p50;
    state.counters["ratio_p99"] = m.p99 / f.p99;
    state.counters["spacing_us"] = spacingNs / 1000.0;
    state.counters["samples"] = static_cast<double>(m.count);

    char measured[200];
    snprintf(
        measured, sizeof measured,
        "p50 %.1f us, p99 %.1f us vs baseline p50 %.1f us, p99 %.1f us: p99 %.2fx, goal <= %.1fx",
        m.p50 / 1000, m.p99 / 1000, f.p50 / 1000, f.p99 / 1000, m.p99 / f.p99, kGoalRatio);
    NoteGoal(name, measured, m.p99 / f.p99 <= kGoalRatio);
}

void Latency(benchmark::State& state, const std::string& name, int64_t spacingNs,
             int samplesPerPath) {
    Session& session = Session::Get();
    if (!session.Error().empty()) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    PeerShared& peer = session.Peer().Shared();
    WakeAndSendBaseline baseline(session.Peer().PacketSocket(), kAngleText);
    TightenTimerSlack();
    std::vector<int64_t> moduleNs, baselineNs, starts;
    int64_t sent[kBlockSamples];
    for (auto _ : state) {
        for (int block = 0; block < 2 * samplesPerPath / kBlockSamples; ++block) {
            const bool toBaseline = block % 2 == 1;
            auto& received = toBaseline ? peer.packets : peer.angles;
            const int64_t* stamps = toBaseline ? peer.packetStamps : peer.angleStamps;
            const uint32_t first = received.load();
            int64_t next = NowNs() + spacingNs;
            for (int i = 0; i < kBlockSamples; ++i, next += spacingNs) {
                SleepUntilNs(next);
                sent[i] = NowNs();
                if (toBaseline) {
                    baseline.Signal();
                } else {
                    session.Sample();
                }
                starts.push_back(sent[i]);
            }
            const bool all = toBaseline
                                 ? session.AwaitPackets(first + kBlockSamples, kReceiptTimeoutMs)
                                 : session.AwaitAngles(first + kBlockSamples, kReceiptTimeoutMs);
            if (!all || received.load() != first + kBlockSamples) {
                state.SkipWithError("a message was lost or an extra one came");
                return;
            }
            for (int i = 0; i < kBlockSamples; ++i) {
                const int64_t latency = stamps[(first + i) % kStampSlots] - sent[i];
                (toBaseline ? baselineNs : moduleNs).push_back(latency);
            }
        }
    }
    Report(state, name, std::move(moduleNs), std::move(baselineNs), MeanSpacingNs(starts));
}

int Register() {
    struct {
        int64_t ns;
        int samples;
    } const spacings[] = {{5000000, 1000}, {100000, 10000}};
    for (const auto& spacing : spacings) {
        const std::string name =
            "Latency/Mod_OnAcclermeter_to_game/spacing_us:" + std::to_string(spacing.ns / 1000);
        benchmark::RegisterBenchmark(name.c_str(), Latency, name, spacing.ns, spacing.samples)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}

const int registered = Register();

}  // namespace
}  // namespace bench
