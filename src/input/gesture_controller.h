// The controller: owns the worker thread and the per-scene gesture state. Every handler runs on
// the worker thread, one at a time.
#pragma once

#include <cstdint>

#include "input/records.h"
#include "input/scene.h"
#include "motion/motion_history.h"
#include "platform/handle.h"

namespace bowpad {

class GameChannel;

class GestureController {
  public:
    enum class Worker { Start, None };  // None: handlers are called directly (tests, fuzzing)

    explicit GestureController(Worker worker = Worker::Start);
    // Signals the exit event and waits for the worker to end.
    ~GestureController();
    GestureController(const GestureController&) = delete;
    GestureController& operator=(const GestureController&) = delete;

    bool HasWorker() const { return workerThread != nullptr; }

    // Clears the gesture state for the scene being entered; scene still holds the one being left.
    void ResetSceneState(Scene entering);

    // The handlers of the worker's wait slots.
    int DrainMotionQueue();      // slot 0
    int DrainKeyQueue();         // slot 1
    void HandleDeviceEvent();    // slot 2: one event per wake-up
    int DrainTouchQueue();       // slot 3
    void PollChannelStatus();    // slot 4
    void DispatchGameMessage();  // slot 5

    // Motion gestures, by scene. DrainMotionQueue is their one caller, and it runs them only
    // while the game channel exists (without it the samples wait in the queue), so they send on
    // MotionChannel() without a check. Handlers of the other slots run without a channel too and
    // check it where they send.
    void HandleLiftMotion(const MotionSample& sample);  // Ready, Lift
    void ReportAim(const MotionSample& sample);         // Target
    void AimLinear(const MotionSample& sample);
    void AimDiagonal(const MotionSample& sample);
    void HandleShakeMotion(const MotionSample& sample);  // Shake

    platform::Handle workerThread = nullptr;
    Scene scene = Scene::Ready;
    MotionHistory history{kHistoryCapacity};
    bool arrowFetched = false;
    bool bowLifted = false;
    int32_t aimCounter = kAimCounterReset;

    static constexpr int32_t kHistoryCapacity = 200;
    static constexpr int32_t kAimCounterReset = 100;

  private:
    static unsigned WorkerMain(void* controller);
    GameChannel& MotionChannel() const;
    // True for an up record, which ends the drain.
    [[nodiscard]] bool HandleMenuTouch(const TouchRecord& touch);
    void HandleLiftTouch(const TouchRecord& touch);
    void HandleDefenceTouch(const TouchRecord& touch);
};

// Spreads a point of the first quadrant away from the axes (a, b >= 0), step by step.
void DiagonalSpread(double& a, double& b);

}  // namespace bowpad
