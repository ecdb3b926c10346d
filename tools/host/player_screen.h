// The host's terminal as the player's console: one screen of 80 columns by 24 rows, redrawn
// whenever what it shows changes. The QR code on the left; beside it what to do, the code, the
// certificate's one warning, the phone's and the game's state and the next step; below it the
// address and the host's latest words. Nothing is drawn inside the code, and no line is broken
// inside a word.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bowpad::host {

enum class GameShown { kWaiting, kHere, kGone, kOver };

struct ScreenState {
    std::string address;          // the page's, with its code
    std::string code;             // as it is read aloud ("ABCD EFGH")
    std::vector<std::string> qr;  // the address's QR code, one text row per two modules
    bool ownAuthority = false;    // HTTPS from this machine's authority: one warning
    bool loopback = false;        // for a browser on this machine only
    bool phoneConnected = false;
    GameShown game = GameShown::kWaiting;
    std::string scene;              // the game's, when it is here
    std::deque<std::string> notes;  // the host's latest lines, newest last
    bool windowCloses = false;      // Windows: closing the window ends the host too
};

constexpr size_t kScreenColumns = 80;
constexpr size_t kScreenRows = 24;

// The rows of the screen for state: at most kScreenRows, each at most kScreenColumns wide on a
// terminal (escape sequences of the code's colours take no columns).
std::vector<std::string> ScreenRows(const ScreenState& state);
// Columns that text takes on a terminal: its characters, without escape sequences.
size_t ScreenWidth(const std::string& text);
// text broken between words into lines of at most width columns; a word longer than a line is
// broken where it must be.
std::vector<std::string> WrapWords(const std::string& text, size_t width);

class PlayerScreen {
  public:
    // write gets each whole screen, with the sequences that clear and home the terminal.
    explicit PlayerScreen(std::function<void(const std::string&)> write)
        : write_(std::move(write)) {}

    // Each change redraws the screen; any thread.
    void Change(const std::function<void(ScreenState&)>& change);
    void Note(const std::string& line);
    void Redraw();
    // Below the screen, for the lines that follow it once the host ends.
    void Leave();

  private:
    void DrawLocked();

    std::function<void(const std::string&)> write_;
    std::mutex mutex_;
    ScreenState state_;
    bool left_ = false;
};

}  // namespace bowpad::host
