// Aiming in the Target scene: the phone's tilt as a point on the game's grid.
#include <cmath>
#include <cstdint>

#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"

namespace bowpad {
namespace {

constexpr double kLevelDeg = 90.0;
constexpr double kLinearClampDeg = 45.0;
constexpr double kLinearDivisor = 90.0;
constexpr double kDiagonalDivisor = 180.0;
constexpr double kScale = 1000.0;

double Clamp(double value, double limit) {
    if (value > limit)
        return limit;
    if (value < -limit)
        return -limit;
    return value;
}

// Truncation toward zero; a product beyond the 32-bit range saturates instead of being undefined.
int32_t TruncateSaturating(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t Scale(double deviation, double divisor, int32_t gridSize) {
    return TruncateSaturating(deviation / divisor * kScale * (static_cast<double>(gridSize) + 1.0));
}

}  // namespace

void DiagonalSpread(double& a, double& b) {
    double d = b - a;
    if (b <= a) {
        a = 2.0 * (a + d) - d;
        b = a + d;
    } else {
        b = 2.0 * (b - d) + d;
        a = b - d;
    }
}

void GestureController::ReportAim(const MotionSample& sample) {
    if (aimCounter < gModule.reduceRate) {
        aimCounter += 1;
        return;
    }
    if (gModule.angleTransformType == 1) {
        AimLinear(sample);
    } else {
        AimDiagonal(sample);
    }
    aimCounter = 0;
}

void GestureController::AimLinear(const MotionSample& sample) {
    double h = Clamp(kLevelDeg - sample.angles.x, kLinearClampDeg);
    double v = Clamp(sample.angles.y - kLevelDeg, kLinearClampDeg);
    MotionChannel().SendAngle(Scale(h, kLinearDivisor, gModule.gridSizeX),
                              Scale(v, kLinearDivisor, gModule.gridSizeY));
}

void GestureController::AimDiagonal(const MotionSample& sample) {
    double h = kLevelDeg - sample.angles.x;
    double v = sample.angles.y - kLevelDeg;
    // Fold into the first quadrant (zero counts as non-negative), spread, unfold.
    const bool flipH = h < 0.0;
    const bool flipV = v < 0.0;
    if (flipH)
        h = -h;
    if (flipV)
        v = -v;
    DiagonalSpread(h, v);
    if (flipH)
        h = -h;
    if (flipV)
        v = -v;
    MotionChannel().SendAngle(Scale(h, kDiagonalDivisor, gModule.gridSizeX),
                              Scale(v, kDiagonalDivisor, gModule.gridSizeY));
}

}  // namespace bowpad
