// bowpad-host's command line and settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_source.h"

namespace bowpad::host {

struct HostOptions {
    std::string modulePath;  // empty: the module beside the host
    std::string dataDir;     // empty: the host's own folder
    std::string replayPath;  // empty: deliver nothing; "-" reads standard input
    double speed = 1.0;      // 0: as fast as possible
    std::string recordPath;  // empty: record nothing
    std::string logPath;     // empty: no log
    std::string settingsFile;
    std::vector<std::string> settingAssignments;  // "Key=Value", applied after the file
    std::optional<std::string> user, password, gameId, mac, param;
    std::string passwordFile;  // empty: none
    std::string startOn;       // a module console line to wait for before the replay
    double startTimeout = 10.0;
    double linger = 1.0;  // seconds the module keeps running after the trace has ended
    bool verbose = false;
    bool phone = false;    // live input from a phone's browser: --phone, or no --replay
    bool oneGame = false;  // the phone controller ends when the game closes its round
    bowpad::phone::PhoneOptions phoneOptions;
};

// What the settings give GetSetting, by key.
using SettingsMap = std::map<std::string, std::string>;

struct OptionsResult {
    bool run = false;     // false: exit with exitCode after printing message
    int exitCode = 0;     // 0 for --help, 2 for a usage error
    std::string message;  // the help text, or a one-line error
};

// What of the host's surroundings completes its options; the caller gathers it.
struct HostEnvironment {
    bool colourTerminal = false;                // standard output is a terminal that shows colours
    std::optional<std::string> noColour;        // NO_COLOR: no colours, whatever its value
    std::optional<std::string> phoneAddresses;  // kPhoneAddressesVariable
};

// args are UTF-8, args[0] the program. On success the options are complete and checked: the
// phone's options, where the phone is built, against their own rules (PhoneOptionsUsable), and
// finished from environment.
OptionsResult ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                               const HostEnvironment& environment = {});

// The environment variable that may hold the user's password: unlike the command line, other
// users cannot read a process's environment.
constexpr const char* kPasswordVariable = "BOWPAD_PASSWORD";
// The longest first line of a password file.
constexpr size_t kLongestPasswordBytes = 4096;

// Sets options.password from --password-file (its first line), else, without --password, from
// environment, the value of kPasswordVariable if it is set. False, with an error that names the
// file but shows nothing of it, when the file cannot be read.
bool ResolvePassword(HostOptions& options, const std::optional<std::string>& environment,
                     std::string& error);

// The addresses the phone's page takes as this machine's instead of the OS's (comma-separated):
// a seam for tests that change them between two starts, so no option of --help.
constexpr const char* kPhoneAddressesVariable = "BOWPAD_PHONE_ADDRESSES";
std::vector<std::string> SplitList(const std::string& text);

// "Key=Value": the key trimmed and not empty, the value trimmed. False when there is no "=" or
// no key.
bool ParseSettingAssignment(const std::string& text, std::string& key, std::string& value);

// Lines of Key=Value; blank lines and lines starting with '#' are skipped. On failure error reads
// "line N: ...".
bool ParseSettingsText(const std::string& text, SettingsMap& settings, std::string& error);

}  // namespace bowpad::host
