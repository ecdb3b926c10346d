#include <csignal>

#include "process.h"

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

}  // namespace bowpad::tools
