#include "page_protocol.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "printable.h"

namespace bowpad::phone {
namespace {

using Json = nlohmann::json;

bool FiniteNumber(const Json& value, double& out) {
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// The range a touch field may hold in a trace line.
bool WholeIn(const Json& value, double low, double high, int& out) {
    double number = 0;
    if (!FiniteNumber(value, number))
        return false;
    number = std::round(number);
    if (number < low || number > high)
        return false;
    out = static_cast<int>(number);
    return true;
}

// The longest name from the page that the host's console shows whole.
constexpr size_t kLongestNameChars = 24;

PageMessage ReadMotion(const Json& value) {
    double x = 0, y = 0, z = 0;
    if (!value.is_array() || value.size() != 3 || !FiniteNumber(value[0], x) ||
        !FiniteNumber(value[1], y) || !FiniteNumber(value[2], z)) {
        return Malformed{"motion needs 3 finite numbers"};
    }
    return AccelFromBrowser(x, y, z);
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
    if (!WholeIn(field("phase"), 0, 255, touch.phase) ||
        !WholeIn(field("count"), 0, 255, touch.count) || !FiniteNumber(field("time"), touch.time) ||
        !WholeIn(field("x"), -32768, 65535, touch.x) ||
        !WholeIn(field("y"), -32768, 65535, touch.y)) {
        return Malformed{"touch needs phase, count, time, x and y"};
    }
    return touch;
}

// A key as Mod_OnKeyMap takes it: code and state, 16 bits each.
PageMessage ReadKey(const Json& value) {
    Key key;
    if (!value.is_array() || value.size() != 2 || !WholeIn(value[0], 0, 65535, key.code) ||
        !WholeIn(value[1], 0, 65535, key.state)) {
        return Malformed{"key needs a code and a state, 0 to 65535"};
    }
    return key;
}

PageMessage ReadPing(const Json& value) {
    Ping ping;
    if (!FiniteNumber(value, ping.id))
        return Malformed{"ping needs a number"};
    return ping;
}

bool IsSceneName(std::string_view name) {
    if (name.empty() || name.size() > kLongestSceneName)
        return false;
    for (char c : name) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

}  // namespace

PageMessage ParsePageMessage(std::string_view text) {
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
    return Malformed{"unknown member \"" + Printable(message.begin().key(), kLongestNameChars) +
                     "\""};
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

std::string SceneOfModuleLine(std::string_view line) {
    constexpr std::string_view kPrefix = "ReadFromClient:Scene:";
    if (line.substr(0, kPrefix.size()) != kPrefix)
        return {};
    std::string_view name = line.substr(kPrefix.size());
    return IsSceneName(name) ? std::string(name) : std::string();
}

}  // namespace bowpad::phone
