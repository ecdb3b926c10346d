#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/motion_filter.h"

namespace {

using bowpad::MotionFilter;
using bowpad::Vec3;

constexpr double kRightAngle = 90.00000010283999;
constexpr double kStraightAngle = 180.00000020567998;

MotionFilter StartedFilter() {
    MotionFilter filter;
    filter.SetLowPassFactor(bowpad::kLowPassRateHz, bowpad::kLowPassCutoffHz);
    return filter;
}

// One accelerometer sample, in the order the callback runs the steps.
void Feed(MotionFilter& filter, const Vec3& raw) {
    filter.SetRaw(raw.x, raw.y, raw.z);
    filter.UpdateGravity();
    filter.UpdateHighPass();
    filter.UpdateAngles();
}

// Bit-for-bit comparison: the game was tuned against these exact doubles.
void ExpectSameBits(const Vec3& actual, const Vec3& expected, const char* what) {
    EXPECT_EQ(actual.x, expected.x) << what << ".x";
    EXPECT_EQ(actual.y, expected.y) << what << ".y";
    EXPECT_EQ(actual.z, expected.z) << what << ".z";
}

TEST(LowPassFactorTest, RateFiftyCutoffTwentyGiveTheDoubleNearestTwoSevenths) {
    MotionFilter filter;
    EXPECT_EQ(filter.lowPassFactor, 0.0588);
    EXPECT_EQ(filter.highPassFactor, 0.94);
    filter.SetLowPassFactor(bowpad::kLowPassRateHz, bowpad::kLowPassCutoffHz);
    // Reciprocals taken in single precision would give 0.2857142781116525.
    EXPECT_EQ(filter.lowPassFactor, 0x1.2492492492492p-2);
    EXPECT_EQ(filter.lowPassFactor, 2.0 / 7.0);
    EXPECT_EQ(filter.highPassFactor, 0.94);
}

struct FirstSampleCase {
    const char* name;
    Vec3 raw;
    Vec3 gravity;
    Vec3 highPass;
    double magnitude;
};

class FirstSampleTest : public ::testing::TestWithParam<FirstSampleCase> {};

TEST_P(FirstSampleTest, GravityIsTwoSeventhsAndHighPassPointNinetyFourOfTheRawSample) {
    const FirstSampleCase& c = GetParam();
    MotionFilter filter = StartedFilter();
    Feed(filter, c.raw);
    ExpectSameBits(filter.gravity, c.gravity, "gravity");
    ExpectSameBits(filter.highPass, c.highPass, "highPass");
    ExpectSameBits(filter.previousRaw, c.raw, "previousRaw");
    EXPECT_EQ(filter.magnitude, c.magnitude);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, FirstSampleTest,
    ::testing::Values(
        FirstSampleCase{"Tilted",
                        {0.5, -9.81, 2.25},
                        {0.14285714285714285, -2.802857142857143, 0.6428571428571428},
                        {0.47, -9.2214, 2.1149999999999998},
                        9.47250457693212},
        FirstSampleCase{"AlongX", {7.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, {6.58, 0.0, 0.0}, 6.58},
        FirstSampleCase{"AlongMinusZ",
                        {0.0, 0.0, -9.81},
                        {0.0, 0.0, -2.802857142857143},
                        {0.0, 0.0, -9.2214},
                        9.2214},
        // The low-pass stays at zero, so the estimate falls back to the saved (0, 0, 1).
        FirstSampleCase{"Zeros", {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZeroGravityTest, AFirstSampleOfZerosReadsAsLyingFlat) {
    MotionFilter filter = StartedFilter();
    Feed(filter, {0.0, 0.0, 0.0});
    ExpectSameBits(filter.angles, {kRightAngle, kRightAngle, 0.0}, "angles");
    ExpectSameBits(filter.savedGravity, {0.0, 0.0, 1.0}, "savedGravity");
}

TEST(ZeroGravityTest, FallsBackToTheLastEstimateThatWasNotZero) {
    MotionFilter filter = StartedFilter();
    Feed(filter, {7.0, 0.0, 0.0});  // gravity (2, 0, 0)
    ExpectSameBits(filter.savedGravity, {2.0, 0.0, 0.0}, "savedGravity");
    Feed(filter, {-5.0, 0.0, 0.0});  // 2 + 2/7 * (-7) is exactly zero
    ExpectSameBits(filter.gravity, {2.0, 0.0, 0.0}, "gravity");
    ExpectSameBits(filter.angles, {0.0, kRightAngle, kRightAngle}, "angles");
}

struct AnglesCase {
    const char* name;
    Vec3 gravity;
    Vec3 angles;
};

class AnglesTest : public ::testing::TestWithParam<AnglesCase> {};

TEST_P(AnglesTest, MultiplyBy180BeforeDividingByTheNineDigitPi) {
    MotionFilter filter;
    filter.gravity = GetParam().gravity;
    filter.UpdateAngles();
    ExpectSameBits(filter.angles, GetParam().angles, "angles");
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, AnglesTest,
    ::testing::Values(
        AnglesCase{"Up", {0.0, 0.0, 1.0}, {kRightAngle, kRightAngle, 0.0}},
        AnglesCase{"AlongMinusZ", {0.0, 0.0, -2.5}, {kRightAngle, kRightAngle, kStraightAngle}},
        // Dividing first, or by pi at full precision, changes the last bits of x and y here.
        AnglesCase{"ThreeFourFive",
                   {-3.0, 4.0, 0.0},
                   {126.86989779081401, 36.86989768797402, kRightAngle}},
        AnglesCase{"OneTwoTwo",
                   {1.0, -2.0, 2.0},
                   {70.52877944610019, 131.81031504639387, 48.18968515928615}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConstantInputTest, HighPassShrinksByPointNinetyFourWhileGravityConverges) {
    const Vec3 raw{1.5, -2.0, 9.0};
    MotionFilter filter = StartedFilter();
    Feed(filter, raw);
    Feed(filter, raw);
    // (highPass + raw) - previousRaw, in that order, then the factor.
    ExpectSameBits(filter.highPass, {1.3254000000000001, -1.7671999999999999, 7.9524},
                   "highPass after 2");
    ExpectSameBits(filter.gravity, {0.7346938775510203, -0.9795918367346939, 4.408163265306122},
                   "gravity after 2");

    Vec3 previousHighPass = filter.highPass;
    double previousError = std::fabs(raw.z - filter.gravity.z);
    for (int sample = 3; sample <= 120; ++sample) {
        Feed(filter, raw);
        EXPECT_NEAR(filter.highPass.x / previousHighPass.x, 0.94, 1e-9) << sample;
        EXPECT_NEAR(filter.highPass.z / previousHighPass.z, 0.94, 1e-9) << sample;
        const double error = std::fabs(raw.z - filter.gravity.z);
        EXPECT_LE(error, previousError) << sample;
        previousHighPass = filter.highPass;
        previousError = error;
    }
    // gravity + factor * (raw - gravity) settles one step below the input on every axis.
    ExpectSameBits(filter.gravity, {1.4999999999999998, -1.9999999999999998, 8.999999999999998},
                   "gravity after 120");
    ExpectSameBits(filter.highPass,
                   {0.0008941979935087163, -0.0011922639913445375, 0.00536518796105355},
                   "highPass after 120");
}

}  // namespace
