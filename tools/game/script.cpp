#include "game/script.h"

#include <filesystem>
#include <fstream>

#include "common/wide_text.h"

namespace game {
namespace {

// A script's text, with "\t" for a tab.
std::wstring Unescaped(const std::string& utf8) {
    const std::wstring text = bowpad::tools::Widen(utf8);
    std::wstring unescaped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L't') {
            unescaped += L'\t';
            ++i;
        } else {
            unescaped += text[i];
        }
    }
    return unescaped;
}

}  // namespace

bool LoadScript(const std::string& path, std::vector<Step>& steps, std::string& error) {
    // u8path: the path is UTF-8 on every platform, not the Windows code page.
    std::ifstream file(std::filesystem::u8path(path));
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "send" && !rest.empty()) {
            steps.push_back({Step::Kind::Send, Unescaped(rest)});
        } else if (word == "expect" && !rest.empty()) {
            steps.push_back({Step::Kind::Expect, Unescaped(rest)});
        } else if (word == "wait" && !rest.empty() &&
                   rest.find_first_not_of("0123456789") == std::string::npos && rest.size() < 9) {
            steps.push_back({Step::Kind::Wait, L"", std::stoll(rest)});
        } else {
            error = path + ":" + std::to_string(number) +
                    ": expected send TEXT, wait MS or expect TEXT";
            return false;
        }
    }
    return true;
}

ScriptPlayer::Progress ScriptPlayer::Advance(int64_t nowMs,
                                             const std::vector<std::wstring>& received,
                                             std::vector<std::wstring>& outbox) {
    while (next_ < steps_.size()) {
        const Step& step = steps_[next_];
        if (step.kind == Step::Kind::Send) {
            outbox.push_back(step.text);
        } else if (step.kind == Step::Kind::Wait) {
            if (waitUntilMs_ < 0)
                waitUntilMs_ = nowMs + step.ms;
            if (nowMs < waitUntilMs_)
                return Progress::Waiting;
        } else {
            while (seen_ < received.size() && received[seen_] != step.text)
                ++seen_;
            if (seen_ == received.size()) {
                if (waitUntilMs_ < 0)
                    waitUntilMs_ = nowMs + kExpectTimeoutMs;
                return nowMs < waitUntilMs_ ? Progress::Waiting : Progress::Failed;
            }
            ++seen_;
        }
        waitUntilMs_ = -1;
        ++next_;
    }
    return Progress::Done;
}

int ScriptPlayer::TimeoutMs(int64_t nowMs) const {
    if (next_ >= steps_.size())
        return -1;
    if (waitUntilMs_ < 0)
        return 0;
    return waitUntilMs_ > nowMs ? static_cast<int>(waitUntilMs_ - nowMs) : 0;
}

}  // namespace game
