#include "game/archery.h"

#include <cmath>
#include <cwchar>

#include "common/wide_text.h"
#include "gamelink/module_lines.h"

namespace game {
namespace {

using bowpad::NameOfScene;
using bowpad::tools::Narrow;

// A shot scores 10 at the centre of the aiming grid and one point less for every ring further out.
constexpr double kRingWidth = 3000.0;
constexpr int kCentrePoints = 10;

// "Scene:Name", the game's message that sets a scene.
std::wstring SceneMessage(Scene scene) {
    return std::wstring(bowpad::kSceneKeyword) + L':' + NameOfScene(scene);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The tab-separated fields of a user-information reply, after its keyword.
std::vector<std::wstring> UserFields(const std::wstring& message) {
    std::vector<std::wstring> fields(1);
    for (size_t i = std::wcslen(L"UserInfo:"); i < message.size(); ++i) {
        if (message[i] == L'\t') {
            fields.emplace_back();
        } else {
            fields.back() += message[i];
        }
    }
    return fields;
}

}  // namespace

Turn Archery::MoveTo(Scene scene, const std::string& note) {
    const std::wstring from = NameOfScene(scene_);
    scene_ = scene;
    return {note + " (" + Narrow(from) + " -> " + Narrow(NameOfScene(scene)) + ")",
            {SceneMessage(scene)}};
}

Turn Archery::Handle(const std::wstring& message) {
    if (message == L"RequestScene") {
        return {"tells its scene", {SceneMessage(scene_)}};
    }
    if (StartsWith(message, L"DeviceType:"))
        return {"the controller is a " + Narrow(message.substr(11)), {}};
    if (message == L"DevStat:1")
        return {"the phone is connected", {}};
    // The module forgot the raised bow when the phone went: a game lays it down and waits, so
    // that the player lifts it again once the phone is back.
    if (message == L"DevStat:0" && (scene_ == Scene::Lift || scene_ == Scene::Target)) {
        aimed_ = false;
        return MoveTo(Scene::Ready, "the phone is not connected: bow laid down, waiting for it");
    }
    if (message == L"DevStat:0")
        return {"the phone is not connected", {}};
    if (StartsWith(message, L"UserInfo:"))
        return {"the player's details arrived", {}};
    if (message == L"Act:Lift" && scene_ == Scene::Ready)
        return MoveTo(Scene::Lift, "bow lifted");
    if (message == L"Cancel:Laydown" && scene_ == Scene::Lift) {
        return MoveTo(Scene::Ready, "bow laid down");
    }
    if (message == L"Act:FetchArrow" && scene_ == Scene::Lift) {
        aimed_ = false;
        return MoveTo(Scene::Target, "arrow fetched");
    }
    if (message == L"Cancel:DropArrow" && scene_ == Scene::Target) {
        return MoveTo(Scene::Lift, "arrow dropped");
    }
    int x, y;
    if (scene_ == Scene::Target && std::swscanf(message.c_str(), L"Angle:%d:%d", &x, &y) == 2) {
        aimed_ = true;
        aimX_ = x;
        aimY_ = y;
        return {"aiming at (" + std::to_string(x) + ", " + std::to_string(y) + ")", {}};
    }
    if (message == L"Act:Shoot" && scene_ == Scene::Target)
        return Shoot();
    int level;
    if (scene_ == Scene::Shake && std::swscanf(message.c_str(), L"Shake:%d", &level) == 1) {
        return CountShake(level);
    }
    if (message == L"Act:Defense")
        return {"the player defends", {}};
    if (message == L"Act:UserReady" && scene_ == Scene::UserReady) {
        return MoveTo(Scene::Ready, "the player is ready");
    }
    if (message == L"Act:UserReady")
        return {"the player is ready", {}};
    if (message == L"Esc")
        return {"the player asks to leave", {}};
    return {"nothing to do in " + Narrow(NameOfScene(scene_)), {}};
}

Turn Archery::Shoot() {
    ++shots_;
    int points = 0;
    if (aimed_) {
        double distance = std::hypot(static_cast<double>(aimX_), static_cast<double>(aimY_));
        points = kCentrePoints - static_cast<int>(distance / kRingWidth);
        if (points < 0)
            points = 0;
    }
    points_ += points;
    hits_ += points > 0 ? 1 : 0;
    std::string note = points > 0 ? "hit, " + std::to_string(points) + " points"
                                  : std::string(aimed_ ? "missed" : "missed, never aimed");
    note +=
        ", shot " + std::to_string(shots_) + (rounds_ > 0 ? " of " + std::to_string(rounds_) : "");
    Turn turn;
    if (rounds_ > 0 && shots_ >= rounds_) {
        turn = shakes_ > 0 ? MoveTo(Scene::Shake, note + "; now shake")
                           : MoveTo(Scene::Menu, note + "; game over");
        over_ = shakes_ == 0;
    } else {
        turn = MoveTo(Scene::Ready, note);
    }
    if (points > 0)
        turn.replies.insert(turn.replies.begin(), L"Vibration");
    aimed_ = false;
    return turn;
}

Turn Archery::CountShake(int level) {
    ++shakesCounted_;
    shakeLevels_ += level;
    std::string note = "shake of level " + std::to_string(level) + ", " +
                       std::to_string(shakesCounted_) + " of " + std::to_string(shakes_);
    if (shakesCounted_ < shakes_)
        return {note, {}};
    over_ = true;
    return MoveTo(Scene::Menu, note + "; game over");
}

void Archery::Sent(const std::wstring& message) {
    for (const bowpad::SceneName& entry : bowpad::kSceneNames) {
        if (message == SceneMessage(entry.scene))
            scene_ = entry.scene;
    }
}

std::string Archery::ScoreLine() const {
    std::string line = "final score: " + std::to_string(points_ + shakeLevels_) + " points, " +
                       std::to_string(hits_) + " hits in " + std::to_string(shots_) + " shots";
    if (shakes_ > 0) {
        line +=
            ", " + std::to_string(shakesCounted_) + " shakes worth " + std::to_string(shakeLevels_);
    }
    return line;
}

std::wstring Displayed(const std::wstring& message) {
    if (!StartsWith(message, L"UserInfo:"))
        return message;
    std::vector<std::wstring> fields = UserFields(message);
    std::wstring shown = L"UserInfo:";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            shown += L"\\t";
        shown += i == 1 ? L"***" : fields[i];
    }
    return shown;
}

}  // namespace game
