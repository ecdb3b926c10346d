#include "phone/page/page_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/input_fields.h"
#include "common/printable.h"

namespace bowpad::phone {
namespace {

using Json = nlohmann::json;

bool FiniteNumber(const Json& value, double& out) {
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// A position in CSS pixels, which may be fractional, rounded and within the range.
bool RoundedIn(const Json& value, tools::FieldRange range, int& out) {
    double number = 0;
    if (!FiniteNumber(value, number))
        return false;
    number = std::round(number);
    if (number < static_cast<double>(range.low) || number > static_cast<double>(range.high))
        return false;
    out = static_cast<int>(number);
    return true;
}

// A number written as a JSON integer (no fraction, no exponent) within the range, as a trace
// line holds it: what the page sends is recorded and replays as it came.
bool IntegerIn(const Json& value, tools::FieldRange range, int& out) {
    const auto [low, high] = range;
    if (!value.is_number_integer())  // unsigned ones too
        return false;
    // Beyond every range here, and beyond what int64_t holds.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high))
        return false;
    const int64_t number = value.get<int64_t>();
    if (number < low || number > high)
        return false;
    out = static_cast<int>(number);
    return true;
}

// The longest name from the page that the host's console shows whole.
constexpr size_t kLongestNameChars = 24;

// A reading in m/s², taken when every axis is within kLargestAccelG (NaN fails the comparison).
PageMessage MotionFromBrowser(double x, double y, double z) {
    constexpr double kLargest = kLargestAccelG * kStandardGravity;
    if (!(std::fabs(x) <= kLargest && std::fabs(y) <= kLargest && std::fabs(z) <= kLargest)) {
        return Malformed{"motion beyond " + std::to_string(static_cast<int>(kLargestAccelG)) +
                         " g"};
    }
    return AccelFromBrowser(x, y, z);
}

PageMessage ReadMotion(const Json& value) {
    double x = 0, y = 0, z = 0;
    if (!value.is_array() || value.size() != 3 || !FiniteNumber(value[0], x) ||
        !FiniteNumber(value[1], y) || !FiniteNumber(value[2], z)) {
        return Malformed{"motion needs 3 finite numbers"};
    }
    return MotionFromBrowser(x, y, z);
}

PageMessage ReadTouch(const Json& value) {
    if (!value.is_object())
        return Malformed{"touch must be an object"};
    PhoneTouch touch;
    auto field = [&value](const char* name) -> const Json& {
        static const Json missing;
        auto found = value.find(name);
        return found == value.end() ? missing : *found;
    };
    // Positions are CSS pixels, which may be fractional; the module takes 16 bits.
    if (!IntegerIn(field("phase"), tools::kTouchPhaseRange, touch.phase) ||
        !IntegerIn(field("count"), tools::kTouchCountRange, touch.count) ||
        !FiniteNumber(field("time"), touch.time) ||
        !RoundedIn(field("x"), tools::kTouchPositionRange, touch.x) ||
        !RoundedIn(field("y"), tools::kTouchPositionRange, touch.y)) {
        return Malformed{"touch needs phase, count, time, x and y"};
    }
    return touch;
}

// A key as Mod_OnKeyMap takes it: code and state, 16 bits each.
PageMessage ReadKey(const Json& value) {
    Key key;
    if (!value.is_array() || value.size() != 2 ||
        !IntegerIn(value[0], tools::kKeyRange, key.code) ||
        !IntegerIn(value[1], tools::kKeyRange, key.state)) {
        return Malformed{"key needs a code and a state, integers from 0 to 65535"};
    }
    return key;
}

PageMessage ReadPing(const Json& value) {
    Ping ping;
    if (!FiniteNumber(value, ping.id))
        return Malformed{"ping needs a number"};
    return ping;
}

// The page's most frequent message, {"motion":[x,y,z]}, read without building a document: it
// comes 50 times a second, and the document costs allocations and most of its parse. Only texts
// of exactly that shape with JSON's own number syntax are taken, and a reading beyond the range
// is refused here as there; every other text, a number beyond a double included, goes to the
// full parser, which reads those texts to the same values.
class MotionReader {
  public:
    explicit MotionReader(std::string_view text) : text_(text) {}

    std::optional<PageMessage> Read() {
        double x = 0, y = 0, z = 0;
        if (!(Skip("{") && Skip("\"motion\"") && Skip(":") && Skip("[") && Number(x) && Skip(",") &&
              Number(y) && Skip(",") && Number(z) && Skip("]") && Skip("}"))) {
            return std::nullopt;
        }
        SkipSpace();
        if (at_ != text_.size())
            return std::nullopt;
        return MotionFromBrowser(x, y, z);
    }

  private:
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Skip(std::string_view token) {
        SkipSpace();
        if (text_.substr(at_, token.size()) != token)
            return false;
        at_ += token.size();
        return true;
    }
    bool Digits() {
        const size_t begin = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > begin;
    }
    bool Have(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, converted only when finite.
    bool Number(double& out) {
        SkipSpace();
        const size_t begin = at_;
        Have('-');
        if (!Have('0') && !Digits())
            return false;
        if (Have('.') && !Digits())
            return false;
        if (Have('e') || Have('E')) {
            if (!Have('+'))
                Have('-');
            if (!Digits())
                return false;
        }
        const char* first = text_.data() + begin;
        const char* last = text_.data() + at_;
        const auto [end, error] = std::from_chars(first, last, out);
        if (error != std::errc() || end != last || !std::isfinite(out))
            return false;
        // A whole number is an integer to JSON, and the integer -0 is 0.
        if (out == 0 &&
            std::string_view(first, at_ - begin).find_first_of(".eE") == std::string_view::npos) {
            out = 0;
        }
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

std::optional<PageMessage> ReadMotionMessage(std::string_view text) {
    return MotionReader(text).Read();
}

PageMessage ParseWithDocument(std::string_view text) {
    if (tools::NulByteAt(text) != std::string_view::npos)
        return Malformed{"not JSON: a NUL byte"};
    Json message = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded())
        return Malformed{"not JSON"};
    if (!message.is_object() || message.size() != 1) {
        return Malformed{"not an object with one member"};
    }
    if (auto motion = message.find("motion"); motion != message.end())
        return ReadMotion(*motion);
    if (auto touch = message.find("touch"); touch != message.end())
        return ReadTouch(*touch);
    if (message.contains("alive"))
        return Alive{};
    if (auto key = message.find("key"); key != message.end())
        return ReadKey(*key);
    if (auto ping = message.find("ping"); ping != message.end())
        return ReadPing(*ping);
    return Malformed{"unknown member \"" +
                     tools::Printable(message.begin().key(), kLongestNameChars) + "\""};
}

PageMessage ParsePageMessage(std::string_view text) {
    if (std::optional<PageMessage> motion = ReadMotionMessage(text))
        return std::move(*motion);
    return ParseWithDocument(text);
}

Accel AccelFromBrowser(double x, double y, double z) {
    auto g = [](double metresPerSecond2) {
        return std::round(metresPerSecond2 / kStandardGravity * 1e4) / 1e4;
    };
    return {g(x), g(y), g(z)};
}

std::string VibrateMessage() {
    return "{\"vibrate\":" + std::to_string(kVibrateMs) + "}";
}

std::string PongMessage(const Ping& ping) {
    return Json{{"pong", ping.id}}.dump();
}

std::string SceneMessage(std::string_view scene) {
    return Json{{"scene", std::string(scene)}}.dump();
}

std::string GameMessage(GamePresence presence) {
    const char* word = presence == GamePresence::kHere   ? "here"
                       : presence == GamePresence::kOver ? "over"
                                                         : "gone";
    return Json{{"game", word}}.dump();
}

std::string EndMessage(std::string_view why) {
    return Json{{"end", std::string(why)}}.dump();
}

std::string ShakeMessage(int level) {
    return Json{{"shake", level}}.dump();
}

}  // namespace bowpad::phone
