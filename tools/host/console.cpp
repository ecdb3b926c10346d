#include "host/console.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/tool_process.h"

namespace bowpad::host {
namespace {

const char* Prefix(Source source) {
    switch (source) {
        case Source::kPhone:
            return "phone | ";
        case Source::kModule:
            return "module| ";
        case Source::kHost:
            return "host  | ";
    }
    return "";
}

const char* SourceName(Source source) {
    switch (source) {
        case Source::kPhone:
            return "phone";
        case Source::kModule:
            return "module";
        case Source::kHost:
            return "host";
    }
    return "";
}

// Starts a host line in the captured output; the next character names its source.
constexpr char kHostMark = '\x1e';

char SourceCode(Source source) {
    return source == Source::kPhone ? 'P' : 'H';
}

}  // namespace

Console::Console(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

Console::~Console() {
    EndProgress();
    if (log_ != nullptr)
        std::fclose(log_);
}

bool Console::OpenLog(const std::string& path) {
    log_ = tools::OpenFileForWriting(path);
    return log_ != nullptr;
}

void Console::SetTraceTime(double t) {
    // Only log entries carry the time: without a log the pipe would carry a write and a wake-up
    // per input for nothing.
    if (!capturing_ || log_ == nullptr) {
        traceTime_.store(t);
        return;
    }
    // Through the pipe too, so that each module line is stamped with the input before it.
    char marked[48];
    int length = std::snprintf(marked, sizeof marked, "%cT%.17g\n", kHostMark, t);
    std::lock_guard<std::mutex> guard(stdoutMutex_);
    std::fwrite(marked, 1, static_cast<size_t>(length), stdout);
    std::fflush(stdout);
}

void Console::SetModuleLineWatcher(std::function<void(const std::string&)> watcher) {
    std::lock_guard<std::mutex> guard(mutex_);
    watcher_ = std::move(watcher);
}

void Console::Line(Source source, const std::string& text) {
    if (!capturing_) {
        Emit(source, text);
        return;
    }
    std::string marked = std::string(1, kHostMark) + SourceCode(source) + text + "\n";
    std::lock_guard<std::mutex> guard(stdoutMutex_);
    std::fwrite(marked.data(), 1, marked.size(), stdout);
    std::fflush(stdout);
}

void Console::Captured(const std::string& line) {
    if (line.size() >= 2 && line[0] == kHostMark && line[1] == 'T') {
        traceTime_.store(std::strtod(line.c_str() + 2, nullptr));
    } else if (line.size() >= 2 && line[0] == kHostMark) {
        Emit(line[1] == 'P' ? Source::kPhone : Source::kHost, line.substr(2));
    } else {
        Emit(Source::kModule, line);
    }
}

void Console::Emit(Source source, const std::string& text) {
    std::function<void(const std::string&)> watcher;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string progress = progress_;
        ClearProgressLocked();
        if (PlayerScreen* screen = screen_.load(); screen == nullptr)
            write_(Prefix(source) + text + "\n");
        else if (source != Source::kModule)
            screen->Note(text);
        if (!progress.empty()) {
            tools::WriteStandardError(progress);
            progress_ = progress;
        }
        if (log_ != nullptr) {
            double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            nlohmann::ordered_json entry;
            double t = traceTime_.load();
            entry["t"] = t < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(t);
            entry["wall"] = std::round(wall * 1e4) / 1e4;
            entry["source"] = SourceName(source);
            entry["line"] = text;
            // Module text need not be valid UTF-8: replace what is not.
            std::string json = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            std::fputs((json + "\n").c_str(), log_);
            std::fflush(log_);
        }
        if (source == Source::kModule)
            watcher = watcher_;
    }
    if (watcher)
        watcher(text);
}

void Console::Progress(double t, double duration) {
    if (!progressEnabled_)
        return;
    char text[96];
    int percent = duration > 0 ? static_cast<int>(100 * t / duration) : 100;
    std::snprintf(text, sizeof text, "\rreplay %6.2f / %.2f s  %3d%%", t, duration, percent);
    std::lock_guard<std::mutex> guard(mutex_);
    if (progress_ == text)
        return;
    progress_ = text;
    tools::WriteStandardError(progress_);
}

void Console::EndProgress() {
    std::lock_guard<std::mutex> guard(mutex_);
    ClearProgressLocked();
}

void Console::ClearProgressLocked() {
    if (progress_.empty())
        return;
    // Spaces rather than an escape sequence: every terminal understands them.
    tools::WriteStandardError("\r" + std::string(progress_.size(), ' ') + "\r");
    progress_.clear();
}

}  // namespace bowpad::host
