#include "support/loaded_module.h"

#include "support/test_paths.h"

namespace testing_support {

std::wstring ModulePath() {
#if defined(_WIN32)
    return BinPath(L"bowpad.dll");
#else
    return BinPath(L"libbowpad.so");
#endif
}

LoadedModule::LoadedModule() {
    if (!library_.Load(ModulePath(), error_))
        return;
    const bowpad::loader::ModuleExports& exports = library_.Exports();
    loaded_ = exports.onAccelerometer != nullptr && exports.onKeyMap != nullptr &&
              exports.onTouch != nullptr && exports.onEvent != nullptr;
    if (!loaded_)
        error_ = "the module lacks an input export";
}

LoadedModule::~LoadedModule() {
    // A host stops the module before it unloads it; a stop without a start does nothing.
    if (library_.Exports().exit != nullptr)
        library_.Exports().exit();
}

}  // namespace testing_support
