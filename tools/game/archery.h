// The game's side of archery as the simulator plays it: the scene it is in, the last aim, the
// score, and its answer to each command of the module.
#pragma once

#include <string>
#include <vector>

#include "input/scene.h"

namespace game {

// The module's scenes, by the names it reads.
using Scene = bowpad::Scene;

// What one message from the module led to.
struct Turn {
    std::string note;                   // what the game did, for its log line
    std::vector<std::wstring> replies;  // sent back, in this order
};

class Archery {
  public:
    // rounds: shots to play, 0 for no end; shakes: shakes counted in a Shake round after the
    // last shot, 0 for none.
    Archery(int rounds, int shakes) : rounds_(rounds), shakes_(shakes) {}

    // Asked as soon as the module is there.
    static std::vector<std::wstring> Greeting() {
        return {L"DeviceType", L"DeviceStat", L"UserInfo"};
    }

    Turn Handle(const std::wstring& message);
    // A message the game sent of its own (a script's): a scene it announces becomes its scene.
    void Sent(const std::wstring& message);

    Scene CurrentScene() const { return scene_; }
    bool Over() const { return over_; }
    std::string ScoreLine() const;

  private:
    Turn Shoot();
    Turn CountShake(int level);
    Turn MoveTo(Scene scene, const std::string& note);

    int rounds_;
    int shakes_;
    Scene scene_ = Scene::Ready;
    bool aimed_ = false;
    int aimX_ = 0;
    int aimY_ = 0;
    int shots_ = 0;
    int hits_ = 0;
    int points_ = 0;
    int shakesCounted_ = 0;
    int shakeLevels_ = 0;
    bool over_ = false;
};

// The message as the log shows it: the password of a user-information reply is masked.
std::wstring Displayed(const std::wstring& message);

}  // namespace game
