// Eight host threads deliver input through the exports of the real module library while a game
// over the real FIFO library connects, changes scene, hangs up and comes back, and the host
// restarts the module between bursts. Run under the sanitizers, this is the module's test for
// crashes, races and leaks; every message the game receives must be one the module may send, and
// in the counted phase, where the host never lets more than a queue's worth of input wait,
// nothing may be lost at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "stress/child_process.h"
#include "stress/fifo_client.h"
#include "stress/game_messages.h"
#include "stress/game_peer.h"
#include "stress/process_resources.h"
#include "support/loaded_module.h"
#include "support/open_resources.h"
#include "support/test_host.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

using stress::MessageKind;

// Inputs of the whole run, under every sanitizer (ThreadSanitizer takes about 12 s on 2 cores).
constexpr int64_t kTotalInputs = 1000000;
constexpr int kHostThreads = 8;
constexpr int kChaosBursts = 20;
constexpr int64_t kChaosInputs = kTotalInputs * 7 / 10;
constexpr int64_t kCountedInputs = kTotalInputs - kChaosInputs;
// Records a host lets wait for the game, per kind of input: below the queues' 100.
constexpr uint64_t kWindow = 60;
// How long the game may receive nothing of a kind before what is on its way counts as lost: the
// worker's console lines go to a pipe that a busy test runner may leave full for seconds.
constexpr std::chrono::seconds kStallLimit{30};
constexpr std::chrono::seconds kRequestAgainAfter{2};

constexpr int64_t kInputsBetweenPauses = 100;
constexpr auto kPause = std::chrono::microseconds(200);

using bowpad::kBackKey;
using bowpad::kTouchDown;
using bowpad::kTouchUp;

const wchar_t* const kUser = L"stress-archer";
const wchar_t* const kPassword = L"Quiver#Stress-41";
const wchar_t* const kGameId = L"g-1";
const wchar_t* const kMac = L"aa:bb:cc:dd:ee:ff";

// Starts a number of host threads together for each burst, and waits for all of them.
class HostThreads {
  public:
    using Body = std::function<void(int thread)>;

    explicit HostThreads(int count) {
        for (int t = 0; t < count; ++t)
            threads_.emplace_back([this, t] { Serve(t); });
    }
    ~HostThreads() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    void RunBurst(Body body) {
        std::unique_lock<std::mutex> lock(mutex_);
        body_ = std::move(body);
        busy_ = static_cast<int>(threads_.size());
        ++burst_;
        wake_.notify_all();
        done_.wait(lock, [this] { return busy_ == 0; });
    }

  private:
    void Serve(int t) {
        int seen = 0;
        for (;;) {
            Body body;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || burst_ != seen; });
                if (quit_)
                    return;
                seen = burst_;
                body = body_;
            }
            body(t);
            std::lock_guard<std::mutex> guard(mutex_);
            if (--busy_ == 0)
                done_.notify_all();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Body body_;
    int burst_ = 0;
    int busy_ = 0;
    bool quit_ = false;
};

// What the hosts delivered, by the messages it can cause.
struct Delivered {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> escapes{0};
    std::atomic<uint64_t> touchDowns{0};
    std::atomic<uint64_t> touchUps{0};
    std::atomic<uint64_t> disconnects{0};
    std::atomic<uint64_t> total{0};
};

// The counted phase's window on each kind of input: a host thread takes a ticket when fewer than
// a window of its kind are on their way, and gives up when the game has received none of them
// for kStallLimit: they are lost. A game that has received more than was sent gives up at once:
// the module sent something twice.
struct CountedKinds {
    explicit CountedKinds(const stress::GamePeer& peer) : game(peer) {
        for (int k = 0; k < 3; ++k)
            base[k] = game.Received(kinds[k]);
    }

