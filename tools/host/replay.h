// Delivers a trace to the module through the callbacks it registered, paced by the time stamps.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "bowpad/module_api.h"
#include "host/console.h"
#include "host/host_object.h"
#include "host/trace.h"

namespace bowpad::host {

struct ReplaySettings {
    double speed = 1.0;           // 0: no waiting at all
    bool verbose = false;         // show accelerometer samples too
    std::FILE* record = nullptr;  // every delivered input, as a trace line
};

// The most of a note the console shows; notes are the trace author's, not a phone's.
constexpr size_t kLongestNoteChars = 200;

// from plus seconds, which lie between 0 and kLongestWaitS (checked with the options and the
// trace).
std::chrono::steady_clock::time_point SecondsAfter(std::chrono::steady_clock::time_point from,
                                                   double seconds);

// False, with error, when speed (above 0) would put the trace's last input beyond kLongestWaitS.
bool PaceFits(const Trace& trace, double speed, std::string& error);

// Returns the number of inputs delivered; stops early when the session end is requested.
int ReplayTrace(const Trace& trace, const CallbackTable& callbacks, const ReplaySettings& settings,
                Console& console, SessionEnd& end);

// Delivers one input as the replay does: shown, handed to its callback, recorded.
void DeliverEntry(const TraceEntry& entry, const CallbackTable& callbacks,
                  const ReplaySettings& settings, Console& console);

// The line shown for an input, e.g. "touch down at (100, 220)".
std::string DescribeInput(const Input& input);

}  // namespace bowpad::host
