// Shaking in the Shake scene: each reported positive stroke becomes a level 1 to 3.
#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"

namespace bowpad {
namespace {

constexpr double kLevel2Peak = 1.4;
constexpr double kLevel3Peak = 2.1;

int32_t ShakeLevel(double peak) {
    if (peak < kLevel2Peak)
        return 1;
    if (peak < kLevel3Peak)
        return 2;
    return 3;
}

}  // namespace

void GestureController::HandleShakeMotion(const MotionSample& sample) {
    ShakeResult result = gModule.shakeDetector.Step(sample.highPass.x);
    if (!result.strokeDone || result.direction != Positive)
        return;
    MotionChannel().ReportShake(ShakeLevel(result.peak));
}

}  // namespace bowpad