    bool Ticket(int k) {
        uint64_t received = game.Received(kinds[k]);
        auto deadline = std::chrono::steady_clock::now() + kStallLimit;
        for (;;) {
            // sent is read after received: never less than what was sent by then.
            const int64_t onTheirWay =
                static_cast<int64_t>(sent[k].load()) - static_cast<int64_t>(received - base[k]);
            if (onTheirWay < 0 || overCounted.load()) {
                overCounted.store(true);
                return false;
            }
            if (onTheirWay < static_cast<int64_t>(kWindow))
                break;
            if (stalled.load() || std::chrono::steady_clock::now() > deadline) {
                stalled.store(true);
                return false;
            }
            std::this_thread::yield();
            if (game.Received(kinds[k]) != received) {
                received = game.Received(kinds[k]);
                deadline = std::chrono::steady_clock::now() + kStallLimit;
            }
        }
        sent[k].fetch_add(1);
        return true;
    }

    const stress::GamePeer& game;
    const MessageKind kinds[3] = {MessageKind::Angle, MessageKind::Shoot, MessageKind::Esc};
    uint64_t base[3];
    std::atomic<uint64_t> sent[3] = {};
    std::atomic<bool> stalled{false};
    std::atomic<bool> overCounted{false};
};

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ASSERT_TRUE(game.Loaded()) << "the real FifoInt.dll is not in the bin directory";
        host.settings[L"FifoSvrName"] = channel;
        host.settings[L"ReduceRate"] = L"0";
        module->setUserInfo(kUser, kPassword, kGameId, kMac, L"stress");
        module->setDataInfo(stress::RealFifoDirectory().c_str());
    }

    // The game goes first, so that the module's stop (in the library's unloading) finds it gone.
    void TearDown() override { game.Stop(); }

    // Samples come one at a time, from whichever host thread holds the sensor.
    void Sample(double x, double y, double z) {
        std::lock_guard<std::mutex> guard(sensor);
        module->onAccelerometer(x, y, z);
        delivered.samples.fetch_add(1);
    }
    void Touch(uint8_t phase, uint16_t x, uint16_t y, double time) {
        const bowpad::HostTouch touch =
            testing_support::HostTouchOf(phase, x, y, time, static_cast<uint8_t>(1 + (x & 1)));
        module->onTouch(0, &touch);
        if (phase == kTouchDown)
            delivered.touchDowns.fetch_add(1);
        if (phase == kTouchUp)
            delivered.touchUps.fetch_add(1);
    }
    void Key(uint16_t key, uint16_t state) {
        module->onKeyMap(key, state);
        if (key == kBackKey && state != 0)
            delivered.escapes.fetch_add(1);
    }

    // Anything a phone can send, as fast as it comes.
    void DeliverAtRandom(int thread, std::mt19937& random, int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t roll = random();
            const double wobble = static_cast<double>(roll % 2000) / 100.0 - 10.0;
            switch ((thread + roll) % 8) {
                case 0:
                case 1:
                case 2:
                    Sample(wobble, 9.8 - wobble, (roll & 2) ? 3.0 : -3.0);
                    break;
                case 3:
                case 4:
                    Touch(static_cast<uint8_t>(roll % 4), static_cast<uint16_t>(roll % 400),
                          static_cast<uint16_t>(roll / 7 % 400), static_cast<double>(i) * 0.01);
                    break;
                case 5:
                case 6:
                    Key(static_cast<uint16_t>(roll % 3), static_cast<uint16_t>(roll / 3 % 2));
                    break;
                default: {
                    const uint16_t type = static_cast<uint16_t>(roll % 5);
                    module->onEvent(type, static_cast<int32_t>(roll / 5 % 4) - 1);
                    if (type == 2)
                        delivered.disconnects.fetch_add(1);
                    break;
                }
            }
            delivered.total.fetch_add(1);
            // A pause now and then, so that the game's moves fall among the inputs.
            if (i % kInputsBetweenPauses == 0)
                std::this_thread::sleep_for(kPause);
        }
    }

    // Waits until the game has received every message caused by input delivered before this
    // call, input left queued by an earlier start included: the module answers the game's
    // request only after its input queues, which come first in its wait, are drained, and the
    // channel keeps the order of what it is given.
    // A request sent while the game still holds a connection the module has left is lost, so
    // it is asked again now and then; any answer comes after the input delivered before it.
    bool ReceivedAllDeliveredSoFar() {
        const uint64_t answers = game.Received(MessageKind::DeviceType);
        auto asked = std::chrono::steady_clock::time_point{};
        return testing_support::WaitFor(
            [&] {
                if (std::chrono::steady_clock::now() - asked > kRequestAgainAfter) {
                    game.RequestDeviceType();
                    asked = std::chrono::steady_clock::now();
                }
                return game.Received(MessageKind::DeviceType) > answers;
            },
            kStallLimit);
    }

    void ExpectOnlyWellFormedMessages() {
        EXPECT_EQ(game.Received(MessageKind::Malformed), 0u);
        for (const std::wstring& message : game.MalformedSamples()) {
            ADD_FAILURE() << "malformed: " << bowpad::tools::Narrow(message);
        }
    }

    // Chaos: every kind of input at full speed while the game misbehaves, the module restarted
    // between bursts.
    void RunChaos(HostThreads& hosts) {
        game.Start();
        game.SetChaos(true);
        for (int burst = 0; burst < kChaosBursts; ++burst) {
            const uint64_t connections = game.Connections();
            ASSERT_EQ(module->init(&host), 0);
            // Most bursts meet a connected game; one that hung up just now comes back later.
            testing_support::WaitFor([&] { return game.Connections() > connections; });
            hosts.RunBurst([&](int thread) {
                std::mt19937 random(static_cast<uint32_t>(burst * 100 + thread));
                DeliverAtRandom(thread, random, kChaosInputs / kChaosBursts / kHostThreads);
            });
            module->exit();
        }
        game.SetChaos(false);
        ExpectOnlyWellFormedMessages();
        ExpectNothingSentTwice();
        EXPECT_GT(game.Connections(), static_cast<uint64_t>(kChaosBursts) / 2);
        EXPECT_GT(game.Received(MessageKind::Angle), 0u);
    }

    // Each message has at most one input that caused it.
    void ExpectNothingSentTwice() {
        EXPECT_LE(game.Received(MessageKind::Esc), delivered.escapes.load());
        EXPECT_LE(game.Received(MessageKind::Angle), delivered.samples.load());
        EXPECT_LE(game.Received(MessageKind::Shoot), delivered.touchUps.load());
        EXPECT_LE(game.Received(MessageKind::UserReady), delivered.touchDowns.load());
        EXPECT_LE(game.Received(MessageKind::DeviceType) + game.Received(MessageKind::UserInfo),
                  game.ReplyRequests());
        // One notice per disconnection at most (the first input after it), and one per
        // request: several host threads never announce the phone together.
        EXPECT_LE(game.Received(MessageKind::DeviceStatus),
                  1 + 2 * delivered.disconnects.load() + game.DeviceStatRequests());
    }

    // Counted: in Target with every sample reported, each sample gives one angle, each release
    // one shot and each escape key one "Esc". The hosts keep fewer than a queue's worth of each
    // waiting for the game, so none may be lost.
    void RunCounted(HostThreads& hosts) {
        game.SetScene(L"Scene:Target");
        const uint64_t connections = game.Connections();
        ASSERT_EQ(module->init(&host), 0);
        // Angles of the last chaos start may still be on their way until the game is back.
        ASSERT_TRUE(
            testing_support::WaitFor([&] { return game.Connections() > connections; }, kStallLimit))
            << "the game never came back";
        const uint64_t before = game.Received(MessageKind::Angle);
        ASSERT_TRUE(testing_support::WaitFor([&] {
            Sample(0.5, 6.9, 7.1);
            return game.Received(MessageKind::Angle) > before;
        })) << "the module never reached the Target scene";
        // Records of every kind that the chaos left queued are handled by this start, when their
        // queue is next woken: one of each wakes them, and all they cause is counted before.
        Touch(kTouchUp, 120, 240, 0.0);
        Key(kBackKey, 1);
        ASSERT_TRUE(ReceivedAllDeliveredSoFar()) << "the module never answered the game";

        CountedKinds counted(game);
        hosts.RunBurst([&](int thread) {
            const int k = thread % 3;  // threads 0, 3, 6: samples; 1, 4, 7: releases; 2, 5: keys
            const int64_t perThread = kCountedInputs / kHostThreads;
            for (int64_t i = 0; i < perThread; ++i) {
                if (!counted.Ticket(k))
                    return;
                if (k == 0) {
                    Sample(0.5 + 1e-3 * static_cast<double>(i % 10), 6.9, 7.1);
                } else if (k == 1) {
                    Touch(kTouchUp, 120, 240, static_cast<double>(i));
                } else {
                    Key(kBackKey, 1);
                }
                delivered.total.fetch_add(1);
            }
        });
        EXPECT_FALSE(counted.overCounted.load()) << "the game received more than the hosts sent";
        EXPECT_FALSE(counted.stalled.load()) << "the game stopped receiving";
        EXPECT_TRUE(ReceivedAllDeliveredSoFar()) << "the module never answered the game";
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(static_cast<int64_t>(game.Received(counted.kinds[k]) - counted.base[k]),
                      static_cast<int64_t>(counted.sent[k].load()))
                << "kind " << static_cast<int>(counted.kinds[k]);
        }
        ExpectOnlyWellFormedMessages();
        module->exit();
        game.Stop();
    }

    void PrintTotals() {
        std::fprintf(stderr,
                     "inputs %" PRIu64 " (samples %" PRIu64 "), connections %" PRIu64
                     "; received: angles %" PRIu64 ", esc %" PRIu64 ", shots %" PRIu64
                     ", lifts %" PRIu64 ", shakes %" PRIu64 ", devstat %" PRIu64
                     ", scene requests %" PRIu64 "\n",
                     delivered.total.load(), delivered.samples.load(), game.Connections(),
                     game.Received(MessageKind::Angle), game.Received(MessageKind::Esc),
                     game.Received(MessageKind::Shoot), game.Received(MessageKind::Lift),
                     game.Received(MessageKind::Shake), game.Received(MessageKind::DeviceStatus),
                     game.Received(MessageKind::RequestScene));
    }

    std::wstring channel = L"bowpad-stress-" + std::to_wstring(getpid());
    testing_support::LoadedModule module;
    testing_support::TestHost host;
    stress::GamePeer game{channel, stress::UserInfoReply(kUser, kPassword, kGameId, kMac)};
    std::mutex sensor;
    Delivered delivered;
};

