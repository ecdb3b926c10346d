#include "module/startup.h"

#include <cstring>

#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "module/settings.h"
#include "module/wide_text.h"
#include "platform/event.h"

namespace bowpad {
namespace {

constexpr int kNullHost = 3;
constexpr size_t kLibraryPathChars = 300;
constexpr const wchar_t* kLibraryFileName = L"/FifoInt.dll";

void RegisterWithHost(HostInterface& host) {
    CallbackTable table;
    std::memset(&table, 0, sizeof table);
    table.major = 3;
    table.minor = 0;
    table.onAccelerometer = Mod_OnAcclermeter;
    table.onKeyMap = Mod_OnKeyMap;
    table.onTouch = Mod_OnTouch;
    table.onEvent = Mod_OnEvent;
    host.RegisterCallbacks(&table);
}

void CreateEvents(ModuleState& state) {
    state.motionQueueEvent = platform::CreateAutoResetEvent();
    state.keyQueueEvent = platform::CreateAutoResetEvent();
    state.deviceEventQueueEvent = platform::CreateAutoResetEvent();
    state.touchQueueEvent = platform::CreateAutoResetEvent();
    state.exitEvent = platform::CreateAutoResetEvent();
}

void CloseEvents(ModuleState& state) {
    for (platform::Handle* event :
         {&state.motionQueueEvent, &state.keyQueueEvent, &state.deviceEventQueueEvent,
          &state.touchQueueEvent, &state.exitEvent}) {
        platform::CloseEvent(*event);
        *event = nullptr;
    }
}

void OpenChannel(ModuleState& state) {
    wchar_t path[kLibraryPathChars];
    bool fits = !state.dataDirectoryTooLong &&
                BuildLibraryPath(state.dataDirectory, path, kLibraryPathChars);
    state.channelStatusEvent = nullptr;
    state.channelReadEvent = nullptr;
    state.gameChannel = new GameChannel(fits ? path : nullptr, state.fifoServerName,
                                        &state.channelStatusEvent, &state.channelReadEvent);
}

void FillWaitHandles(ModuleState& state) {
    state.waitHandles[kSlotMotion] = state.motionQueueEvent;
    state.waitHandles[kSlotKey] = state.keyQueueEvent;
    state.waitHandles[kSlotDeviceEvent] = state.deviceEventQueueEvent;
    state.waitHandles[kSlotTouch] = state.touchQueueEvent;
    state.waitHandles[kSlotChannelStatus] = state.channelStatusEvent;
    state.waitHandles[kSlotChannelRead] = state.channelReadEvent;
    state.waitHandles[kSlotExit] = state.exitEvent;
}

}  // namespace

bool BuildLibraryPath(const wchar_t* dataDirectory, wchar_t* path, size_t capacity) {
    if (!CopyWide(path, capacity, dataDirectory))
        return false;
    return AppendWideWhole(path, capacity, kLibraryFileName);
}

int StartModule(HostInterface* host) {
    if (host == nullptr)
        return kNullHost;
    ModuleState& state = gModule;
    // Already running: a second start would orphan the worker and the channel.
    if (state.controller != nullptr || state.gameChannel != nullptr)
        return 0;

    state.hostInterface = host;
    RegisterWithHost(*host);
    CreateEvents(state);
    ReadSettings(*host, state);
    OpenChannel(state);
    FillWaitHandles(state);
    state.motionFilter.SetLowPassFactor(kLowPassRateHz, kLowPassCutoffHz);
    state.controller = new GestureController();
    return 0;
}

void StopModule() {
    ModuleState& state = gModule;
    delete state.controller;
    state.controller = nullptr;
    CloseEvents(state);
    delete state.gameChannel;
    state.gameChannel = nullptr;
    state.channelStatusEvent = nullptr;
    state.channelReadEvent = nullptr;
    for (platform::Handle& handle : state.waitHandles)
        handle = nullptr;
    state.hostInterface = nullptr;
}

}  // namespace bowpad
