#include "host/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <new>

#include <nlohmann/json.hpp>

#include "common/input_fields.h"
#include "common/printable.h"

namespace bowpad::host {
namespace {

using Json = nlohmann::json;
using tools::FieldRange;

// Parts of a line quoted in an error (a member's name, the text around a syntax error) are cut
// to this, so that a huge token gives a short error line.
constexpr size_t kLongestQuotedChars = 40;
constexpr size_t kLongestErrorChars = 160;

std::string Quoted(const std::string& name) {
    return "\"" + tools::Printable(name, kLongestQuotedChars) + "\"";
}

// The members that carry an input; a line holds exactly one of them.
constexpr const char* kInputNames[] = {"accel", "touch", "key", "event", "note"};

struct Failure {
    std::string what;
};

// nlohmann's message without its exception tag and line (a trace line is one JSON line).
std::string DescribeParseError(const nlohmann::json::parse_error& e) {
    std::string text = e.what();
    auto syntax = text.find("syntax error");
    std::string detail = syntax == std::string::npos ? text : text.substr(syntax);
    return "malformed JSON at column " + std::to_string(e.byte) + ": " +
           tools::Printable(detail, kLongestErrorChars);
}

double Number(const Json& value, const std::string& name) {
    if (!value.is_number())
        throw Failure{name + " must be a number"};
    double number = value.get<double>();
    if (!std::isfinite(number))
        throw Failure{name + " must be finite"};
    return number;
}

int64_t Whole(const Json& value, const std::string& name, FieldRange range) {
    const auto [low, high] = range;
    if (!value.is_number_integer())
        throw Failure{name + " must be a whole number"};
    int64_t number =
        value.is_number_unsigned()
            ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), INT64_MAX))
            : value.get<int64_t>();
    if (number < low || number > high) {
        throw Failure{name + " must be from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", got " + std::to_string(number)};
    }
    return number;
}

const Json& Pair(const Json& value, const std::string& name, const char* shape) {
    if (!value.is_array() || value.size() != 2) {
        throw Failure{"\"" + name + "\" needs 2 numbers " + shape +
                      (value.is_array() ? ", got " + std::to_string(value.size()) : "")};
    }
    return value;
}

// Motion beyond this many g on an axis is refused, as the phone's reader does: no sensor comes
// near, and a huge value would pass to the module's arithmetic.
constexpr double kLargestAccelG = 50;

double Axis(const Json& value, const std::string& name) {
    const double g = Number(value, name);
    if (std::fabs(g) > kLargestAccelG)
        throw Failure{name + " must be within +-50 g"};
    return g;
}

AccelInput ReadAccel(const Json& value) {
    if (!value.is_array() || value.size() != 3) {
        throw Failure{"\"accel\" needs 3 numbers [x,y,z]" +
                      (value.is_array() ? ", got " + std::to_string(value.size()) : "")};
    }
    return {Axis(value[0], "accel x"), Axis(value[1], "accel y"), Axis(value[2], "accel z")};
}

TouchInput ReadTouch(const Json& value, double t) {
    if (!value.is_object())
        throw Failure{"\"touch\" must be an object"};
    for (auto& [name, member] : value.items()) {
        (void)member;
        if (name != "phase" && name != "count" && name != "time" && name != "x" && name != "y") {
            throw Failure{"unknown touch member " + Quoted(name)};
        }
    }
    for (const char* required : {"phase", "x", "y"}) {
        if (!value.contains(required))
            throw Failure{"touch without \"" + std::string(required) + "\""};
    }
    TouchInput touch;
    touch.phase = static_cast<int>(Whole(value["phase"], "touch phase", tools::kTouchPhaseRange));
    touch.count =
        value.contains("count")
            ? static_cast<int>(Whole(value["count"], "touch count", tools::kTouchCountRange))
            : 1;
    touch.time = value.contains("time") ? Number(value["time"], "touch time") : t;
    touch.x = static_cast<int>(Whole(value["x"], "touch x", tools::kTouchPositionRange));
    touch.y = static_cast<int>(Whole(value["y"], "touch y", tools::kTouchPositionRange));
    return touch;
}

Input ReadInput(const std::string& name, const Json& value, double t) {
    if (name == "accel")
        return ReadAccel(value);
    if (name == "touch")
        return ReadTouch(value, t);
    if (name == "key") {
        const Json& pair = Pair(value, name, "[code,state]");
        return KeyInput{static_cast<int>(Whole(pair[0], "key code", tools::kKeyRange)),
                        static_cast<int>(Whole(pair[1], "key state", tools::kKeyRange))};
    }
    if (name == "event") {
        const Json& pair = Pair(value, name, "[type,value]");
        return EventInput{
            static_cast<int>(Whole(pair[0], "event type", tools::kEventTypeRange)),
            static_cast<int32_t>(Whole(pair[1], "event value", tools::kEventValueRange))};
    }
    if (!value.is_string())
        throw Failure{"\"note\" must be a string"};
    return NoteInput{value.get<std::string>()};
}

