// bowpad-host: loads the controller module, hands it settings and user details, replays a phone
// session into it and shows what the phone did and what the module printed.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "common/console_window.h"
#include "common/files.h"
#include "common/output_capture.h"
#include "common/raised_flag.h"
#include "common/tool_process.h"
#include "common/wide_text.h"
#include "host/console.h"
#include "host/host_object.h"
#include "host/options.h"
#include "host/phone_input.h"
#include "host/player_screen.h"
#include "host/replay.h"
#include "host/trace.h"
#include "loader/module_library.h"
#include "loader/program_directory.h"

namespace {

using namespace bowpad::host;
using namespace bowpad::tools;
using bowpad::loader::ModuleExports;
using bowpad::loader::ModuleLibrary;

constexpr int kExitFailure = 1;
constexpr int kExitInterrupted = 130;

int Fail(const std::string& message) {
    WriteStandardError("bowpad-host: " + message + "\n");
    return kExitFailure;
}

bool LoadSettings(const HostOptions& options, SettingsMap& settings, std::string& error) {
    if (!options.settingsFile.empty()) {
        std::string text;
        if (!ReadWholeFile(options.settingsFile, text)) {
            error = "cannot read the settings file " + options.settingsFile;
            return false;
        }
        if (!ParseSettingsText(text, settings, error)) {
            error = "settings file " + options.settingsFile + " " + error;
            return false;
        }
    }
    for (const std::string& assignment : options.settingAssignments) {
        std::string key, value;
        ParseSettingAssignment(assignment, key, value);  // checked with the options
        settings[key] = value;
    }
    return true;
}

// Read as it comes, so that an endless or huge input fails at its first bad or over-long line.
bool LoadTrace(const std::string& path, Trace& trace, std::string& error) {
    std::ifstream file;
    if (path != "-" && !OpenForReading(path, file)) {
        error = "cannot read the trace " + path;
        return false;
    }
    if (!ReadTrace(path == "-" ? std::cin : file, trace, error)) {
        error = "trace " + path + " " + error;
        return false;
    }
    return true;
}

// The settings and the trace, checked against the options; running out of memory while reading
// them is an error like the others.
bool LoadInputs(const HostOptions& options, SettingsMap& settings, Trace& trace,
                std::string& error) {
    try {
        return LoadSettings(options, settings, error) &&
               (options.replayPath.empty() || LoadTrace(options.replayPath, trace, error)) &&
               PaceFits(trace, options.speed, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory while reading the settings and the trace";
        return false;
    }
}

// Becomes true once the module has printed the awaited line.
class LineLatch {
  public:
    void Set() {
        set_.store(true);
        raised_.Raise();
    }
    // Asleep until the line comes, the session ends or the time is up; whether the line came.
    bool WaitFor(double seconds, SessionEnd& end) {
        const auto deadline = SecondsAfter(std::chrono::steady_clock::now(), seconds);
        while (!set_.load() && end.SleepUntil(deadline, raised_)) {
        }
        return set_.load();
    }

  private:
    std::atomic<bool> set_{false};
    RaisedFlag raised_;
};

SessionEnd gSessionEnd;

void OnInterrupt() {
    SessionEnd::Interrupt();
}

const wchar_t* OrNull(const std::optional<std::wstring>& text) {
    return text ? text->c_str() : nullptr;
}

std::optional<std::wstring> WidenOptional(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return Widen(*text);
}

// Ends the module on every path once it has been started.
class ModuleRun {
  public:
    explicit ModuleRun(const ModuleExports& exports) : exports_(exports) {}
    ~ModuleRun() { End(); }
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;

    // Starts the module for host; false with the reason if it does not take up its callbacks.
    bool Start(ReferenceHost& host, std::string& error) {
        started_ = true;
        const int result = exports_.init(&host);
        const bowpad::CallbackTable& callbacks = host.Callbacks();
        if (result != 0) {
            error = "Mod_Init_V3 failed with " + std::to_string(result);
        } else if (!host.Registered() || callbacks.onAccelerometer == nullptr ||
                   callbacks.onKeyMap == nullptr || callbacks.onTouch == nullptr ||
                   callbacks.onEvent == nullptr) {
            error = "the module registered no complete callback table";
        } else {
            return true;
        }
        End();
        return false;
    }
    void End() {
        if (started_)
            exports_.exit();
        started_ = false;
    }

  private:
    const ModuleExports& exports_;
    bool started_ = false;
};

// Hands standard output back, and every captured line on, before the console goes.
struct CaptureStop {
    OutputCapture& capture;
    Console& console;
    ~CaptureStop() {
        capture.Stop();
        console.SetCapturing(false);
    }
};

// The module's data directory and, when any is given, the user's details.
void HandOverDetails(const ModuleExports& module, const HostOptions& options,
                     const std::string& dataDir) {
    const std::wstring wideDataDir = Widen(dataDir);
    module.setDataInfo(wideDataDir.c_str());
    if (options.user || options.password || options.gameId || options.mac || options.param) {
        auto user = WidenOptional(options.user), password = WidenOptional(options.password),
             gameId = WidenOptional(options.gameId), mac = WidenOptional(options.mac),
             param = WidenOptional(options.param);
        module.setUserInfo(OrNull(user), OrNull(password), OrNull(gameId), OrNull(mac),
                           OrNull(param));
    }
}

using RecordFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Where the module and its data directory lie: beside the host, unless told.
struct ModulePaths {
    std::string module;
    std::string dataDir;
};

ModulePaths FindModule(const HostOptions& options) {
    std::string hostFolder = Narrow(bowpad::loader::ProgramDirectory());
    if (hostFolder.size() > 1)
        hostFolder.pop_back();  // the separator
    else
        hostFolder = ".";
    return {options.modulePath.empty() ? JoinPath(hostFolder, bowpad::loader::kModuleFileName)
                                       : options.modulePath,
            options.dataDir.empty() ? hostFolder : options.dataDir};
}

bool OpenRecord(const HostOptions& options, RecordFile& record, std::string& error) {
    if (options.recordPath.empty())
        return true;
    record.reset(OpenFileForWriting(options.recordPath));
    if (!record)
        error = "cannot write the record file " + options.recordPath + ": " + std::strerror(errno);
    return record != nullptr;
}

bool LoadModule(const std::string& path, ModuleLibrary& module, std::string& error) {
    if (!FileExists(path)) {
        error = "no module at " + path;
        return false;
    }
    return module.Load(Widen(path), error);
}

// Takes the module's output over, so that its lines are shown, logged and watched.
bool StartCapture(const HostOptions& options, OutputCapture& capture, Console& console,
                  std::string& error) {
    if (!options.logPath.empty() && !console.OpenLog(options.logPath)) {
        error = "cannot write the log file " + options.logPath + ": " + std::strerror(errno);
        return false;
    }
    if (capture.Start([&console](const std::string& line) { console.Captured(line); })) {
        console.SetCapturing(true);
    } else if (!options.startOn.empty()) {
        error = "cannot capture the module's output, which --start-on watches";
        return false;
    }
    console.EnableProgress(StandardErrorIsTerminal() && !options.replayPath.empty());
    return true;
}

void AnnounceModule(Console& console, const ModulePaths& paths) {
    console.Line(Source::kHost, "module " + paths.module);
    if (!FileExists(JoinPath(paths.dataDir, "FifoInt.dll"))) {
        console.Line(Source::kHost,
                     "no FifoInt.dll in " + paths.dataDir + ": the module runs without a game");
    }
}

bool AwaitStartLine(const HostOptions& options, Console& console, LineLatch& started,
                    std::string& error) {
    if (options.startOn.empty())
        return true;
    console.Line(Source::kHost, "waiting for the module to print \"" + options.startOn + "\"");
    if (started.WaitFor(options.startTimeout, gSessionEnd) || gSessionEnd.Requested())
        return true;
    error = "the module did not print \"" + options.startOn + "\" within " +
            std::to_string(options.startTimeout) + " s";
    return false;
}

int Replay(const HostOptions& options, const Trace& trace, ReferenceHost& host, Console& console,
           std::FILE* record) {
    if (trace.Entries().empty())
        return 0;
    console.Line(Source::kHost, "replaying " + options.replayPath + " (" +
                                    std::to_string(trace.Entries().size()) + " lines)");
    ReplaySettings replay{options.speed, options.verbose, record};
    return ReplayTrace(trace, host.Callbacks(), replay, console, gSessionEnd);
}

int EndSession(Console& console, int delivered) {
    std::string reason = gSessionEnd.Requested() ? gSessionEnd.Reason() : "the trace has ended";
    console.Line(Source::kHost, "session ended (" + reason + "), " + std::to_string(delivered) +
                                    " inputs delivered");
    return gSessionEnd.Reason() == SessionEnd::kInterrupted ? kExitInterrupted : 0;
}

int RunSession(const HostOptions& options, SettingsMap settings, const Trace& trace,
               bool drawScreen) {
    const ModulePaths paths = FindModule(options);
    RecordFile record(nullptr, std::fclose);
    ModuleLibrary module;
    std::string error;
    if (!OpenRecord(options, record, error) || !LoadModule(paths.module, module, error))
        return Fail(error);

    // These outlive the capture, whose reader calls the watcher until it is stopped.
    LineLatch started;
    PhoneInput phone;
    OutputCapture capture;
    Console console([&capture](const std::string& bytes) { capture.WriteOriginal(bytes); });
    CaptureStop captureStop{capture, console};
    std::optional<PlayerScreen> screen;
    if (drawScreen) {
        screen.emplace([&capture](const std::string& bytes) { capture.WriteOriginal(bytes); });
        screen->Change([](ScreenState& state) { state.windowCloses = OwnsConsoleWindow(); });
    }
    // The lines after the screen, once the session ends, are lines again.
    struct ScreenLeave {
        std::optional<PlayerScreen>& screen;
        Console& console;
        ~ScreenLeave() {
            if (screen) {
                console.SetScreen(nullptr);
                screen->Leave();
            }
        }
    } screenLeave{screen, console};
    console.SetModuleLineWatcher([&options, &started, &phone](const std::string& line) {
        if (!options.startOn.empty() && line == options.startOn)
            started.Set();
        phone.OnModuleLine(line);
    });
    if (!StartCapture(options, capture, console, error))
        return Fail(error);
    AnnounceModule(console, paths);
    HandOverDetails(module.Exports(), options, paths.dataDir);

    ReferenceHost host(std::move(settings), console, gSessionEnd);
    if (screen)
        console.SetScreen(&*screen);
    if (options.phone && !phone.Start(options, paths.dataDir, host, console, record.get(),
                                      screen ? &*screen : nullptr, error)) {
        console.SetScreen(nullptr);
        return Fail(error);
    }
    // Declared after everything the module may call back into, so that it ends first.
    ModuleRun run(module.Exports());
    if (!run.Start(host, error))
        return Fail(error);
    if (!AwaitStartLine(options, console, started, error)) {
        run.End();
        return Fail(error);
    }
    int delivered = Replay(options, trace, host, console, record.get());
    if (phone.Started())
        delivered = phone.Serve(gSessionEnd);
    if (screen) {
        console.SetScreen(nullptr);
        screen->Leave();
    }
    gSessionEnd.WaitUntil(SecondsAfter(std::chrono::steady_clock::now(), options.linger));
    run.End();
    return EndSession(console, delivered);
}

int HostMain(int argc, char** argv) {
    UseUtf8Console();
    HostOptions options;
    HostEnvironment environment;
    environment.colourTerminal = StandardOutputShowsColour();
    environment.noColour = EnvironmentVariable("NO_COLOR");
    environment.phoneAddresses = EnvironmentVariable(kPhoneAddressesVariable);
    OptionsResult parsed = ParseHostOptions(Utf8Arguments(argc, argv), options, environment);
    if (!parsed.run) {
        if (parsed.exitCode == 0) {
            std::cout << parsed.message;
            return 0;
        }
        WriteStandardError("bowpad-host: " + parsed.message + "\n");
        return parsed.exitCode;
    }
    SettingsMap settings;
    std::string error;
    if (!ResolvePassword(options, EnvironmentVariable(kPasswordVariable), error))
        return Fail(error);
    Trace trace;
    if (!LoadInputs(options, settings, trace, error))
        return Fail(error);
    // The player's console on a terminal; a developer's --verbose, a pipe or a log get lines.
    const bool drawScreen = options.phone && !options.verbose && StandardOutputDrawsScreens();
    OnInterruptRequest(OnInterrupt);
    IgnoreBrokenPipes();
    return RunSession(options, std::move(settings), trace, drawScreen);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = HostMain(argc, argv);
    // Started from Explorer, the window would close before the player had read the last lines.
    if (OwnsConsoleWindow())
        WaitForEnter();
    return status;
}
