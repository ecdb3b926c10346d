// The game's scene, as the module follows it, and the scenes' names in the game's "Scene:NAME".
#pragma once

#include <cstdint>

namespace bowpad {

enum class Scene : int32_t {
    Menu = 0,
    UserReady = 1,
    Ready = 2,
    Lift = 3,
    Target = 4,
    NoAct = 5,
    Shake = 6,
};

struct SceneName {
    Scene scene;
    const wchar_t* name;
};

// Named once for the module, the tools and the phone's page, whose embedding step reads each
// entry below as it stands (the enumerator, then the name as a wide literal of letters and
// digits): keep them so.
// clang-format off
inline constexpr SceneName kSceneNames[] = {
    {Scene::Menu, L"Menu"},
    {Scene::UserReady, L"UserReady"},
    {Scene::Ready, L"Ready"},
    {Scene::Lift, L"Lift"},
    {Scene::Target, L"Target"},
    {Scene::NoAct, L"NoAct"},
    {Scene::Shake, L"Shake"},
};
// clang-format on

// The name of scene; empty for a value outside the enumeration.
constexpr const wchar_t* NameOfScene(Scene scene) {
    for (const SceneName& entry : kSceneNames) {
        if (entry.scene == scene)
            return entry.name;
    }
    return L"";
}

}  // namespace bowpad
