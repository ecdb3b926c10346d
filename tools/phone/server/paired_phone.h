// The one phone that is paired now: who it is, what the game's scene is, and where its input
// goes. A link claims the place when its socket opens and gives it back when it goes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "phone/page/page_protocol.h"
#include "phone/phone_source.h"
#include "phone/server/link.h"

namespace bowpad::phone {

class PairedPhone {
  public:
    PairedPhone(InputSink& sink, const LogLine& log) : sink_(sink), log_(log) {}

    // False when another phone holds the place. A phone that gets it is told at once whether the
    // game is there (once the host watches it) and the scene of the game that is.
    bool Claim(const std::shared_ptr<Link>& link);
    // The link went, for the reason why: the module hears of a disconnect, unless the host is
    // stopping, which is no phone going away.
    void Release(Link* link, const std::string& why);
    // One message from the link, to the sink or answered; one the host cannot read is counted in
    // ignored, and the first is told.
    void Deliver(std::string_view message, Link& from, size_t& ignored);

    bool Connected() const { return link_ != nullptr; }
    // The scene of the game, which is there: a game set it.
    void ShowScene(const std::string& name);
    // Whether the game is there; a game that goes takes its scene along. A round closed by the
    // game (over) stays the page's word until the next game comes.
    void ShowGame(bool present);
    void ShowGameOver();
    void Vibrate();
    void Shake(int level);  // the module told the game of a shake
    // The host is stopping: the link is closed without a disconnect event.
    void Stop();
    // The server goes: as Stop, and from now on no phone is claimed and nothing reaches the sink.
    void Silence();
    // The phone is let go (forgotten): its link closes, and it goes as a phone goes.
    void LetGo() {
        if (link_)
            link_->Close();
    }
    // Runs after a phone has gone (not when the host stops).
    void OnLeft(std::function<void()> left) { left_ = std::move(left); }
    // Runs when a phone has taken the place.
    void OnJoined(std::function<void()> joined) { joined_ = std::move(joined); }
    // The session ends: the page is told why, then the link closes; gone runs once it has (not
    // at all without a link: the result is false then).
    bool End(const std::string& why, std::function<void()> gone);

  private:
    InputSink& sink_;
    const LogLine& log_;
    void SendGame();

    std::string scene_;           // the game's last scene, empty before the first
    std::shared_ptr<Link> link_;  // at most one
    bool stopping_ = false;
    bool silenced_ = false;
    // Nothing until the host says: a host that cannot watch the game passes its scenes on.
    std::optional<GamePresence> game_;
    std::function<void()> gone_;  // after End, once the link has closed
    std::function<void()> left_;
    std::function<void()> joined_;
};

}  // namespace bowpad::phone
