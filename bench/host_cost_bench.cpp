// What a callback costs the host thread that calls it, against the bare hand-over of the same
// record: a mutex-protected ring push and the eventfd write that wakes the worker. Input comes
// at a fixed spacing to each, the baseline's half a tick after the module's, within one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "baseline.h"
#include "bench_clock.h"
#include "goals.h"
#include "session.h"

namespace bench {
namespace {

enum class Input { Accelerometer, Touch, KeyMap };

constexpr double kGoalRatio = 1.5;
constexpr uint16_t kQuietKey = 5;  // not the escape key: the worker sends nothing for it
constexpr uint8_t kTouchMove = 1;  // a move in Target sends nothing

const char* CallbackName(Input input) {
    switch (input) {
        case Input::Accelerometer:
            return "Mod_OnAcclermeter";
        case Input::Touch:
            return "Mod_OnTouch";
        case Input::KeyMap:
            return "Mod_OnKeyMap";
    }
    return "";
}

void DeliverToModule(testing_support::LoadedModule& module, Input input, int tick) {
    switch (input) {
        case Input::Accelerometer:
            module->onAccelerometer(0.05 + 1e-4 * (tick % 7), 6.9, 7.1);
            return;
        case Input::Touch: {
            bowpad::HostTouch touch{};
            touch.time = tick * 0.001;
            touch.x = static_cast<uint16_t>(100 + tick % 50);
            touch.y = 200;
            touch.phase = kTouchMove;
            touch.count = 1;
            module->onTouch(0, &touch);
            return;
        }
        case Input::KeyMap:
            module->onKeyMap(kQuietKey, 1);
            return;
    }
}

void DeliverToBaseline(HandOverBaseline& baseline, Input input, int tick) {
    switch (input) {
        case Input::Accelerometer: {
            bowpad::MotionSample sample(bowpad::Vec3(1e-4 * (tick % 7), 0, 0),
                                        bowpad::Vec3(0.05, 6.9, 7.1),
                                        bowpad::Vec3(89.7, 45.8, 44.2), 1e-4);
            baseline.Push(sample);
            return;
        }
        case Input::Touch: {
            bowpad::TouchRecord touch;
            touch.phase = kTouchMove;
            touch.count = 1;
            touch.time = tick * 0.001;
            touch.x = static_cast<int16_t>(100 + tick % 50);
            touch.y = 200;
            baseline.Push(touch);
            return;
        }
        case Input::KeyMap:
            baseline.Push(bowpad::KeyRecord{kQuietKey, 1});
            return;
    }
}

// With several threads, accelerometer samples still come from one thread at a time (the
// filter is the host thread's); the other threads deliver touches and keys beside it.
Input InputOfThread(Input measured, int thread) {
    if (measured != Input::Accelerometer || thread == 0)
        return measured;
    return thread % 2 == 1 ? Input::Touch : Input::KeyMap;
}

// The counters and the goal of a case, from the times of its first measured threads.
void Report(benchmark::State& state, const std::string& name, int measured,
            const std::vector<std::vector<int64_t>>& moduleNs,
            const std::vector<std::vector<int64_t>>& baselineNs, double spacingNs) {
    std::vector<int64_t> module, bare;
    for (int t = 0; t < measured; ++t) {
        module.insert(module.end(), moduleNs[t].begin(), moduleNs[t].end());
        bare.insert(bare.end(), baselineNs[t].begin(), baselineNs[t].end());
    }
    const Summary m = Summarise(module);
    const Summary f = Summarise(bare);
    state.SetIterationTime(m.p50 * 1e-9);
    state.counters["module_p50_ns"] = m.p50;
    state.counters["module_p99_ns"] = m.p99;
    state.counters["baseline_p50_ns"] = f.p50;
    state.counters["baseline_p99_ns"] = f.p99;
    state.counters["ratio_p50"] = m.p50 / f.p50;
    state.counters["ratio_mean"] = m.mean / f.mean;
    state.counters["spacing_us"] = spacingNs / 1000.0;
    state.counters["calls"] = static_cast<double>(m.count);

    char measuredText[160];
    snprintf(measuredText, sizeof measuredText,
             "p50 %.0f ns vs baseline %.0f ns = %.2fx (mean %.2fx), goal <= %.1fx", m.p50, f.p50,
             m.p50 / f.p50, m.mean / f.mean, kGoalRatio);
    NoteGoal(name, measuredText, m.p50 / f.p50 <= kGoalRatio);
}

void HostCost(benchmark::State& state, const std::string& name, Input input, int threads,
              int64_t spacingNs, int ticks) {
    Session& session = Session::Get();
    if (!session.Error().empty()) {
        state.SkipWithError(session.Error().c_str());
        return;
    }
    HandOverBaseline baseline;
    std::vector<std::vector<int64_t>> moduleNs(threads), baselineNs(threads), starts(threads);
    for (auto _ : state) {
        const int64_t base = NowNs() + 2000000;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                TightenTimerSlack();
                const Input mine = InputOfThread(input, t);
                for (int tick = 0; tick < ticks; ++tick) {
                    // The module at each tick, the baseline half a tick later: both see input at
                    // the same spacing, and the machine's moods fall on both alike.
                    const int64_t at = base + tick * spacingNs;
                    SleepUntilNs(at);
                    int64_t begin = NowNs();
                    DeliverToModule(session.Module(), mine, tick);
                    moduleNs[t].push_back(NowNs() - begin);
                    starts[t].push_back(begin);
                    SleepUntilNs(at + spacingNs / 2);
                    begin = NowNs();
                    DeliverToBaseline(baseline, mine, tick);
                    baselineNs[t].push_back(NowNs() - begin);
                }
            });
        }
        for (std::thread& thread : running)
            thread.join();
    }

    // The accelerometer case measures its one accelerometer thread; the others every thread.
    const int measured = input == Input::Accelerometer ? 1 : threads;
    Report(state, name, measured, moduleNs, baselineNs, MeanSpacingNs(starts[0]));
}

struct Spacing {
    int64_t ns;
    int ticks;
};

int Register() {
    const Spacing spacings[] = {{5000000, 1000}, {100000, 20000}};
    for (Input input : {Input::Accelerometer, Input::Touch, Input::KeyMap}) {
        for (int threads : {1, 4}) {
            for (const Spacing& spacing : spacings) {
                const std::string name = std::string("HostCost/") + CallbackName(input) +
                                         "/threads:" + std::to_string(threads) +
                                         "/spacing_us:" + std::to_string(spacing.ns / 1000);
                benchmark::RegisterBenchmark(name.c_str(), HostCost, name, input, threads,
                                             spacing.ns, spacing.ticks)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kNanosecond);
            }
        }
    }
    return 0;
}

const int registered = Register();

}  // namespace
}  // namespace bench
