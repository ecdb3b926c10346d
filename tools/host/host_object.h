// The host object that the module calls back: settings, the callback table, vibration and host
// commands.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "bowpad/module_api.h"
#include "common/raised_flag.h"
#include "host/console.h"
#include "host/options.h"
#include "loader/host_base.h"

namespace bowpad::host {

// Ends a session early: set by the game's "CloseGame" (on the module's worker thread) or by an
// interrupt; the main thread waits on it between inputs. Mod_Exit must not be called from the
// worker, which it waits for.
class SessionEnd {
  public:
    static constexpr const char* kInterrupted = "interrupted";

    // Safe in a signal handler; every SessionEnd then reads as requested, reason kInterrupted.
    static void Interrupt();

    void Request(const std::string& reason);
    bool Requested() const;
    std::string Reason();
    // Sleeps until the deadline; false as soon as the end is requested.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Sleeps once, until the deadline, the end's request or the raising of flag; false once the
    // end is requested or the deadline has passed. A raised flag stays raised: the caller loops
    // on a condition of its own.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline, const tools::RaisedFlag& flag);

  private:
    std::mutex mutex_;
    tools::RaisedFlag raised_;  // wakes WaitUntil
    std::atomic<bool> requested_{false};
    std::string reason_;
};

class ReferenceHost final : public loader::HostBase {
  public:
    ReferenceHost(SettingsMap settings, Console& console, SessionEnd& end)
        : settings_(std::move(settings)), console_(console), end_(end) {}

    // The table that RegisterCallbacks handed over; its callbacks are null before that.
    const CallbackTable& Callbacks() const { return table_; }
    bool Registered() const { return registered_; }
    // Also called for every vibration request; set before the module starts.
    void OnVibrate(std::function<void()> vibrate) { vibrate_ = std::move(vibrate); }
    // Called for the game's "CloseGame" in place of ending the session (the host serves the next
    // game); set before the module starts.
    void OnCloseGame(std::function<void()> closed) { closeGame_ = std::move(closed); }

    int RegisterCallbacks(const CallbackTable* table) override;
    int Vibrate() override;
    std::wstring GetSetting(const wchar_t* key) override;
    int HostCommand(int command, const wchar_t* text) override;

  private:
    SettingsMap settings_;
    Console& console_;
    SessionEnd& end_;
    CallbackTable table_{};
    bool registered_ = false;
    std::function<void()> vibrate_;
    std::function<void()> closeGame_;
};

}  // namespace bowpad::host
