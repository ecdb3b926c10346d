#include "phone/server/paired_phone.h"

#include <utility>
#include <variant>

#include "phone/page/page_protocol.h"

namespace bowpad::phone {

bool PairedPhone::Claim(const std::shared_ptr<Link>& link) {
    if (link_)
        return false;
    link_ = link;
    if (game_)
        SendGame();  // the truth now, not what a page shown before a restart still says
    if (!scene_.empty() && game_.value_or(GamePresence::kHere) == GamePresence::kHere)
        link_->Send(Outgoing::kScene,
                    SceneMessage(scene_));  // the page shows what the game expects at once
    if (joined_)
        joined_();
    return true;
}

void PairedPhone::Release(Link* link, const std::string& why) {
    if (link_.get() != link)
        return;
    if (stopping_) {
        if (auto gone = std::exchange(gone_, nullptr))
            gone();
        return;
    }
    link_.reset();
    log_("phone gone (" + why + ")");
    sink_.OnEvent(kDisconnectEvent, 0);
    if (left_)
        left_();
}

void PairedPhone::Deliver(std::string_view message, Link& from, size_t& ignored) {
    PageMessage parsed = ParsePageMessage(message);
    if (auto* accel = std::get_if<Accel>(&parsed)) {
        sink_.OnAccel(accel->x, accel->y, accel->z);
    } else if (auto* touch = std::get_if<PhoneTouch>(&parsed)) {
        sink_.OnTouch(*touch);
    } else if (auto* key = std::get_if<Key>(&parsed)) {
        sink_.OnKey(static_cast<uint16_t>(key->code), static_cast<uint16_t>(key->state));
    } else if (auto* ping = std::get_if<Ping>(&parsed)) {
        from.Send(Outgoing::kPong, PongMessage(*ping));
    } else if (auto* malformed = std::get_if<Malformed>(&parsed); malformed && ignored++ == 0) {
        // Once per link: a faulty page would fill the screen.
        log_("ignoring messages the host cannot read (first: " + malformed->why + ")");
    }
}

void PairedPhone::ShowScene(const std::string& name) {
    scene_ = name;
    // Only a game on the channel sets a scene: the next game may come sooner than a look at the
    // channel sees the last one go.
    if (game_ && game_ != GamePresence::kHere) {
        game_ = GamePresence::kHere;
        SendGame();
    }
    if (link_)
        link_->Send(Outgoing::kScene, SceneMessage(name));
}

void PairedPhone::ShowGame(bool present) {
    if (present ? game_ == GamePresence::kHere : game_ && game_ != GamePresence::kHere)
        return;  // unchanged, or a game that closed its round has now left
    game_ = present ? GamePresence::kHere : GamePresence::kGone;
    if (!present)
        scene_.clear();
    SendGame();
    if (present && link_ && !scene_.empty())
        link_->Send(Outgoing::kScene, SceneMessage(scene_));
}

void PairedPhone::ShowGameOver() {
    game_ = GamePresence::kOver;
    scene_.clear();
    SendGame();
}

void PairedPhone::SendGame() {
    if (link_ && game_)
        link_->Send(Outgoing::kGame, GameMessage(*game_));
}

void PairedPhone::Vibrate() {
    if (link_)
        link_->Send(Outgoing::kVibration, VibrateMessage());
}

bool PairedPhone::End(const std::string& why, std::function<void()> gone) {
    stopping_ = true;
    if (!link_)
        return false;
    gone_ = std::move(gone);
    link_->Send(Outgoing::kEnd, EndMessage(why));
    link_->Finish();
    return true;
}

void PairedPhone::Stop() {
    stopping_ = true;
    if (link_)
        link_->Close();
}

}  // namespace bowpad::phone