TEST_F(StressTest, EightHostThreadsAGameThatComesAndGoesAndRestartsBetweenBursts) {
    // Counted after a first thread: the sanitizers' helper thread starts with it.
    std::thread([] {}).join();
    const int descriptors = testing_support::OpenResourceCount();
    const int threads = testing_support::ThreadCount();
    {
        HostThreads hosts(kHostThreads);
        RunChaos(hosts);
        if (HasFatalFailure())
            return;
        RunCounted(hosts);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GE(delivered.total.load(), static_cast<uint64_t>(kTotalInputs) * 99 / 100);
    PrintTotals();
    // Every start's thread and descriptors were given back.
    EXPECT_EQ(stress::ThreadCountOnceSettledAt(threads), threads);
    EXPECT_EQ(testing_support::OpenResourceCount(), descriptors);
}

TEST_F(StressTest, AGameKilledWhileTheModuleWaitsToWriteLeavesTheModuleServing) {
    ASSERT_EQ(module->init(&host), 0);
    // A game that connects, asks for Target and then never reads: its library's inbox and the
    // socket fill up, and the worker is left waiting for room in the middle of a write.
    stress::BackgroundChild stuck({stress::kStuckGameFlag, bowpad::tools::Narrow(channel)});
    ASSERT_TRUE(stuck.Started());
    ASSERT_EQ(stuck.ReadReportLine(), "connected");
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        while (flooding.load()) {
            Sample(0.5, 6.9, 7.1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stuck.Kill();
    EXPECT_EQ(stuck.Wait(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flooding.store(false);
    flood.join();

    // The next game is served: asked for its scene and sent angles. The module is still in the
    // Target scene, so samples queued before the connection is seen may reach it first.
    game.SetScene(L"Scene:Target");
    game.Start();
    EXPECT_TRUE(testing_support::WaitFor([&] {
        Sample(0.5, 6.9, 7.1);
        return game.Received(MessageKind::Angle) > 0 &&
               game.Received(MessageKind::RequestScene) >= 1u;
    }));
    ExpectOnlyWellFormedMessages();
    module->exit();
}

}  // namespace
