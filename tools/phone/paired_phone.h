// The one phone that is paired now: who it is, what the game's scene is, and where its input
// goes. A link claims the place when its socket opens and gives it back when it goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "phone_source.h"
#include "server_net.h"

namespace bowpad::phone {

class PairedPhone {
  public:
    PairedPhone(InputSink& sink, const LogLine& log) : sink_(sink), log_(log) {}

    // False when another phone holds the place. A phone that gets it is told the scene at once.
    bool Claim(const std::shared_ptr<Link>& link);
    // The link went, for the reason why: the module hears of a disconnect, unless the host is
    // stopping, which is no phone going away.
    void Release(Link* link, const std::string& why);
    // One message from the link, to the sink or answered; a malformed one is told once per link.
    void Deliver(std::string_view message, Link& from, bool& complained);

    bool Connected() const { return link_ != nullptr; }
    void ShowScene(const std::string& name);
    void Vibrate();
    // The host is stopping: the link is closed without a disconnect event.
    void Stop();

  private:
    InputSink& sink_;
    const LogLine& log_;
    std::string scene_;           // the game's last scene, empty before the first
    std::shared_ptr<Link> link_;  // at most one
    bool stopping_ = false;
};

}  // namespace bowpad::phone