TraceEntry ReadEntry(const Json& line) {
    if (!line.is_object())
        throw Failure{"expected a JSON object"};
    for (auto& [name, member] : line.items()) {
        (void)member;
        bool known = name == "t";
        for (const char* input : kInputNames)
            known = known || name == input;
        if (!known)
            throw Failure{"unknown member " + Quoted(name)};
    }
    const char* inputName = nullptr;
    for (const char* input : kInputNames) {
        if (!line.contains(input))
            continue;
        if (inputName != nullptr) {
            throw Failure{"more than one input: \"" + std::string(inputName) + "\" and \"" + input +
                          "\""};
        }
        inputName = input;
    }
    if (!line.contains("t"))
        throw Failure{"missing \"t\""};
    TraceEntry entry;
    entry.t = Number(line["t"], "\"t\"");
    if (entry.t < 0)
        throw Failure{"\"t\" must not be negative"};
    if (entry.t > kLongestWaitS)
        throw Failure{"\"t\" must be at most 1e9 s (about 31 years)"};
    if (inputName == nullptr)
        throw Failure{"no input: expected one of accel, touch, key, event, note"};
    entry.input = ReadInput(inputName, line[inputName], entry.t);
    return entry;
}

// Visitor that writes the input's member into an ordered object, after "t".
struct InputWriter {
    nlohmann::ordered_json& out;
    void operator()(const AccelInput& a) const { out["accel"] = {a.x, a.y, a.z}; }
    void operator()(const TouchInput& touch) const {
        out["touch"] = {{"phase", touch.phase},
                        {"count", touch.count},
                        {"time", touch.time},
                        {"x", touch.x},
                        {"y", touch.y}};
    }
    void operator()(const KeyInput& key) const { out["key"] = {key.key, key.state}; }
    void operator()(const EventInput& event) const { out["event"] = {event.type, event.value}; }
    void operator()(const NoteInput& note) const { out["note"] = note.text; }
};

}  // namespace

LineResult ParseTraceLine(const std::string& line) {
    LineResult result;
    if (line.find_first_not_of(" \t\r\n") == std::string::npos)
        return result;
    if (const size_t nul = tools::NulByteAt(line); nul != std::string::npos) {
        result.kind = LineResult::kError;
        result.error = "malformed JSON at column " + std::to_string(nul + 1) + ": a NUL byte";
        return result;
    }
    try {
        result.entry = ReadEntry(Json::parse(line));
        result.kind = LineResult::kEntry;
    } catch (const nlohmann::json::parse_error& e) {
        result.kind = LineResult::kError;
        result.error = DescribeParseError(e);
    } catch (const nlohmann::json::exception& e) {
        // Not a syntax error, but JSON this parser cannot hold, e.g. a number beyond a double.
        std::string text = e.what();
        auto tag = text.find("] ");
        result.kind = LineResult::kError;
        result.error = "malformed JSON: " +
                       tools::Printable(tag == std::string::npos ? text : text.substr(tag + 2),
                                        kLongestErrorChars);
    } catch (const Failure& failure) {
        result.kind = LineResult::kError;
        result.error = failure.what;
    }
    return result;
}

std::string FormatTraceLine(const TraceEntry& entry) {
    nlohmann::ordered_json out;
    out["t"] = entry.t;
    std::visit(InputWriter{out}, entry.input);
    return out.dump();
}

LineRead ReadLineWithin(std::istream& in, std::string& line, size_t longest) {
    line.clear();
    std::streambuf* bytes = in.rdbuf();
    for (;;) {
        int c = bytes->sbumpc();
        if (c == std::char_traits<char>::eof())
            return line.empty() ? LineRead::kEnd : LineRead::kLine;
        if (c == '\n')
            return LineRead::kLine;
        if (line.size() == longest)
            return LineRead::kTooLong;
        line.push_back(static_cast<char>(c));
    }
}

namespace {

// ReadTrace without the memory check.
bool ReadEntries(std::istream& in, Trace& trace, int& number, std::string& error) {
    std::string line;
    for (number = 1;; ++number) {
        LineRead read = ReadLineWithin(in, line, kLongestTraceLineBytes);
        if (read == LineRead::kEnd)
            return true;
        if (read == LineRead::kTooLong) {
            error = "line " + std::to_string(number) + ": longer than " +
                    std::to_string(kLongestTraceLineBytes) + " bytes, the most a line may hold";
            return false;
        }
        LineResult result = ParseTraceLine(line);
        if (result.kind == LineResult::kBlank)
            continue;
        if (result.kind == LineResult::kError) {
            error = "line " + std::to_string(number) + ": " + result.error;
            return false;
        }
        const double t = result.entry.t;
        if (!trace.Add(std::move(result.entry))) {
            error = "line " + std::to_string(number) + ": time goes back, from " +
                    Json(trace.Duration()).dump() + " to " + Json(t).dump();
            return false;
        }
    }
}

}  // namespace

bool Trace::Add(TraceEntry entry) {
    if (entry.t < duration_)
        return false;
    duration_ = entry.t;
    entries_.push_back(std::move(entry));
    return true;
}

bool ReadTrace(std::istream& in, Trace& trace, std::string& error) {
    trace = Trace{};
    int number = 0;
    try {
        return ReadEntries(in, trace, number, error);
    } catch (const std::bad_alloc&) {
        trace = Trace{};
        error = "line " + std::to_string(number) + ": out of memory: the trace is too large";
        return false;
    }
}

}  // namespace bowpad::host
