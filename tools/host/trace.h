// Session traces: one JSON object per line, a time stamp and one phone input.
//
//   {"t":0.02,"accel":[x,y,z]}                                   acceleration in g
//   {"t":1.5,"touch":{"phase":0,"count":1,"time":1.5,"x":100,"y":220}}
//   {"t":3.0,"key":[code,state]}    {"t":4.0,"event":[type,value]}
//   {"t":2.0,"note":"raise the bow"}                             shown, never delivered
//
// README.md, "Session traces", is the full description. Parsing is a pure function of one line, so
// that the rules can be tested without a module.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <variant>
#include <vector>

#include "common/touch.h"

namespace bowpad::host {

// The longest the host waits for anything: a time stamp (at the replay's speed), --linger,
// --start-timeout. About 31 years: beyond any session, and well within a clock duration, which
// a larger number of seconds would overflow.
constexpr double kLongestWaitS = 1e9;
// The longest trace line; a longer one is an error before it is read whole.
constexpr size_t kLongestTraceLineBytes = 1 << 20;

struct AccelInput {
    double x, y, z;  // g
};

using TouchInput = tools::Touch;

struct KeyInput {
    int key, state;  // 0..65535 each
};

struct EventInput {
    int type;       // 0..65535
    int32_t value;  // signed 32-bit
};

struct NoteInput {
    std::string text;
};

using Input = std::variant<AccelInput, TouchInput, KeyInput, EventInput, NoteInput>;

struct TraceEntry {
    double t = 0;  // seconds since the start of the session
    Input input;
};

struct LineResult {
    enum Kind { kEntry, kBlank, kError } kind = kBlank;
    TraceEntry entry;
    std::string error;  // what is wrong, without the line number
};

// One line of a trace. A line of white space only is kBlank.
LineResult ParseTraceLine(const std::string& line);

// The line that ParseTraceLine reads back as the same entry, without a line break.
std::string FormatTraceLine(const TraceEntry& entry);

// A whole trace: its entries in the order of their time stamps, which may repeat but never go
// back, and its duration, the time stamp of the last (0 for none). Add alone builds it, and keeps
// both so.
class Trace {
  public:
    // Appends entry; false, leaving the trace as it was, when its time stamp is before the last.
    bool Add(TraceEntry entry);
    const std::vector<TraceEntry>& Entries() const { return entries_; }
    double Duration() const { return duration_; }

  private:
    std::vector<TraceEntry> entries_;
    double duration_ = 0;
};

// Reads a whole trace. Time stamps may repeat but never go back. On failure, error reads
// "line N: what is wrong" and the result is false; a trace too large for memory is such a failure.
bool ReadTrace(std::istream& in, Trace& trace, std::string& error);

enum class LineRead { kLine, kEnd, kTooLong };
// Reads up to the next '\n', which is taken but not kept. kTooLong as soon as the line holds
// more than longest bytes (the rest is left unread); kEnd when nothing is left.
LineRead ReadLineWithin(std::istream& in, std::string& line, size_t longest);

}  // namespace bowpad::host
