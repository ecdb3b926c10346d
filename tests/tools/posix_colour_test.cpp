// Colour on standard output, with standard output put on a pseudo-terminal and on a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "common/tool_process.h"

namespace {

// Standard output moved onto another descriptor for the test, and put back after it.
class StandardOutputOn {
  public:
    explicit StandardOutputOn(int fd) : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    ~StandardOutputOn() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

// A pseudo-terminal's two ends; its terminal end is what a program sees as its terminal.
struct Terminal {
    Terminal() {
        controller = posix_openpt(O_RDWR | O_NOCTTY);
        if (controller >= 0 && grantpt(controller) == 0 && unlockpt(controller) == 0)
            terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        close(terminal);
        close(controller);
    }
    int controller = -1;
    int terminal = -1;
};

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

TEST(ColourTest, OnlyATerminalWithoutNoColorShowsColour) {
    Terminal terminal;
    ASSERT_GE(terminal.terminal, 0) << "no pseudo-terminal";
    Pipe pipe;
    struct Case {
        bool onTerminal;
        const char* noColor;  // NO_COLOR's value, or null for unset
        bool colour;
    };
    for (const Case& c : {Case{true, nullptr, true}, Case{true, "1", false}, Case{true, "", false},
                          Case{false, nullptr, false}, Case{false, "1", false}}) {
        if (c.noColor == nullptr) {
            unsetenv("NO_COLOR");
        } else {
            setenv("NO_COLOR", c.noColor, 1);
        }
        bool colour;
        {
            StandardOutputOn redirected(c.onTerminal ? terminal.terminal : pipe.ends[1]);
            colour = bowpad::tools::StandardOutputShowsColour();
        }
        EXPECT_EQ(colour, c.colour)
            << "terminal " << c.onTerminal << ", NO_COLOR " << (c.noColor ? c.noColor : "unset");
    }
    unsetenv("NO_COLOR");
}

}  // namespace
