#include "phone/server/paired_phone.h"

#include <utility>
#include <variant>

#include "phone/page/page_protocol.h"

namespace bowpad::phone {

bool PairedPhone::Claim(const std::shared_ptr<Link>& link) {
    if (link_)
        return false;
    link_ = link;
    if (!gamePresent_)
        link_->Send(Outgoing::kGame, GameMessage(false));
    if (!scene_.empty())
        link_->Send(Outgoing::kScene,
                    SceneMessage(scene_));  // the page shows what the game expects at once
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
    if (link_)
        link_->Send(Outgoing::kScene, SceneMessage(name));
}

void PairedPhone::ShowGame(bool present) {
    if (present == gamePresent_)
        return;
    gamePresent_ = present;
    if (link_)
        link_->Send(Outgoing::kGame, GameMessage(present));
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

}  // namespace bowpad::phone
