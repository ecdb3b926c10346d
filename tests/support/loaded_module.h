// The real module, loaded from the bin directory the way a host loads it, with every export bound
// by name, input callbacks included.
#pragma once

#include <string>

#include "loader/module_library.h"

namespace testing_support {

class LoadedModule {
  public:
    LoadedModule();   // loads the module; Loaded() tells whether it was found whole
    ~LoadedModule();  // stops the module (Mod_Exit), then unloads it
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }
    // The exports: module->init(&host), module->onTouch(0, &touch).
    const bowpad::loader::ModuleExports* operator->() const { return &library_.Exports(); }

  private:
    bowpad::loader::ModuleLibrary library_;
    bool loaded_ = false;
    std::string error_;
};

// The module's file in the bin directory.
std::wstring ModulePath();

}  // namespace testing_support
