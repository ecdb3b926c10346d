#include "host/phone_input.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "bowpad/module_api.h"
#include "common/files.h"
#include "common/typed_lines.h"
#include "common/wide_text.h"
#include "host/game_presence.h"
#include "host/module_lines.h"
#include "host/replay.h"
#include "phone/page/page_protocol.h"
#include "phone/phone_source.h"
#include "phone/qr_text.h"
#include "phone/trust/pairing.h"

namespace bowpad::host {
namespace {

// The word that forgets the paired phones, in either case, with spaces around it.
bool IsForget(const std::string& typed) {
    const size_t first = typed.find_first_not_of(' ');
    const size_t last = typed.find_last_not_of(' ');
    if (first == std::string::npos || last - first + 1 != 6)
        return false;
    std::string word = typed.substr(first, 6);
    for (char& c : word)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return word == "forget";
}

// The phone's input, delivered as it comes the way a replay delivers a trace's, time-stamped
// from the start of the session to the millisecond.
class PhoneFeed final : public phone::InputSink {
  public:
    PhoneFeed(const CallbackTable& callbacks, ReplaySettings settings, Console& console)
        : callbacks_(callbacks), settings_(settings), console_(console) {}
    void OnAccel(double x, double y, double z) override { Deliver(AccelInput{x, y, z}); }
    void OnTouch(const phone::PhoneTouch& touch) override { Deliver(touch); }
    void OnEvent(uint16_t type, int32_t value) override { Deliver(EventInput{type, value}); }
    void OnKey(uint16_t code, uint16_t state) override { Deliver(KeyInput{code, state}); }
    int delivered = 0;

  private:
    void Deliver(Input input) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        DeliverEntry({std::round(t * 1000) / 1000, std::move(input)}, callbacks_, settings_,
                     console_);
        ++delivered;
    }
    const CallbackTable& callbacks_;
    ReplaySettings settings_;
    Console& console_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

struct PhoneInput::Parts {
    std::optional<PhoneFeed> feed;
    std::optional<phone::PhoneSource> source;
    GamePresence presence;  // after the source, which it tells: stopped first
    PlayerScreen* screen = nullptr;
    std::atomic<phone::PhoneSource*> started{nullptr};  // for the capture's thread
};

bool PhoneOptionsUsable(const phone::PhoneOptions& options, std::string& error) {
    return phone::CheckPhoneOptions(options, error);
}

PhoneInput::PhoneInput() : parts_(std::make_unique<Parts>()) {}
PhoneInput::~PhoneInput() = default;

bool PhoneInput::Start(const HostOptions& options, const std::string& dataDir, ReferenceHost& host,
                       Console& console, std::FILE* record, PlayerScreen* screen,
                       std::string& error) {
    parts_->feed.emplace(host.Callbacks(), ReplaySettings{0, options.verbose, record}, console);
    parts_->screen = screen;
    phone::PhoneOptions phoneOptions = options.phoneOptions;
    if (screen != nullptr) {
        const bool colours = phoneOptions.colourQr;
        phoneOptions.pageWatcher = [screen, colours](const phone::PageView& view) {
            screen->Change([&view, colours](ScreenState& state) {
                if (state.address != view.address) {
                    state.address = view.address;
                    state.qr = phone::QrLines(view.address, colours ? phone::QrColours::kTerminal
                                                                    : phone::QrColours::kPlain);
                }
                state.code = phone::SpokenCode(view.code);
                state.ownAuthority = view.ownAuthority;
                state.loopback = view.loopback;
                state.phoneConnected = view.phoneConnected;
            });
        };
    }
    parts_->source.emplace(phoneOptions, *parts_->feed, [&console](const std::string& line) {
        console.Line(Source::kPhone, line);
    });
    if (!parts_->source->Start(error))
        return false;
    if (screen == nullptr) {
        console.Line(Source::kPhone, "press Enter to show the address and its code again");
        console.Line(Source::kPhone, "type forget, then Enter, to forget every phone that paired");
    }
    host.OnVibrate([source = &*parts_->source] { source->Vibrate(); });
    // The module stays up between games: its channel takes the next game, which it asks for its
    // scene as it did the first.
    if (!options.oneGame) {
        host.OnCloseGame([&console] {
            console.Line(Source::kHost,
                         "the game closed its round; start the game again to play on (Ctrl-C "
                         "ends the host)");
        });
        closeGameLine_ = "ReadFromClient:CloseGame";  // the module prints each message read
    }
    std::wstring channel = host.GetSetting(L"FifoSvrName");
    parts_->presence.Start(
        tools::Widen(tools::JoinPath(dataDir, "FifoInt.dll")),
        channel.empty() ? std::wstring(kDefaultChannelName) : channel,
        [&console, source = &*parts_->source, screen, seen = false](bool present) mutable {
            if (present || seen)
                console.Line(Source::kHost, present ? "the game connected" : "the game left");
            seen = seen || present;
            source->SetGamePresent(present);
            if (screen != nullptr) {
                screen->Change([present](ScreenState& state) {
                    // A round the game closed stays over until the next game comes.
                    if (present)
                        state.game = GameShown::kHere;
                    else if (state.game != GameShown::kOver)
                        state.game =
                            state.game == GameShown::kHere ? GameShown::kGone : GameShown::kWaiting;
                    if (!present)
                        state.scene.clear();
                });
            }
        });
    parts_->started.store(&*parts_->source);
    return true;
}

bool PhoneInput::Started() const {
    return parts_->started.load() != nullptr;
}

void PhoneInput::OnModuleLine(const std::string& line) {
    phone::PhoneSource* source = parts_->started.load();
    if (source == nullptr)
        return;
    // After Serve the source no longer runs: a scene posted to it is dropped with it.
    PlayerScreen* screen = parts_->screen;
    if (std::string scene = SceneOfModuleLine(line); !scene.empty()) {
        source->SetScene(scene);
        if (screen != nullptr) {
            screen->Change([&scene](ScreenState& state) {
                state.game = GameShown::kHere;  // only a game on the channel sets a scene
                state.scene = scene;
            });
        }
    } else if (std::optional<int> shake = ShakeOfModuleLine(line)) {
        source->Shake(*shake);
    } else if (line == closeGameLine_) {
        // Told in the order of the module's lines, after the scene the game set last: the
        // module calls the host's command before its console line about the message is read.
        source->SetGameOver();
        if (screen != nullptr) {
            screen->Change([](ScreenState& state) {
                state.game = GameShown::kOver;
                state.scene.clear();
            });
        }
    }
}

int PhoneInput::Serve(SessionEnd& end) {
    phone::PhoneSource& source = *parts_->source;
    std::thread serving([&source] { source.Run(); });
    // Enter shows the address and its code again, "forget" forgets the phones that paired; the
    // console's input is left alone once the session has ended.
    std::atomic<bool> ended{false};
    std::thread asking([&source, &ended] {
        std::string typed;
        while (!ended.load()) {
            const tools::TypedLine got = tools::WaitForTypedLine(200, typed);
            if (got == tools::TypedLine::kClosed)
                return;
            if (got != tools::TypedLine::kLine)
                continue;
            if (IsForget(typed))
                source.ForgetPhones();
            else
                source.ShowAddress();  // on a screen: drawn anew
            typed.clear();
        }
    });
    end.WaitUntil(std::chrono::steady_clock::time_point::max());
    ended.store(true);
    asking.join();
    parts_->presence.Stop();
    source.End(end.Reason() == SessionEnd::kInterrupted ? "host" : "game");
    serving.join();
    return parts_->feed->delivered;
}

}  // namespace bowpad::host
