// bowpad-host: loads the controller module, hands it settings and user details, replays a phone
// session into it and shows what the phone did and what the module printed.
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

#include "console.h"
#include "host_object.h"
#include "loader/module_library.h"
#include "options.h"
#include "os.h"
#include "process.h"
#include "replay.h"
#include "trace.h"
#if defined(BOWPAD_HAVE_PHONE)
#include "page_protocol.h"
#endif

namespace {

using namespace bowpad::host;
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
        {
            std::lock_guard<std::mutex> guard(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool WaitFor(double seconds, SessionEnd& end) {
        auto deadline = SecondsAfter(std::chrono::steady_clock::now(), seconds);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!set_ && !end.Requested() && std::chrono::steady_clock::now() < deadline) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return set_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

SessionEnd gSessionEnd;

// The module's lines the host acts on: the one --start-on waits for, and the scenes the game
// sets, which the phone's page shows.
void WatchModuleLines(Console& console, const std::string& startOn, LineLatch& started,
                      bowpad::phone::PhoneSource* phone) {
    console.SetModuleLineWatcher([&startOn, &started, phone](const std::string& line) {
        if (!startOn.empty() && line == startOn)
            started.Set();
#if defined(BOWPAD_HAVE_PHONE)
        if (phone == nullptr)
            return;
        if (std::string scene = bowpad::phone::SceneOfModuleLine(line); !scene.empty())
            phone->SetScene(scene);
#else
        (void)phone;
#endif
    });
}

#if defined(BOWPAD_HAVE_PHONE)
// The phone's input, delivered as it comes the way a replay delivers a trace's, time-stamped
// from the start of the session to the millisecond.
class PhoneFeed final : public bowpad::phone::InputSink {
  public:
    PhoneFeed(const bowpad::CallbackTable& callbacks, ReplaySettings settings, Console& console)
        : callbacks_(callbacks), settings_(settings), console_(console) {}
    void OnAccel(double x, double y, double z) override { Deliver(AccelInput{x, y, z}); }
    void OnTouch(const bowpad::phone::PhoneTouch& t) override {
        Deliver(TouchInput{t.phase, t.count, t.time, t.x, t.y});
    }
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
    const bowpad::CallbackTable& callbacks_;
    ReplaySettings settings_;
    Console& console_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
#endif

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

int RunSession(const HostOptions& options, SettingsMap settings, const Trace& trace) {
    const std::string hostFolder = ExecutableDirectory();
    const std::string modulePath =
        options.modulePath.empty() ? JoinPath(hostFolder, DefaultModuleName()) : options.modulePath;
    const std::string dataDir = options.dataDir.empty() ? hostFolder : options.dataDir;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> record(nullptr, std::fclose);
    if (!options.recordPath.empty()) {
        record.reset(OpenFileForWriting(options.recordPath));
        if (!record) {
            return Fail("cannot write the record file " + options.recordPath + ": " +
                        std::strerror(errno));
        }
    }
    if (!FileExists(modulePath))
        return Fail("no module at " + modulePath);
    ModuleLibrary module;
    std::string error;
    if (!module.Load(Widen(modulePath), error))
        return Fail(error);

    // Outlives the capture: its reader may see the awaited line again until it is stopped.
    LineLatch started;
    OutputCapture capture;
    Console console([&capture](const std::string& bytes) { capture.WriteOriginal(bytes); });
    if (!options.logPath.empty() && !console.OpenLog(options.logPath)) {
        return Fail("cannot write the log file " + options.logPath + ": " + std::strerror(errno));
    }
    // Hands standard output back, and every captured line on, before the console goes.
    struct CaptureStop {
        OutputCapture& capture;
        Console& console;
        ~CaptureStop() {
            capture.Stop();
            console.SetCapturing(false);
        }
    } captureStop{capture, console};
    WatchModuleLines(console, options.startOn, started, nullptr);
    if (capture.Start([&console](const std::string& line) { console.Captured(line); })) {
        console.SetCapturing(true);
    } else if (!options.startOn.empty()) {
        return Fail("cannot capture the module's output, which --start-on watches");
    }
    console.EnableProgress(StandardErrorIsTerminal() && !options.replayPath.empty());

    console.Line(Source::kHost, "module " + modulePath);
    if (!FileExists(JoinPath(dataDir, "FifoInt.dll"))) {
        console.Line(Source::kHost,
                     "no FifoInt.dll in " + dataDir + ": the module runs without a game");
    }
    const std::wstring wideDataDir = Widen(dataDir);
    module.Exports().setDataInfo(wideDataDir.c_str());
    if (options.user || options.password || options.gameId || options.mac || options.param) {
        auto user = WidenOptional(options.user), password = WidenOptional(options.password),
             gameId = WidenOptional(options.gameId), mac = WidenOptional(options.mac),
             param = WidenOptional(options.param);
        module.Exports().setUserInfo(OrNull(user), OrNull(password), OrNull(gameId), OrNull(mac),
                                     OrNull(param));
    }

    ReferenceHost host(std::move(settings), console, gSessionEnd);
#if defined(BOWPAD_HAVE_PHONE)
    // Listening before the module starts; nothing is served until Run, after it has.
    std::optional<PhoneFeed> feed;
    std::optional<bowpad::phone::PhoneSource> phone;
    if (options.phone) {
        feed.emplace(host.Callbacks(), ReplaySettings{0, options.verbose, record.get()}, console);
        phone.emplace(options.phoneOptions, *feed,
                      [&console](const std::string& line) { console.Line(Source::kPhone, line); });
        std::string error;
        if (!phone->Start(error))
            return Fail(error);
        host.OnVibrate([&phone] { phone->Vibrate(); });
        WatchModuleLines(console, options.startOn, started, &*phone);
    }
#endif
    int initResult = module.Exports().init(&host);
    const bowpad::CallbackTable& callbacks = host.Callbacks();
    if (initResult != 0 || !host.Registered() || callbacks.onAccelerometer == nullptr ||
        callbacks.onKeyMap == nullptr || callbacks.onTouch == nullptr ||
        callbacks.onEvent == nullptr) {
        module.Exports().exit();
        return Fail(initResult != 0 ? "Mod_Init_V3 failed with " + std::to_string(initResult)
                                    : "the module registered no complete callback table");
    }

    if (!options.startOn.empty()) {
        console.Line(Source::kHost, "waiting for the module to print \"" + options.startOn + "\"");
        if (!started.WaitFor(options.startTimeout, gSessionEnd) && !gSessionEnd.Requested()) {
            module.Exports().exit();
            return Fail("the module did not print \"" + options.startOn + "\" within " +
                        std::to_string(options.startTimeout) + " s");
        }
    }
    int delivered = 0;
    if (!trace.entries.empty()) {
        console.Line(Source::kHost, "replaying " + options.replayPath + " (" +
                                        std::to_string(trace.entries.size()) + " lines)");
        ReplaySettings replay{options.speed, options.verbose, record.get()};
        delivered = ReplayTrace(trace, callbacks, replay, console, gSessionEnd);
    }
#if defined(BOWPAD_HAVE_PHONE)
    if (phone) {
        // Served on a thread of its own: the main thread, which takes the interrupt, waits.
        std::thread serving([&phone] { phone->Run(); });
        gSessionEnd.WaitUntil(std::chrono::steady_clock::time_point::max());
        phone->Stop();
        serving.join();
        // Lines still in the capture's pipe must not reach a phone that is about to go.
        WatchModuleLines(console, options.startOn, started, nullptr);
        delivered = feed->delivered;
    }
#endif
    gSessionEnd.WaitUntil(SecondsAfter(std::chrono::steady_clock::now(), options.linger));
    module.Exports().exit();
    std::string reason = gSessionEnd.Requested() ? gSessionEnd.Reason() : "the trace has ended";
    console.Line(Source::kHost, "session ended (" + reason + "), " + std::to_string(delivered) +
                                    " inputs delivered");
    return gSessionEnd.Reason() == SessionEnd::kInterrupted ? kExitInterrupted : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bowpad::tools::UseUtf8Console();
    HostOptions options;
    OptionsResult parsed = ParseHostOptions(bowpad::tools::Utf8Arguments(argc, argv), options);
    if (!parsed.run) {
        if (parsed.exitCode == 0) {
            std::cout << parsed.message;
            return 0;
        }
        WriteStandardError("bowpad-host: " + parsed.message + "\n");
        return parsed.exitCode;
    }
#if !defined(BOWPAD_HAVE_PHONE)
    if (options.phone)
        return Fail("--phone is not in this build (configured with BOWPAD_PHONE=OFF)");
#endif
        // Colours only where a person reads the code, so that logs stay plain text. Not on Windows,
        // whose older consoles show escape sequences as text; their default is dark, which the
        // plain code suits.
#if !defined(_WIN32)
    options.phoneOptions.colourQr =
        StandardOutputIsTerminal() && std::getenv("NO_COLOR") == nullptr;
#endif
    SettingsMap settings;
    std::string error;
    if (!ResolvePassword(options, EnvironmentVariable(kPasswordVariable), error))
        return Fail(error);
    Trace trace;
    if (!LoadInputs(options, settings, trace, error))
        return Fail(error);
    bowpad::tools::OnInterruptRequest(OnInterrupt);
    IgnoreBrokenPipes();
    return RunSession(options, std::move(settings), trace);
}
