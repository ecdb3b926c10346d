// The phone page's messages through the host's two readers: the reader of the motion message
// alone, which takes the page's 50 texts a second without a document, and the full parser. For
// every text the first one answers, the second must give the same answer, to the bit (a -0 is not
// a 0); ParsePageMessage must always answer as the full parser does. Whatever is delivered must
// be what the host can record: motion finite and within range, and each input written as a trace
// line must read back to the same values.
//
// Input: the first byte picks how the rest becomes a text.
//   even  the rest, as it comes
//   odd   a motion message: a byte for the member's name, then for each of the three numbers a
//         byte for its form and 8 bytes of a double (forms below), 8 bytes for the blanks around
//         the tokens, and what is left as a tail after the closing brace
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/trace.h"
#include "phone/page/page_protocol.h"
#include "support/fuzz_env.h"

namespace {

using bowpad::phone::Accel;
using bowpad::phone::Alive;
using bowpad::phone::Key;
using bowpad::phone::Malformed;
using bowpad::phone::PageMessage;
using bowpad::phone::PhoneTouch;
using bowpad::phone::Ping;
using fuzzsupport::ByteReader;
using namespace std::string_view_literals;

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const Accel& a, const Accel& b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}
bool Same(const PhoneTouch& a, const PhoneTouch& b) {
    return a.phase == b.phase && a.count == b.count && SameBits(a.time, b.time) && a.x == b.x &&
           a.y == b.y;
}
bool Same(const Alive&, const Alive&) {
    return true;
}
bool Same(const Key& a, const Key& b) {
    return a.code == b.code && a.state == b.state;
}
bool Same(const Ping& a, const Ping& b) {
    return SameBits(a.id, b.id);
}
bool Same(const Malformed& a, const Malformed& b) {
    return a.why == b.why;
}

bool Same(const PageMessage& a, const PageMessage& b) {
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&b](const auto& one) { return Same(one, std::get<std::decay_t<decltype(one)>>(b)); }, a);
}

// The input as a trace line read back: what a record of it replays.
bowpad::host::Input Replayed(const bowpad::host::Input& input) {
    const std::string line = bowpad::host::FormatTraceLine({0, input});
    const bowpad::host::LineResult read = bowpad::host::ParseTraceLine(line);
    FUZZ_CHECK(read.kind == bowpad::host::LineResult::kEntry);
    return read.entry.input;
}

void CheckRecordable(const PageMessage& message) {
    using namespace bowpad::host;
    if (const auto* a = std::get_if<Accel>(&message)) {
        for (double g : {a->x, a->y, a->z})
            FUZZ_CHECK(std::isfinite(g) && std::fabs(g) <= bowpad::phone::kLargestAccelG);
        const AccelInput back = std::get<AccelInput>(Replayed(AccelInput{a->x, a->y, a->z}));
        FUZZ_CHECK(SameBits(back.x, a->x) && SameBits(back.y, a->y) && SameBits(back.z, a->z));
    } else if (const auto* t = std::get_if<PhoneTouch>(&message)) {
        const TouchInput touch{t->phase, t->count, t->time, t->x, t->y};
        const TouchInput back = std::get<TouchInput>(Replayed(touch));
        FUZZ_CHECK(back.phase == t->phase && back.count == t->count &&
                   SameBits(back.time, t->time) && back.x == t->x && back.y == t->y);
    } else if (const auto* k = std::get_if<Key>(&message)) {
        const KeyInput back = std::get<KeyInput>(Replayed(KeyInput{k->code, k->state}));
        FUZZ_CHECK(back.key == k->code && back.state == k->state);
    } else if (const auto* p = std::get_if<Ping>(&message)) {
        FUZZ_CHECK(std::isfinite(p->id));
    }
}

