#include "host/host_object.h"

#include "common/raised_flag.h"
#include "common/wide_text.h"

#include <atomic>

namespace bowpad::host {
namespace {

// Set by the signal handler, read by every thread of the session: a lock-free atomic serves both.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "safe to store from a signal handler");
// Raised with it, so that a session's sleep ends at the interrupt.
tools::RaisedFlag gInterruptRaised;

}  // namespace

void SessionEnd::Interrupt() {
    gInterrupted.store(1);
    gInterruptRaised.Raise();
}

bool SessionEnd::Requested() const {
    return requested_.load() || gInterrupted.load() != 0;
}

void SessionEnd::Request(const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (requested_.load())
            return;
        reason_ = reason;
        requested_.store(true);
    }
    raised_.Raise();
}

std::string SessionEnd::Reason() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!requested_.load() && gInterrupted.load() != 0)
        return kInterrupted;
    return reason_;
}

bool SessionEnd::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    // Asleep until the end is requested, the process is interrupted or the deadline comes: no
    // waking to look (a session in a terminal sleeps here for hours).
    while (!Requested()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
        tools::RaisedFlag::SleepUntilAny({&raised_, &gInterruptRaised}, deadline);
    }
    return false;
}

bool SessionEnd::SleepUntil(std::chrono::steady_clock::time_point deadline,
                            const tools::RaisedFlag& flag) {
    if (Requested() || std::chrono::steady_clock::now() >= deadline)
        return false;
    tools::RaisedFlag::SleepUntilAny({&raised_, &gInterruptRaised, &flag}, deadline);
    return !Requested() && std::chrono::steady_clock::now() < deadline;
}

int ReferenceHost::RegisterCallbacks(const CallbackTable* table) {
    // The table lives only for this call: keep a copy.
    if (table != nullptr) {
        table_ = *table;
        registered_ = true;
    }
    return 0;
}

int ReferenceHost::Vibrate() {
    // The phone first: the console line is a write to the capture pipe, which wakes its reader.
    if (vibrate_)
        vibrate_();
    console_.Line(Source::kPhone, "vibrates (the game asked)");
    return 0;
}

std::wstring ReferenceHost::GetSetting(const wchar_t* key) {
    if (key == nullptr)
        return {};
    auto found = settings_.find(tools::Narrow(key));
    return found == settings_.end() ? std::wstring() : tools::Widen(found->second);
}

int ReferenceHost::HostCommand(int command, const wchar_t* text) {
    std::string name = text == nullptr ? std::string() : tools::Narrow(text);
    console_.Line(Source::kHost, "host command " + std::to_string(command) + " \"" + name + "\"");
    if (name == "CloseGame" && closeGame_)
        closeGame_();
    else if (name == "CloseGame")
        end_.Request("the game asked to close");
    return 0;
}

}  // namespace bowpad::host
