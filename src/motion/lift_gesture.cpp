// Raising and lowering the bow (Ready scene) and fetching an arrow by motion (Lift scene).
#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"

namespace bowpad {
namespace {

constexpr int32_t kScanWindow = 10;
constexpr double kReadyAngleYLimitDeg = 100.0;
constexpr double kLiftAngleYLimitDeg = 90.0;
constexpr double kAngleZLimitDeg = 90.0;
constexpr int32_t kRaisedSamplesToLift = 2;

// Strict comparisons: a NaN angle never counts as raised.
bool RaisedForReady(const MotionSample& s) {
    return s.angles.y < kReadyAngleYLimitDeg && s.angles.z < kAngleZLimitDeg;
}
bool RaisedForLift(const MotionSample& s) {
    return s.angles.y < kLiftAngleYLimitDeg && s.angles.z < kAngleZLimitDeg;
}

}  // namespace

void GestureController::HandleLiftMotion(const MotionSample& sample) {
    GameChannel& channel = MotionChannel();
    history.Add(sample);
    if (scene == Scene::Lift) {
        if (RaisedForLift(sample)) {
            if (gModule.touchState.fingerDown && !arrowFetched && bowLifted) {
                channel.SendFetchArrow();
                arrowFetched = true;
            }
        } else if (bowLifted && !arrowFetched) {
            channel.SendCancelLaydown();
            bowLifted = false;
        }
        return;
    }

    int32_t ages = history.Count();
    if (ages > kScanWindow)
        ages = kScanWindow;
    int32_t raised = 0;
    MotionSample older;
    for (int32_t age = 0; age < ages; ++age) {
        if (RaisedForReady(history.GetByAge(older, age))) {
            if (bowLifted)
                continue;
            if (++raised == kRaisedSamplesToLift) {
                channel.SendLift();
                bowLifted = true;
                return;
            }
        } else if (age == 0) {
            // Lowering needs one sample, and only the newest one decides.
            if (bowLifted) {
                channel.SendCancelLaydown();
                bowLifted = false;
            }
            return;
        }
    }
}

}  // namespace bowpad
