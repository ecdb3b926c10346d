#include "input/gesture_controller.h"

#include "module/module_state.h"
#include "platform/event.h"
#include "platform/sleep.h"
#include "platform/thread.h"

namespace bowpad {
namespace {

// A wait that keeps failing must not spin the CPU.
constexpr unsigned kFailedWaitPauseMs = 10;

// The handles of the wait slots that exist, with the slot each one stands for. Without an open
// channel its two handles are null; the other slots keep their meaning.
struct WaitSet {
    platform::Handle handles[kWaitSlotCount];
    int slots[kWaitSlotCount];
    int count = 0;
};

WaitSet CollectWaitHandles(const platform::Handle (&waitHandles)[kWaitSlotCount]) {
    WaitSet set;
    for (int slot = 0; slot < kWaitSlotCount; ++slot) {
        if (waitHandles[slot] == nullptr)
            continue;
        set.handles[set.count] = waitHandles[slot];
        set.slots[set.count] = slot;
        ++set.count;
    }
    return set;
}

}  // namespace

GestureController::GestureController(Worker worker) {
    // Cleared before the worker starts: input queued during start-up may reach a touch handler
    // at once, and the touch state belongs to the worker from then on.
    gModule.touchState.fingerDown = false;
    if (worker == Worker::Start)
        workerThread = platform::StartThread(&WorkerMain, this);
}

GestureController::~GestureController() {
    if (workerThread == nullptr)
        return;
    platform::SignalEvent(gModule.exitEvent);
    platform::JoinThread(workerThread);
    workerThread = nullptr;
}

unsigned GestureController::WorkerMain(void* argument) {
    auto* controller = static_cast<GestureController*>(argument);
    const WaitSet set = CollectWaitHandles(gModule.waitHandles);
    // Without an exit event nothing could ever end the worker; do not start waiting.
    if (gModule.exitEvent == nullptr)
        return 0;
    for (;;) {
        int index = platform::WaitForAny(set.handles, set.count);
        if (index < 0) {
            platform::SleepMilliseconds(kFailedWaitPauseMs);
            continue;
        }
        switch (set.slots[index]) {
            case kSlotMotion:
                controller->DrainMotionQueue();
                break;
            case kSlotKey:
                controller->DrainKeyQueue();
                break;
            case kSlotDeviceEvent:
                controller->HandleDeviceEvent();
                break;
            case kSlotTouch:
                controller->DrainTouchQueue();
                break;
            case kSlotChannelStatus:
                controller->PollChannelStatus();
                break;
            case kSlotChannelRead:
                controller->DispatchGameMessage();
                break;
            case kSlotExit:
                return 0;
        }
    }
}

void GestureController::ResetSceneState(Scene entering) {
    aimCounter = kAimCounterReset;
    arrowFetched = false;
    // A bow raised in the Ready scene stays raised when the game moves on to Lift, and only then.
    if (!(scene == Scene::Ready && entering == Scene::Lift))
        bowLifted = false;
}

GameChannel& GestureController::MotionChannel() const {
    return *gModule.gameChannel;
}

int GestureController::DrainMotionQueue() {
    MotionSample sample;
    // The motion gestures' one guarantee: they run only with a channel.
    if (gModule.gameChannel == nullptr)
        return 0;
    while (gModule.motionQueue.Pop(sample)) {
        switch (scene) {
            case Scene::Ready:
            case Scene::Lift:
                HandleLiftMotion(sample);
                break;
            case Scene::Target:
                ReportAim(sample);
                break;
            case Scene::Shake:
                HandleShakeMotion(sample);
                break;
            default:
                history.Reset();
                break;
        }
    }
    return 0;
}

}  // namespace bowpad
