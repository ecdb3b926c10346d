#include "loader/module_library.h"

#include "platform/library.h"
#include "platform/utf8.h"

namespace bowpad::loader {
namespace {

template <typename Fn>
bool Bind(platform::Handle library, const char* name, Fn& target, std::string& missing) {
    target = reinterpret_cast<Fn>(platform::LookupSymbol(library, name));
    if (target == nullptr && missing.empty())
        missing = name;
    return target != nullptr;
}

// The path as the error lines show it.
std::string Shown(const std::wstring& path) {
    std::string utf8(4 * path.size() + 1, '\0');
    utf8.resize(platform::WideToUtf8(path.c_str(), utf8.data(), utf8.size()));
    return utf8;
}

}  // namespace

ModuleLibrary::~ModuleLibrary() {
    platform::CloseLibrary(library_);
}

bool ModuleLibrary::Load(const std::wstring& path, std::string& error) {
    platform::Handle library = platform::OpenLibrary(path.c_str());
    if (library == nullptr) {
        error = "cannot load the module " + Shown(path) + " (not a library for this platform?)";
        return false;
    }
    ModuleExports exports;
    std::string missing;
    Bind(library, "Mod_GetVersion", exports.getVersion, missing);
    Bind(library, "Mod_SetDataInfo", exports.setDataInfo, missing);
    Bind(library, "Mod_SetUserInfo", exports.setUserInfo, missing);
    Bind(library, "Mod_Init_V3", exports.init, missing);
    Bind(library, "Mod_Exit", exports.exit, missing);
    if (!missing.empty()) {
        platform::CloseLibrary(library);
        error = "the module " + Shown(path) + " lacks the export " + missing;
        return false;
    }
    platform::LookupFunction(library, "Mod_OnAcclermeter", exports.onAccelerometer);
    platform::LookupFunction(library, "Mod_OnKeyMap", exports.onKeyMap);
    platform::LookupFunction(library, "Mod_OnTouch", exports.onTouch);
    platform::LookupFunction(library, "Mod_OnEvent", exports.onEvent);
    InterfaceVersion version{0, 0};
    exports.getVersion(&version);
    if (version.major != 3) {
        platform::CloseLibrary(library);
        error = "the module " + Shown(path) + " speaks interface " + std::to_string(version.major) +
                "." + std::to_string(version.minor) + "; this host speaks 3.0";
        return false;
    }
    library_ = library;
    exports_ = exports;
    return true;
}

}  // namespace bowpad::loader
