// Mapped keys and events about the phone itself.
#include "bowpad/module_api.h"
#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"

namespace bowpad {
int GestureController::DrainKeyQueue() {
    KeyRecord key;
    GameChannel* channel = gModule.gameChannel;
    if (channel == nullptr)
        return 0;
    while (gModule.keyQueue.Pop(key)) {
        if (scene != Scene::Lift && scene != Scene::Target)
            arrowFetched = false;
        if (key.key == kBackKey && key.state != 0)
            channel->SendEsc();
    }
    return 0;
}

void GestureController::HandleDeviceEvent() {
    DeviceEvent event;
    GameChannel* channel = gModule.gameChannel;
    if (!gModule.deviceEventQueue.Pop(event))
        return;
    if (event.type == kEventReset) {
        if (event.value <= kResetValueLimit)
            ResetSceneState(Scene::NoAct);
        return;
    }
    if (event.type == kEventDisconnect) {
        gModule.deviceConnected.store(0);
        if (channel != nullptr)
            channel->SendDeviceStatus(0);
        ResetSceneState(Scene::NoAct);
    }
}

}  // namespace bowpad
