#include "phone/server/paired_phone.h"

#include <utility>
#include <variant>

#include "bowpad/module_api.h"
#include "phone/page/page_protocol.h"

namespace bowpad::phone {

bool PairedPhone::Claim(const std::shared_ptr<Link>& link) {
    if (link_ || silenced_)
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
    sink_.OnEvent(kEventDisconnect, 0);
    if (left_)
        left_();
}

void PairedPhone::Deliver(std::string_view message, Link& from, size_t& ignored) {
    if (silenced_)
        return;
    // One overload for each kind of message: a new kind does not compile until it is handled.
    struct Handler {
        PairedPhone& phone;
        Link& from;
        size_t& ignored;
        void operator()(const Accel& accel) const {
            phone.sink_.OnAccel(accel.x, accel.y, accel.z);
        }
        void operator()(const PhoneTouch& touch) const { phone.sink_.OnTouch(touch); }
        void operator()(const Key& key) const {
            phone.sink_.OnKey(static_cast<uint16_t>(key.code), static_cast<uint16_t>(key.state));
        }
        void operator()(const Alive&) const {}  // its arrival alone keeps the link
        void operator()(const Ping& ping) const { from.Send(Outgoing::kPong, PongMessage(ping)); }
        void operator()(const Malformed& malformed) const {
            // Once per link: a faulty page would fill the screen.
            if (ignored++ == 0)
                phone.log_("ignoring messages the host cannot read (first: " + malformed.why + ")");
        }
    };
    std::visit(Handler{*this, from, ignored}, ParsePageMessage(message));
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

void PairedPhone::Shake(int level) {
    if (link_)
        link_->Send(Outgoing::kShake, ShakeMessage(level));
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

void PairedPhone::Silence() {
    silenced_ = true;
    Stop();
}

}  // namespace bowpad::phone
