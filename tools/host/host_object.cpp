#include "host_object.h"

#include "os.h"

#include <atomic>

namespace bowpad::host {
namespace {

// Set by the signal handler, read by every thread of the session: a lock-free atomic serves both.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "safe to store from a signal handler");

}  // namespace

void SessionEnd::Interrupt() {
    gInterrupted.store(1);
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
    changed_.notify_all();
}

std::string SessionEnd::Reason() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!requested_.load() && gInterrupted.load() != 0)
        return kInterrupted;
    return reason_;
}

bool SessionEnd::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // In slices, so that an interrupt, which cannot notify, is seen soon too.
    while (!Requested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    return false;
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
    auto found = settings_.find(Narrow(key));
    return found == settings_.end() ? std::wstring() : Widen(found->second);
}

int ReferenceHost::HostCommand(int command, const wchar_t* text) {
    std::string name = text == nullptr ? std::string() : Narrow(text);
    console_.Line(Source::kHost, "host command " + std::to_string(command) + " \"" + name + "\"");
    if (name == "CloseGame")
        end_.Request("the game asked to close");
    return 0;
}

}  // namespace bowpad::host