// One number as text. Forms (the form byte's low 3 bits): printf's %.17g, %.3f, %.6e, %.0f,
// %.25g and %E of the double, which may be any bit pattern (nan and inf included); the value a
// few steps of a double from the range's end (the double's first byte, signed, is the count), by
// %.17g; or the double's 8 bytes as text. The next bits change the text: a leading '-', '+' or
// '0', no digit before the point, an upper-case exponent mark.
std::string NumberText(uint8_t form, double value, const uint8_t raw[8]) {
    static const char* const kFormats[] = {"%.17g", "%.3f", "%.6e", "%.0f", "%.25g", "%E"};
    char text[512];
    const int kind = form & 7;
    if (kind < 6) {
        std::snprintf(text, sizeof text, kFormats[kind], value);
    } else if (kind == 6) {
        double edge = bowpad::phone::kLargestAccelG * bowpad::phone::kStandardGravity;
        const int steps = static_cast<int8_t>(raw[0]);
        for (int i = 0; i < std::abs(steps); ++i)
            edge = std::nextafter(edge, steps < 0 ? 0.0 : INFINITY);
        std::snprintf(text, sizeof text, "%s%.17g", (raw[1] & 1) ? "-" : "", edge);
    } else {
        return std::string(reinterpret_cast<const char*>(raw), 8);
    }
    std::string number = text;
    switch (form >> 3 & 7) {
        case 1:
            number = "-" + number;
            break;
        case 2:
            number = "+" + number;
            break;
        case 3:
            number = "0" + number;
            break;
        case 4:
            if (const size_t point = number.find('.'); point != std::string::npos)
                number.erase(number[0] == '-' ? 1 : 0, point - (number[0] == '-' ? 1 : 0));
            break;
        case 5:
            if (const size_t e = number.find('e'); e != std::string::npos)
                number[e] = 'E';
            break;
        default:
            break;
    }
    return number;
}

std::string MotionText(ByteReader& in) {
    static const char* const kNames[] = {
        "\"motion\"",  "\"mo\\u0074ion\"", "\"Motion\"", "\"motion\\u0000\"",
        "\"motion \"", "\"\\u006dotion\"", "motion",     "\"motion\"\"motion\""};
    // Blanks JSON allows, and two it does not: a form feed and a NUL byte.
    static const std::string_view kBlanks[] = {""sv,   ""sv,   " "sv,    "\t"sv,
                                               "\n"sv, "\r"sv, "\x0c"sv, "\0"sv};
    const std::string name = kNames[in.Byte() & 7];
    std::string numbers[3];
    for (std::string& number : numbers) {
        const uint8_t form = in.Byte();
        uint8_t raw[8];
        for (uint8_t& b : raw)
            b = in.Byte();
        double value;
        std::memcpy(&value, raw, sizeof value);
        number = NumberText(form, value, raw);
    }
    uint64_t blanks = in.Raw<uint64_t>();
    auto blank = [&blanks]() {
        const std::string_view chosen = kBlanks[blanks & 7];
        blanks >>= 3;
        return std::string(chosen);
    };
    std::string text = blank() + "{" + blank() + name + blank() + ":" + blank() + "[";
    for (int i = 0; i < 3; ++i)
        text += blank() + numbers[i] + blank() + (i < 2 ? "," : "]");
    text += "}";
    while (!in.Empty())
        text.push_back(static_cast<char>(in.Byte()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    ByteReader in(data + 1, size - 1);
    const std::string text = (data[0] & 1)
                                 ? MotionText(in)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::optional<PageMessage> quick = bowpad::phone::ReadMotionMessage(text);
    const PageMessage full = bowpad::phone::ParseWithDocument(text);
    if (quick) {
        FUZZ_CHECK(std::holds_alternative<Accel>(*quick) ||
                   std::holds_alternative<Malformed>(*quick));
        FUZZ_CHECK(Same(*quick, full));
    }
    const PageMessage parsed = bowpad::phone::ParsePageMessage(text);
    FUZZ_CHECK(Same(parsed, full));
    // The whole text is the message: a NUL byte has no place in JSON.
    if (text.find('\0') != std::string::npos)
        FUZZ_CHECK(std::holds_alternative<Malformed>(parsed));
    CheckRecordable(parsed);
    return 0;
}
