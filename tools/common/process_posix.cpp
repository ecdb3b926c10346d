#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/tool_process.h"

namespace bowpad::tools {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

void OnInterruptRequest(void (*interrupt)()) {
    static void (*handler)() = nullptr;  // set before either signal can call it
    handler = interrupt;
    auto onSignal = [](int) { handler(); };
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool StandardErrorIsTerminal() {
    return isatty(fileno(stderr)) != 0;
}

bool StandardOutputShowsColour() {
    return isatty(fileno(stdout)) != 0 && std::getenv("NO_COLOR") == nullptr;
}

bool StandardOutputDrawsScreens() {
    const char* term = std::getenv("TERM");
    return isatty(fileno(stdout)) != 0 && term != nullptr && std::string(term) != "dumb";
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void WriteStandardError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace bowpad::tools
