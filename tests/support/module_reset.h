// The module-wide input state put back between cases: a test or a fuzz input that drives the
// module's code in this process must not find what an earlier one left there.
#pragma once

#include "module/module_state.h"

namespace testing_support {

// Throws away whatever earlier cases left in the module-wide queues.
inline void EmptyQueues() {
    bowpad::ModuleState& m = bowpad::gModule;
    bowpad::MotionSample motion;
    while (m.motionQueue.Pop(motion)) {
    }
    bowpad::KeyRecord key;
    while (m.keyQueue.Pop(key)) {
    }
    bowpad::DeviceEvent event;
    while (m.deviceEventQueue.Pop(event)) {
    }
    bowpad::TouchRecord touch;
    while (m.touchQueue.Pop(touch)) {
    }
}

// The input state as the library is loaded, with the filter's factor that start-up sets: empty
// queues, a fresh filter and shake detector, no touch, no device.
inline void ResetInputState() {
    bowpad::ModuleState& m = bowpad::gModule;
    EmptyQueues();
    m.motionFilter = bowpad::MotionFilter();
    m.motionFilter.SetLowPassFactor(bowpad::kLowPassRateHz, bowpad::kLowPassCutoffHz);
    m.shakeDetector = bowpad::ShakeDetector(bowpad::kShakeQuietBand, bowpad::kShakeStrokeThreshold,
                                            bowpad::kShakeQuietLimit);
    m.touchState = bowpad::TouchState();
    m.deviceConnected.store(0);
}

// Keeps the touch state that outlives Mod_Exit aside while a case runs. Reset() puts the input
// state back to its state after load; Restore() empties the queues again and brings the touch
// state back.
class SavedInputState {
  public:
    void Reset() {
        savedTouch_ = bowpad::gModule.touchState;
        ResetInputState();
    }
    void Restore() {
        EmptyQueues();
        bowpad::gModule.touchState = savedTouch_;
        bowpad::gModule.deviceConnected.store(0);
    }

  private:
    bowpad::TouchState savedTouch_;
};

}  // namespace testing_support
