// The module's console lines that a host reads (src/gamelink/module_lines.h names their forms):
// the message the module read from the game, or the command it sent. A pure function of one
// line, for the host's console, the phone's page and tests alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bowpad::host {

struct ModuleLine {
    enum class Kind {
        kOther,  // none of the module's messages: the user details, or any other text
        kRead,   // a message from the game; message is the message
        kSent,   // a command sent to the game; message is the line as printed ("Act:Lift")
    };
    Kind kind = Kind::kOther;
    std::string_view message;  // within the line read
};

ModuleLine ReadModuleLine(std::string_view line);

// Names of the game's scenes are short words; anything else the game sends is not passed on.
constexpr size_t kLongestSceneName = 32;
// The scene of a line that shows the game setting one ("ReadFromClient:Scene:Target"); empty for
// every other line, and for a name that is no short word of letters and digits.
std::string SceneOfModuleLine(std::string_view line);
// The level of a shake the module reported to the game ("Shake:3"); none for every other line.
std::optional<int> ShakeOfModuleLine(std::string_view line);

}  // namespace bowpad::host
