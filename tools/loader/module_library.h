// The controller module, loaded at run time, and the exports that a host calls by name.
#pragma once

#include <string>

#include "bowpad/module_api.h"
#include "platform/handle.h"

namespace bowpad::loader {

// The module's file name on this platform.
#if defined(_WIN32)
constexpr const char* kModuleFileName = "bowpad.dll";
#else
constexpr const char* kModuleFileName = "libbowpad.so";
#endif

struct ModuleExports {
    GetVersionFn getVersion = nullptr;
    SetDataInfoFn setDataInfo = nullptr;
    SetUserInfoFn setUserInfo = nullptr;
    InitFn init = nullptr;
    ExitFn exit = nullptr;
    // A host is handed the input callbacks at start-up; these exports are for callers that
    // deliver input directly, and stay null when the module lacks them.
    AccelerometerCallback onAccelerometer = nullptr;
    KeyMapCallback onKeyMap = nullptr;
    TouchCallback onTouch = nullptr;
    EventCallback onEvent = nullptr;
};

class ModuleLibrary {
  public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads the library, binds the exports and checks the interface version. On
    // failure error is one line saying what is wrong, and the library is not kept.
    bool Load(const std::wstring& path, std::string& error);
    const ModuleExports& Exports() const { return exports_; }

  private:
    platform::Handle library_ = nullptr;
    ModuleExports exports_;
};

}  // namespace bowpad::loader
