#include "host/options.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <bowpad/version.h>
#include <CLI/CLI.hpp>

#include "common/files.h"
#include "common/player_help.h"
#include "host/phone_input.h"
#include "host/trace.h"
#include "phone/phone_cli.h"

namespace bowpad::host {
namespace {

constexpr const char* kPhoneGroup = "Phone";
constexpr const char* kGameGroup = "Game";
constexpr const char* kFilesGroup = "Files";
constexpr const char* kDeveloperGroup = "Developer (module, replay, user details)";

std::string Trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

CLI::Option* AddUserOption(CLI::App& app, const char* name, std::optional<std::string>& target,
                           const char* what) {
    return app
        .add_option_function<std::string>(
            name, [&target](const std::string& value) { target = value; }, what)
        ->type_name("TEXT")
        ->group(kDeveloperGroup);
}

// A number of 0 or more (CLI11's own range check prints its upper bound in full).
std::string CheckNonNegative(std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0) {
        return "wants a number of 0 or more, got \"" + text + "\"";
    }
    return {};
}

// Seconds to wait: from 0 to kLongestWaitS.
std::string CheckSeconds(std::string& text) {
    std::string error = CheckNonNegative(text);
    if (error.empty() && std::strtod(text.c_str(), nullptr) > kLongestWaitS)
        error = "wants seconds from 0 to 1e9 (about 31 years), got \"" + text + "\"";
    return error;
}

// What the module is, where its data lies, and the inputs: a replay, a record, a log, settings.
void AddModuleAndInputOptions(CLI::App& app, HostOptions& options) {
    app.add_option("--module", options.modulePath,
                   "the module to load (default: libbowpad.so or bowpad.dll beside the host)")
        ->type_name("FILE")
        ->group(kDeveloperGroup);
    app.add_option("--data-dir", options.dataDir,
                   "the module's data directory, where FifoInt.dll lies (default: the host's "
                   "folder)")
        ->type_name("DIR")
        ->group(kDeveloperGroup);
    app.add_option("--replay", options.replayPath,
                   "a session trace to deliver, paced by its time stamps, in place of the "
                   "phone; - reads standard input")
        ->type_name("FILE")
        ->group(kDeveloperGroup);
    app.add_option("--speed", options.speed,
                   "scales the pace of the replay: 2 is twice as fast, 0 as fast as possible "
                   "(default 1)")
        ->check(CLI::Validator(CheckNonNegative, ""))
        ->type_name("FACTOR")
        ->group(kDeveloperGroup);
    app.add_option("--record", options.recordPath,
                   "writes every input delivered, as a trace; a symbolic link there is refused "
                   "(/dev/stdout and /dev/fd/N aside)")
        ->type_name("FILE")
        ->group(kFilesGroup);
    app.add_option("--log", options.logPath,
                   "writes every console line, time-stamped, as JSON lines; a symbolic link is "
                   "refused, as for --record")
        ->type_name("FILE")
        ->group(kFilesGroup);
    app.add_option("--settings", options.settingsFile, "a file of Key=Value lines")
        ->type_name("FILE")
        ->group(kDeveloperGroup);
    app.add_option("--set", options.settingAssignments,
                   "one setting, e.g. --set FifoSvrName=Range2 for the game's channel; "
                   "repeatable, wins over the file")
        ->type_name("KEY=VALUE")
        ->group(kGameGroup);
}

// The user's details that the module is handed.
void AddUserOptions(CLI::App& app, HostOptions& options) {
    AddUserOption(app, "--user", options.user, "the user name");
    CLI::Option* password = AddUserOption(
        app, "--password", options.password,
        "the user's password (never shown, but other users of this machine can read it in the "
        "process list: for tests; else use --password-file or BOWPAD_PASSWORD)");
    app.add_option("--password-file", options.passwordFile,
                   "reads the user's password from the first line of this file")
        ->type_name("FILE")
        ->excludes(password)
        ->group(kDeveloperGroup);
    AddUserOption(app, "--game-id", options.gameId, "the game ID");
    AddUserOption(app, "--mac", options.mac, "the phone's MAC address");
    AddUserOption(app, "--param", options.param, "the user parameter");
}

// When the session starts and ends, and how much it shows.
void AddSessionOptions(CLI::App& app, HostOptions& options) {
    app.add_flag("--one-game", options.oneGame,
                 "ends the host when the game closes its round, for scripts and tests (without "
                 "it, the host serves game after game until Ctrl-C)")
        ->group(kGameGroup);
    app.add_flag("--verbose", options.verbose,
                 "shows the module's lines and every input, accelerometer samples too")
        ->group(kFilesGroup);
    app.add_option("--start-on", options.startOn,
                   "waits for this module console line (e.g. RequestScene) before the replay")
        ->type_name("LINE")
        ->group(kDeveloperGroup);
    app.add_option("--start-timeout", options.startTimeout,
                   "how long to wait for the --start-on line, in seconds (default 10)")
        ->check(CLI::Validator(CheckSeconds, ""))
        ->type_name("SECONDS")
        ->group(kDeveloperGroup);
    app.add_option("--linger", options.linger,
                   "how long the module keeps running after the trace has ended, in seconds "
                   "(default 1)")
        ->check(CLI::Validator(CheckSeconds, ""))
        ->type_name("SECONDS")
        ->group(kDeveloperGroup);
}

// Parses the command line into options; a request for help or the version, or an error, ends it.
OptionsResult ParseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    OptionsResult result;
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForVersion& e) {
        result.exitCode = 0;
        result.message = std::string(e.what()) + "\n";
        return result;
    } catch (const CLI::ParseError& e) {
        result.exitCode = e.get_exit_code() == 0 ? 0 : 2;
        result.message = result.exitCode == 0 ? app.help() : e.what();
        return result;
    }
    result.run = true;
    return result;
}

}  // namespace

