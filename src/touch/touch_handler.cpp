// Touches by scene: the Menu drives the mouse, the other scenes turn touches into game actions.
#include <cstdlib>

#include "bowpad/module_api.h"
#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"

namespace bowpad {
namespace {

constexpr double kTapTime = 0.15;       // in the unit of the host's time stamps
constexpr int32_t kTapDistance = 16;    // Manhattan, touch units
constexpr int kDragCount = 1;           // more fingers than this drag
constexpr int32_t kSwipeDistance = 80;  // Manhattan, touch units
constexpr unsigned kClickHoldMs = 10;

int32_t Manhattan(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return std::abs(x1 - x2) + std::abs(y1 - y2);
}

void ClickMouse(const MouseOutput& mouse) {
    mouse.leftDown();
    mouse.sleepMilliseconds(kClickHoldMs);
    mouse.leftUp();
}

}  // namespace

int GestureController::DrainTouchQueue() {
    TouchRecord touch;
    GameChannel* channel = gModule.gameChannel;
    while (gModule.touchQueue.Pop(touch)) {
        switch (scene) {
            case Scene::Menu:
                // Records behind an up wait for the next touch to wake the worker.
                if (HandleMenuTouch(touch))
                    return 0;
                break;
            case Scene::Lift:
                HandleLiftTouch(touch);
                break;
            case Scene::Target:
                if (touch.phase == kTouchUp) {
                    if (channel != nullptr)
                        channel->SendShoot();
                    arrowFetched = false;
                    gModule.touchState.fingerDown = false;
                }
                break;
            case Scene::UserReady:
                if (touch.phase == kTouchDown && channel != nullptr)
                    channel->SendUserReady();
                break;
            case Scene::Ready:
            case Scene::NoAct:
            case Scene::Shake:
                HandleDefenceTouch(touch);
                break;
        }
    }
    return 0;
}

bool GestureController::HandleMenuTouch(const TouchRecord& touch) {
    TouchState& state = gModule.touchState;
    const MouseOutput& mouse = gModule.mouse;
    if (touch.phase == kTouchUp) {
        if (state.leftButtonHeld) {
            mouse.leftUp();  // the end of a drag, never a click
        } else if (touch.time - state.downTime < kTapTime &&
                   Manhattan(state.downX, state.downY, touch.x, touch.y) < kTapDistance) {
            ClickMouse(mouse);
        }
        state.lastX = 0;
        state.lastY = 0;
        state.leftButtonHeld = false;
        return true;
    }
    if (touch.phase == kTouchDown) {
        state.downTime = touch.time;
        state.downX = touch.x;
        state.downY = touch.y;
    }
    if (state.lastX == 0 && state.lastY == 0) {
        state.lastX = touch.x;
        state.lastY = touch.y;
    }
    const int32_t dx = touch.x - state.lastX;
    const int32_t dy = touch.y - state.lastY;
    state.lastX = touch.x;
    state.lastY = touch.y;
    // A drag presses the button before the pointer moves.
    if (touch.phase == kTouchMove && touch.count > kDragCount && !state.leftButtonHeld) {
        mouse.leftDown();
        state.leftButtonHeld = true;
    }
    mouse.moveRelative(dx, dy);
    return false;
}

void GestureController::HandleLiftTouch(const TouchRecord& touch) {
    GameChannel* channel = gModule.gameChannel;
    if (touch.phase == kTouchDown && !arrowFetched && bowLifted) {
        if (channel != nullptr)
            channel->SendFetchArrow();
        arrowFetched = true;
    } else if (arrowFetched && bowLifted) {
        // Any further record while the arrow is held drops it, another touch-down included.
        if (channel != nullptr)
            channel->SendCancelDropArrow();
        arrowFetched = false;
    }
}

void GestureController::HandleDefenceTouch(const TouchRecord& touch) {
    GameChannel* channel = gModule.gameChannel;
    TouchState& state = gModule.touchState;
    switch (touch.phase) {
        case kTouchDown:
            state.fingerDown = true;
            state.downX = touch.x;
            state.downY = touch.y;
            break;
        case kTouchMove:
            // Every move of the touch that is still beyond the distance defends again.
            if (Manhattan(touch.x, touch.y, state.downX, state.downY) > kSwipeDistance) {
                state.fingerDown = false;
                if (channel != nullptr)
                    channel->SendDefense();
            }
            break;
        case kTouchUp:
            state.fingerDown = false;
            break;
        default:
            break;
    }
}

}  // namespace bowpad
