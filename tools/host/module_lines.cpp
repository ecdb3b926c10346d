/*
 * Sorts one line of the module's console output by comparing it with the forms declared in
 * gamelink/module_lines.h. A line with the read prefix yields the text after it, a line that fits
 * an echoed command form is kept whole, and the rest stays kOther. The scene lookup builds on that
 * sorting, while the shake lookup matches its own form directly. Nothing is kept between calls,
 * and a returned message points into the caller's text, which must outlive it.
 */
#include "host/module_lines.h"

#include <charconv>
#include <cstdio>

#include "gamelink/module_lines.h"

namespace bowpad::host {
namespace {

// The module's keywords are ASCII: a narrow line holds them byte for byte.
bool StartsWithWide(std::string_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where
        // char is signed.
        if (static_cast<wchar_t>(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// The line with %d in form standing for a signed decimal integer, the rest to the letter; the
// integers' values in values (up to two).
bool Matches(std::string_view line, std::string_view form, int* values, int capacity) {
    int count = 0;
    while (!form.empty()) {
        if (form.substr(0, 2) == "%d") {
            // Checked before the write, so a form with more %d than capacity fails instead of
            // running past values.
            if (count == capacity)
                return false;
            // from_chars takes a minus sign but no plus sign or leading space, and reports a
            // number too large for int as an error, so such a line does not match.
            const auto [end, error] =
                std::from_chars(line.data(), line.data() + line.size(), values[count]);
            if (error != std::errc() || end == line.data())
                return false;
            line.remove_prefix(static_cast<size_t>(end - line.data()));
            form.remove_prefix(2);
            ++count;
            continue;
        }
        if (line.empty() || line.front() != form.front())
            return false;
        line.remove_prefix(1);
        form.remove_prefix(1);
    }
    // Text left over after the form is used up means no match: "A:3x" does not fit "A:%d".
    return line.empty();
}

bool IsSceneName(std::string_view name) {
    if (name.empty() || name.size() > kLongestSceneName)
        return false;
    for (char c : name) {
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

}  // namespace

ModuleLine ReadModuleLine(std::string_view line) {
    constexpr std::string_view kRead = kReadLinePrefix;
    if (line.substr(0, kRead.size()) == kRead)
        return {ModuleLine::Kind::kRead, line.substr(kRead.size())};
    int values[2];
    for (const Outgoing* sent : sent::kEchoed) {
        if (Matches(line, sent->line, values, 2))
            return {ModuleLine::Kind::kSent, line};
    }
    return {};
}

std::string SceneOfModuleLine(std::string_view line) {
    const ModuleLine read = ReadModuleLine(line);
    constexpr std::wstring_view kKeyword = kSceneKeyword;
    // The prefix test must come first: substr throws when its start lies beyond the end of the
    // message. A message that is just the keyword gives an empty piece here, which is not ":".
    if (read.kind != ModuleLine::Kind::kRead || !StartsWithWide(read.message, kKeyword) ||
        read.message.substr(kKeyword.size(), 1) != ":") {
        return {};
    }
    const std::string_view name = read.message.substr(kKeyword.size() + 1);
    return IsSceneName(name) ? std::string(name) : std::string();
}

std::optional<int> ShakeOfModuleLine(std::string_view line) {
    int level = 0;
    if (!Matches(line, sent::kShake.line, &level, 1))
        return std::nullopt;
    return level;
}

}  // namespace bowpad::host
