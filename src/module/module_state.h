// The module-wide state: everything that lives from load to unload, in one place.
#pragma once

#include <atomic>
#include <cstdint>

#include "bowpad/module_api.h"
#include "input/queues.h"
#include "motion/motion_filter.h"
#include "motion/shake_detector.h"
#include "platform/handle.h"
#include "touch/mouse_output.h"
#include "touch/touch_state.h"

namespace bowpad {

class GameChannel;
class GestureController;

// Wait slots of the worker, lowest first.
enum WaitSlot : int {
    kSlotMotion = 0,
    kSlotKey = 1,
    kSlotDeviceEvent = 2,
    kSlotTouch = 3,
    kSlotChannelStatus = 4,
    kSlotChannelRead = 5,
    kSlotExit = 6,
    kWaitSlotCount = 7,
};

constexpr int kDataDirectoryChars = 300;
constexpr int kUserNameChars = 100;
constexpr int kUserPasswordChars = 100;
constexpr int kGameIdChars = 10;
constexpr int kMacAddressChars = 50;
constexpr int kUserParamChars = 300;
constexpr int kServerNameChars = 300;

struct ModuleState {
    HostInterface* hostInterface = nullptr;

    wchar_t dataDirectory[kDataDirectoryChars] = {};
    bool dataDirectoryTooLong = false;  // the host's directory did not fit: load no library
    wchar_t userName[kUserNameChars] = {};
    wchar_t userPassword[kUserPasswordChars] = {};
    wchar_t gameId[kGameIdChars] = {};
    wchar_t macAddress[kMacAddressChars] = {};
    wchar_t userParam[kUserParamChars] = {};

    // Settings, read at every start-up.
    wchar_t fifoServerName[kServerNameChars] = {};
    int32_t gridSizeX = 60;
    int32_t gridSizeY = 60;
    int32_t angleTransformType = 1;
    int32_t reduceRate = 5;

    platform::Handle motionQueueEvent = nullptr;
    platform::Handle keyQueueEvent = nullptr;
    platform::Handle deviceEventQueueEvent = nullptr;
    platform::Handle touchQueueEvent = nullptr;
    platform::Handle exitEvent = nullptr;
    platform::Handle channelStatusEvent = nullptr;  // owned by the FIFO library
    platform::Handle channelReadEvent = nullptr;    // owned by the FIFO library
    platform::Handle waitHandles[kWaitSlotCount] = {};

    GameChannel* gameChannel = nullptr;
    GestureController* controller = nullptr;

    // 1 once phone input has arrived and no disconnect has been reported since. Host threads set
    // it, the worker clears and reads it; every access is one atomic 32-bit load or store.
    std::atomic<int32_t> deviceConnected{0};

    MotionQueue motionQueue{kInputQueueCapacity};
    KeyQueue keyQueue{kInputQueueCapacity};
    DeviceEventQueue deviceEventQueue{kInputQueueCapacity};
    TouchQueue touchQueue{kInputQueueCapacity};
    MotionFilter motionFilter;
    ShakeDetector shakeDetector{kShakeQuietBand, kShakeStrokeThreshold, kShakeQuietLimit};
    TouchState touchState;
    MouseOutput mouse;
};

// The one instance, constructed when the module is loaded.
extern ModuleState gModule;

}  // namespace bowpad
