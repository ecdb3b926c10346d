// The phone's browser as the session's input: listening before the module starts, served once it
// has, with the game's scenes passed on to the page. In a build without the phone it starts never.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/console.h"
#include "host/host_object.h"
#include "host/options.h"

namespace bowpad::host {

// The phone's options against their own rules, before anything is opened (phone/phone_source.h);
// false with the reason. Always true in a build without the phone, which never starts it.
bool PhoneOptionsUsable(const phone::PhoneOptions& options, std::string& error);

class PhoneInput {
  public:
    PhoneInput();
    ~PhoneInput();
    PhoneInput(const PhoneInput&) = delete;
    PhoneInput& operator=(const PhoneInput&) = delete;

    // Listens and prints the page's address; false with the reason. The phone's input goes to
    // host's callbacks (and to record, if any), host's vibrations to the phone; whether the game
    // is on the channel of the FifoInt.dll in dataDir, to the page and the console.
    // With a screen, the address, the phone's and the game's state are drawn on it.
    bool Start(const HostOptions& options, const std::string& dataDir, ReferenceHost& host,
               Console& console, std::FILE* record, PlayerScreen* screen, std::string& error);
    bool Started() const;
    // A line the module printed: the scenes the game sets go to the page. Any thread; lines
    // before Start are dropped.
    void OnModuleLine(const std::string& line);
    // Serves on a thread of its own while this one waits for the session's end, which the page
    // is told before its socket closes; the inputs delivered.
    int Serve(SessionEnd& end);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string closeGameLine_;  // the game's "CloseGame" as the module prints it; empty: ends
};

}  // namespace bowpad::host
