#include "host/replay.h"

#include <algorithm>
#include <chrono>

#include "common/printable.h"

namespace bowpad::host {
namespace {

using Clock = std::chrono::steady_clock;

// Calls the registered callback for one input, the way a phone link would.
struct Deliverer {
    const CallbackTable& callbacks;
    void operator()(const AccelInput& a) const { callbacks.onAccelerometer(a.x, a.y, a.z); }
    void operator()(const TouchInput& touch) const {
        HostTouch record{};
        record.time = touch.time;
        record.x = static_cast<uint16_t>(touch.x);
        record.y = static_cast<uint16_t>(touch.y);
        record.phase = static_cast<uint8_t>(touch.phase);
        record.count = static_cast<uint8_t>(touch.count);
        callbacks.onTouch(0, &record);
    }
    void operator()(const KeyInput& key) const {
        callbacks.onKeyMap(static_cast<uint16_t>(key.key), static_cast<uint16_t>(key.state));
    }
    void operator()(const EventInput& event) const {
        callbacks.onEvent(static_cast<uint16_t>(event.type), event.value);
    }
    void operator()(const NoteInput&) const {}
};

struct Describer {
    std::string operator()(const AccelInput& a) const {
        char text[96];
        std::snprintf(text, sizeof text, "accel (%.3f, %.3f, %.3f) g", a.x, a.y, a.z);
        return text;
    }
    std::string operator()(const TouchInput& touch) const {
        const char* phase = touch.phase == kTouchDown   ? "down"
                            : touch.phase == kTouchMove ? "move"
                            : touch.phase == kTouchUp   ? "up"
                                                        : nullptr;
        std::string text = "touch " + (phase != nullptr ? std::string(phase)
                                                        : "phase " + std::to_string(touch.phase));
        text += " at (" + std::to_string(touch.x) + ", " + std::to_string(touch.y) + ")";
        if (touch.count != 1)
            text += " count " + std::to_string(touch.count);
        return text;
    }
    std::string operator()(const KeyInput& key) const {
        return "key " + std::to_string(key.key) + " state " + std::to_string(key.state);
    }
    std::string operator()(const EventInput& event) const {
        std::string text =
            "event " + std::to_string(event.type) + " value " + std::to_string(event.value);
        if (event.type == kEventDisconnect)
            text += " (disconnected)";
        return text;
    }
    // Shown as a phone line: a control character in it could forge another source's line.
    std::string operator()(const NoteInput& note) const {
        return tools::Printable(note.text, kLongestNoteChars);
    }
};

}  // namespace

Clock::time_point SecondsAfter(Clock::time_point from, double seconds) {
    // Clamped all the same: past the end of its range the conversion is undefined.
    const double bounded = std::clamp(seconds, 0.0, kLongestWaitS);
    return from +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

bool PaceFits(const Trace& trace, double speed, std::string& error) {
    if (speed <= 0 || trace.Duration() / speed <= kLongestWaitS)
        return true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "--speed %g stretches the trace's %g s to %g s, beyond the longest wait of 1e9 "
                  "s",
                  speed, trace.Duration(), trace.Duration() / speed);
    error = text;
    return false;
}

std::string DescribeInput(const Input& input) {
    return std::visit(Describer{}, input);
}

void DeliverEntry(const TraceEntry& entry, const CallbackTable& callbacks,
                  const ReplaySettings& settings, Console& console) {
    console.SetTraceTime(entry.t);
    bool isAccel = std::holds_alternative<AccelInput>(entry.input);
    if (!isAccel || settings.verbose)
        console.Line(Source::kPhone, DescribeInput(entry.input));
    if (std::holds_alternative<NoteInput>(entry.input))
        return;
    std::visit(Deliverer{callbacks}, entry.input);
    if (settings.record != nullptr) {
        std::fputs((FormatTraceLine(entry) + "\n").c_str(), settings.record);
    }
}

int ReplayTrace(const Trace& trace, const CallbackTable& callbacks, const ReplaySettings& settings,
                Console& console, SessionEnd& end) {
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress{};
    int delivered = 0;
    for (const TraceEntry& entry : trace.Entries()) {
        if (settings.speed > 0) {
            if (!end.WaitUntil(SecondsAfter(start, entry.t / settings.speed)))
                break;
        } else if (end.Requested()) {
            break;
        }
        DeliverEntry(entry, callbacks, settings, console);
        if (std::holds_alternative<NoteInput>(entry.input))
            continue;
        ++delivered;
        if (Clock::now() - lastProgress > std::chrono::milliseconds(100)) {
            lastProgress = Clock::now();
            console.Progress(entry.t, trace.Duration());
        }
    }
    console.EndProgress();
    return delivered;
}

}  // namespace bowpad::host
