#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "channel_fixture.h"
#include "motion/shake_detector.h"

namespace {

using bowpad::Negative;
using bowpad::PeakTracker;
using bowpad::Positive;
using bowpad::ShakeDetector;
using bowpad::ShakeResult;

struct Report {
    int position;  // 1-based input that completed the report
    int32_t direction;
    double peak;
};

bool operator==(const Report& a, const Report& b) {
    return a.position == b.position && a.direction == b.direction && a.peak == b.peak;
}

std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{input " << r.position << ", direction " << r.direction << ", peak " << r.peak
               << "}";
}

std::vector<Report> RunDetector(ShakeDetector& detector, const std::vector<double>& inputs) {
    std::vector<Report> reports;
    for (size_t i = 0; i < inputs.size(); ++i) {
        ShakeResult r = detector.Step(inputs[i]);
        if (r.strokeDone) {
            reports.push_back({static_cast<int>(i + 1), r.direction, r.peak});
        } else {
            EXPECT_EQ(r.direction, 0) << "input " << i + 1;
            EXPECT_EQ(r.peak, 0.0) << "input " << i + 1;
        }
    }
    return reports;
}

std::vector<double> WithZeros(std::vector<double> inputs, int zeros) {
    inputs.insert(inputs.end(), zeros, 0.0);
    return inputs;
}

// Three strokes either way and a fourth, then quiet.
const std::vector<double> kFourStrokes{3, 3, 0, 0, -3, -3, 0, 0, 3, 3, 0, 0, -3, -3, 0, 0, 0, 0, 0};

struct SequenceCase {
    const char* name;
    std::vector<double> inputs;
    std::vector<Report> reports;
};

class ShakeSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ShakeSequenceTest, ReportsStrokesWhereTheyComplete) {
    ShakeDetector detector(bowpad::kShakeQuietBand, bowpad::kShakeStrokeThreshold,
                           bowpad::kShakeQuietLimit);
    EXPECT_EQ(RunDetector(detector, GetParam().inputs), GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ShakeSequenceTest,
    ::testing::Values(
        // 1.2 averages to exactly 0.3 and begins the shake; input 5 ends the stroke, 7 the shake.
        SequenceCase{"OneStrokeAtTheThreshold", WithZeros({1.2}, 8), {{7, Positive, 0.3}}},
        SequenceCase{"FourTwos", WithZeros({2, 2, 2, 2}, 8), {{10, Positive, 2.0}}},
        SequenceCase{"OneNegativeStroke", WithZeros({-1.2}, 8), {{7, Negative, -0.3}}},
        SequenceCase{"JustBelowTheThresholdIsQuiet", WithZeros({1.1999999999999997}, 12), {}},
        // The stroke's first report waits for the shake to end unless another stroke begins;
        // the first stroke of a longer shake is never reported.
        SequenceCase{"FourStrokes",
                     kFourStrokes,
                     {{10, Negative, -1.5}, {14, Positive, 1.5}, {19, Negative, -1.5}}},
        // An average of exactly 0.1 (or -0.1) is not yet back in the quiet band.
        SequenceCase{"PointOneKeepsAPositiveStroke",
                     WithZeros({1.2, 0, 0, 0, 0.4}, 6),
                     {{11, Positive, 0.3}}},
        SequenceCase{"MinusPointOneKeepsANegativeStroke",
                     WithZeros({-1.2, 0, 0, 0, -0.4}, 6),
                     {{11, Negative, -0.3}}},
        // The window outlives the end of a shake: its 1.2 begins the next one at once.
        SequenceCase{"TheWindowOutlivesTheShake",
                     WithZeros({1.2, 0, 0, 0, 0, 0, 1.2}, 6),
                     {{7, Positive, 0.3}, {13, Positive, 0.3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShakeDetectorTest, QuietStepsCountAcrossTheStrokesOfOneShake) {
    ShakeDetector detector(bowpad::kShakeQuietBand, bowpad::kShakeStrokeThreshold,
                           bowpad::kShakeQuietLimit);
    RunDetector(detector, {3, 3, 0, 0, -3, -3, 0, 0, 3, 3, 0, 0, -3});
    // Three strokes have ended, each adding one: the first quiet waiting step ends the shake.
    EXPECT_EQ(detector.strokeState, -3);
    EXPECT_EQ(detector.quietCount, 3);
    EXPECT_EQ(RunDetector(detector, {3}), (std::vector<Report>{{1, Positive, 1.5}}));
    EXPECT_EQ(detector.strokeState, 0);
    EXPECT_EQ(detector.quietCount, 0);
    EXPECT_EQ(detector.currentStroke.count, 0);
    EXPECT_EQ(detector.currentStroke.direction, bowpad::NoStroke);
}

struct TrackerCase {
    const char* name;
    std::vector<double> values;
    int32_t count;
    int32_t direction;
    double peak;
};

class PeakTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(PeakTrackerTest, TheFirstValueFixesTheDirectionAndTheExtremeIsKept) {
    const TrackerCase& c = GetParam();
    PeakTracker tracker;
    tracker.Update(5.0);
    tracker.Clear();
    EXPECT_EQ(tracker.count, 0);
    EXPECT_EQ(tracker.direction, bowpad::NoStroke);
    EXPECT_EQ(tracker.peak, 0.0);
    for (double v : c.values)
        tracker.Update(v);
    EXPECT_EQ(tracker.count, c.count);
    EXPECT_EQ(tracker.direction, c.direction);
    EXPECT_EQ(tracker.peak, c.peak);
    EXPECT_EQ(std::signbit(tracker.peak), std::signbit(c.peak));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PeakTrackerTest,
    ::testing::Values(TrackerCase{"Positive", {0.5, 0.9, -3.0, 0.7}, 4, Positive, 0.9},
                      TrackerCase{"Negative", {-0.5, -0.7, 2.0, -0.6}, 4, Negative, -0.7},
                      // 0.0 counts as positive; -0.0 equals the peak 0.0 and does not replace it.
                      TrackerCase{"ZeroThenMinusZero", {0.0, -0.0}, 2, Positive, 0.0},
                      TrackerCase{"MinusZeroIsPositive", {-0.0}, 1, Positive, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler, with the game channel's output.
class ShakeGestureTest : public motion_testing::ChannelFixture {
  protected:
    void Shake(const std::vector<double>& highPassX) {
        for (double x : highPassX) {
            bowpad::MotionSample sample;
            sample.highPass.x = x;
            controller.HandleShakeMotion(sample);
        }
    }
};

TEST_F(ShakeGestureTest, OnlyPositiveStrokesAfterTheFirstAreSentAndPrinted) {
    testing::internal::CaptureStdout();
    Shake(kFourStrokes);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Sent(), std::vector<std::wstring>{L"Shake:2"});
    EXPECT_EQ(printed, "Shake:2\n");
}

TEST_F(ShakeGestureTest, ANegativeShakeSendsNothing) {
    Shake(WithZeros({-1.2}, 8));
    Shake(WithZeros({-4, -4, -4, -4}, 12));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ShakeGestureTest, TheConsoleLineIsPrintedWhileTheChannelIsClosed) {
    bowpad::platform::Handle closedStatus = nullptr;
    bowpad::platform::Handle closedRead = nullptr;
    bowpad::GameChannel closed(nullptr, L"test", &closedStatus, &closedRead);
    ASSERT_FALSE(closed.IsOpen());
    bowpad::gModule.gameChannel = &closed;
    testing::internal::CaptureStdout();
    Shake(WithZeros({1.2}, 8));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Shake:1\n");
    bowpad::gModule.gameChannel = channel;
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ShakeGestureTest, TheDetectorKeepsItsShakeAcrossOtherScenes) {
    // The first half of the shake in the Shake scene, motion in other scenes, then the rest.
    const std::vector<double> first(kFourStrokes.begin(), kFourStrokes.begin() + 9);
    const std::vector<double> rest(kFourStrokes.begin() + 9, kFourStrokes.end());
    auto drainIn = [&](bowpad::Scene scene, const std::vector<double>& values) {
        controller.scene = scene;
        for (double x : values) {
            bowpad::MotionSample sample;
            sample.highPass.x = x;
            bowpad::gModule.motionQueue.Push(sample);
        }
        controller.DrainMotionQueue();
    };
    drainIn(bowpad::Scene::Shake, first);
    drainIn(bowpad::Scene::NoAct, {3, 3, 3, 3});
    drainIn(bowpad::Scene::Target, {-3, -3});
    drainIn(bowpad::Scene::Shake, rest);
    std::vector<std::wstring> shakes;
    for (const std::wstring& m : Sent()) {
        if (m.rfind(L"Shake:", 0) == 0)
            shakes.push_back(m);
    }
    EXPECT_EQ(shakes, std::vector<std::wstring>{L"Shake:2"});
}

struct LevelCase {
    const char* name;
    double peak;
    int level;
};

class ShakeLevelTest : public motion_testing::ChannelFixture,
                       public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ShakeLevelTest, ThePeakOfAPositiveStrokeGivesTheLevel) {
    // One input of four times the peak averages to exactly the peak.
    for (double x : WithZeros({4.0 * GetParam().peak}, 8)) {
        bowpad::MotionSample sample;
        sample.highPass.x = x;
        controller.HandleShakeMotion(sample);
    }
    EXPECT_EQ(Sent(), std::vector<std::wstring>{L"Shake:" + std::to_wstring(GetParam().level)});
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, ShakeLevelTest,
    ::testing::Values(LevelCase{"Lowest", 0.3, 1},
                      LevelCase{"BelowOnePointFour", std::nextafter(1.4, 0.0), 1},
                      LevelCase{"OnePointFour", 1.4, 2},
                      LevelCase{"BelowTwoPointOne", std::nextafter(2.1, 0.0), 2},
                      LevelCase{"TwoPointOne", 2.1, 3}, LevelCase{"Large", 40.0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
