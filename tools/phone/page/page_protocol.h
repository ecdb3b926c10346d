// The messages between the page and the host: one JSON object per WebSocket text message.
//
// page -> host
//   {"motion":[x,y,z]}   DeviceMotionEvent.accelerationIncludingGravity, m/s², the device's axes
//   {"touch":{"phase":0,"count":1,"time":12.25,"x":120,"y":310}}
//   {"alive":1}          sent twice a second, so that a quiet phone is not taken for a lost one
//   {"key":[0,1]}        a key's code and state for Mod_OnKeyMap (the page's Back: 0, 1 then 0)
//   {"ping":7}           the host answers {"pong":7} at once: the page times the round trip
// host -> page
//   {"vibrate":200}      navigator.vibrate for that many milliseconds
//   {"scene":"Target"}   the scene the game set last, on connecting and at every change
//   {"game":"gone"}      the game has left the module's channel ("here": it is there)
//   {"game":"over"}      the game closed its round ("CloseGame"); the host serves the next game
//   {"shake":3}          the module told the game of a shake, and its level
//   {"end":"host"}       the host stops ("game": the game closed the one game the host served)
//   {"pong":7}           the answer to a ping, with its number
//
// Parsing is a pure function of one message, so that its rules are tested without a socket. The
// whole text is the message: bytes after its value, a NUL byte among them, make it malformed.
// Integers (key code and state, touch phase and count) are written as JSON integers; touch
// positions may be fractional CSS pixels and are rounded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "phone/phone_source.h"

namespace bowpad::phone {

// Acceleration in g, in the trace's axes.
struct Accel {
    double x = 0, y = 0, z = 0;
};
struct Alive {};
struct Key {
    int code = 0;
    int state = 0;
};
struct Ping {
    double id = 0;
};
struct Malformed {
    std::string why;
};

using PageMessage = std::variant<Accel, PhoneTouch, Alive, Key, Ping, Malformed>;

PageMessage ParsePageMessage(std::string_view text);

// The two readers behind ParsePageMessage, which must give the same answer for every text that
// the first one takes (the fuzzer holds them to it): a reader of the motion message alone,
// without a document, for its 50 messages a second, which declines (nothing) every text it does
// not take; and the full parser, which reads every text.
std::optional<PageMessage> ReadMotionMessage(std::string_view text);
PageMessage ParseWithDocument(std::string_view text);

// The browser reports m/s² in the device's frame: x to the right of the screen, y to its top,
// z out of its face, so a phone lying face up reads (0, 0, +9.81). The trace format has the same
// axes and signs (README.md, "Axes and poses") and counts in g. Values are rounded to a
// ten-thousandth of a g, far below a phone sensor's noise, so that records stay short.
constexpr double kStandardGravity = 9.80665;  // m/s² in one g
Accel AccelFromBrowser(double x, double y, double z);
// Motion beyond this many g on an axis is refused as malformed: phone sensors end at 8 or 16 g
// (a few at 32), so no real reading comes near, and every value taken stays a finite number
// that a record writes and a replay reads back.
constexpr double kLargestAccelG = 50;

constexpr int kVibrateMs = 200;
std::string VibrateMessage();
std::string PongMessage(const Ping& ping);
// The scene's name as the host found it (host/module_lines.h): a short word.
std::string SceneMessage(std::string_view scene);

// Whether the game is on the module's channel, or closed its round: {"game":"here"},
// {"game":"gone"} or {"game":"over"}.
enum class GamePresence { kHere, kGone, kOver };
std::string GameMessage(GamePresence presence);
inline std::string GameMessage(bool present) {
    return GameMessage(present ? GamePresence::kHere : GamePresence::kGone);
}
// Why the host ends the session, sent just before it closes the socket: {"end":"game"} when the
// game asked to close, {"end":"host"} when the host was stopped.
std::string EndMessage(std::string_view why);

// A shake the module told the game of: {"shake":3}.
std::string ShakeMessage(int level);

}  // namespace bowpad::phone