OptionsResult ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                               const HostEnvironment& environment) {
    CLI::App app{
        "bowpad-host: makes a phone the controller of the archery game. Started without "
        "options, it shows an address and a QR code to open on the phone, and serves game after "
        "game until Ctrl-C. (For developers it also replays recorded sessions: --replay.)",
        "bowpad-host"};
    app.formatter(std::make_shared<tools::PlayerHelp>(
        std::vector<std::string>{kPhoneGroup, kGameGroup, kFilesGroup, kDeveloperGroup},
        "bowpad-host --phone-port 8444 --log evening.jsonl",
        "serves the phone on port 8444 and keeps a log of the evening"));
    app.set_help_flag("-h,--help", "prints this help and exits")->group("Help");
    app.set_version_flag("--version", "bowpad-host " BOWPAD_VERSION, "prints the version and exits")
        ->group("Help");
    AddModuleAndInputOptions(app, options);
    AddUserOptions(app, options);
    AddSessionOptions(app, options);
    bowpad::phone::AddPhoneOptions(app, options.phone, options.phoneOptions, kPhoneGroup);
    app.footer(std::string("Environment:\n  ") + kPasswordVariable +
               "  the user's password, when neither --password nor\n"
               "                   --password-file is given\n");

    OptionsResult result = ParseCommandLine(app, args);
    if (!result.run)
        return result;
    for (const std::string& assignment : options.settingAssignments) {
        std::string key, value;
        if (!ParseSettingAssignment(assignment, key, value)) {
            result.run = false;
            result.exitCode = 2;
            result.message = "--set wants Key=Value, got \"" + assignment + "\"";
            return result;
        }
    }
    // A player starts the host without options: that is the phone controller.
    options.phone = options.phone || options.replayPath.empty();
    // Colours only where a person reads the code, so that logs stay plain text.
    options.phoneOptions.colourQr = environment.colourTerminal && !environment.noColour;
    if (environment.phoneAddresses)
        options.phoneOptions.localAddresses = SplitList(*environment.phoneAddresses);
    if (std::string error; options.phone && !PhoneOptionsUsable(options.phoneOptions, error)) {
        result.run = false;
        result.exitCode = 2;
        result.message = error;
    }
    options.phoneOptions.defaultPort = app.count("--phone-port") == 0;
    return result;
}

bool ResolvePassword(HostOptions& options, const std::optional<std::string>& environment,
                     std::string& error) {
    if (options.passwordFile.empty()) {
        if (!options.password && environment)
            options.password = environment;
        return true;
    }
    std::ifstream in;
    std::string line;
    if (!tools::OpenForReading(options.passwordFile, in)) {
        error = "cannot read the password file " + options.passwordFile;
        return false;
    }
    if (ReadLineWithin(in, line, kLongestPasswordBytes) == LineRead::kTooLong) {
        error = "the password file " + options.passwordFile + " has a first line of more than " +
                std::to_string(kLongestPasswordBytes) + " bytes";
        return false;
    }
    if (in.bad()) {
        error = "cannot read the password file " + options.passwordFile;
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    options.password = line;
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!Trim(item).empty())
            items.push_back(Trim(item));
    }
    return items;
}

bool ParseSettingAssignment(const std::string& text, std::string& key, std::string& value) {
    auto equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    return !key.empty();
}

bool ParseSettingsText(const std::string& text, SettingsMap& settings, std::string& error) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        std::string key, value;
        if (!ParseSettingAssignment(trimmed, key, value)) {
            error =
                "line " + std::to_string(number) + ": expected Key=Value, got \"" + trimmed + "\"";
            return false;
        }
        settings[key] = value;
    }
    return true;
}

}  // namespace bowpad::host
