#include "host/player_screen.h"

#include <algorithm>
#include <sstream>

namespace bowpad::host {
namespace {

constexpr size_t kNotesShown = 2;  // rows below the address
constexpr size_t kGap = 2;         // columns between the code's quiet zone and the words

// What the player does next, in the game's scene.
std::string NextStep(const ScreenState& state) {
    if (!state.phoneConnected)
        return state.loopback ? "open the address in a browser on this machine."
                              : "scan the code with the phone's camera.";
    switch (state.game) {
        case GameShown::kWaiting:
        case GameShown::kGone:
            return "start the game.";
        case GameShown::kOver:
            return "start the game again to play on.";
        case GameShown::kHere:
            break;
    }
    if (state.scene == "Ready")
        return "raise the phone to lift the bow.";
    if (state.scene == "Lift")
        return "touch the screen to take an arrow.";
    if (state.scene == "Target")
        return "aim, then lift your finger to shoot.";
    if (state.scene == "Shake")
        return "shake the phone.";
    if (state.scene == "Menu")
        return "the phone's screen is the mouse.";
    if (state.scene == "UserReady")
        return "tap the screen when you are ready.";
    return "play on.";
}

std::string GameLine(const ScreenState& state) {
    switch (state.game) {
        case GameShown::kWaiting:
            return "Game: not started";
        case GameShown::kGone:
            return "Game: left";
        case GameShown::kOver:
            return "Game: over";
        case GameShown::kHere:
            break;
    }
    return state.scene.empty() ? "Game: connected" : "Game: connected, " + state.scene;
}

// The words beside the code, wrapped to width.
std::vector<std::string> SideRows(const ScreenState& state, size_t width) {
    std::vector<std::string> rows;
    auto add = [&](const std::string& text) {
        for (const std::string& line : WrapWords(text, width))
            rows.push_back(line);
    };
    add("bowpad: the phone controller");
    rows.emplace_back();
    add(state.loopback ? "Open the address below in a browser on this machine."
                       : "Scan the code with the phone, or open the address below.");
    add("Code: " + state.code);
    if (state.ownAuthority) {
        rows.emplace_back();
        add("The phone warns once about this page's certificate: tap Advanced, then Proceed "
            "(Safari: Show Details, then visit this website).");
    }
    rows.emplace_back();
    add(state.phoneConnected ? "Phone: connected" : "Phone: not connected");
    add(GameLine(state));
    add("Next: " + NextStep(state));
    rows.emplace_back();
    add(state.windowCloses ? "Ctrl-C or closing this window ends the host."
                           : "Ctrl-C ends the host.");
    return rows;
}

}  // namespace

size_t ScreenWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {  // CSI ... final byte
            ++i;
            if (i < text.size() && text[i] == '[') {
                while (i + 1 < text.size() &&
                       !(text[i + 1] >= 0x40 && text[i + 1] <= 0x7e && text[i + 1] != '['))
                    ++i;
                ++i;
            }
            continue;
        }
        if ((c & 0xc0) != 0x80)  // not a UTF-8 continuation byte
            ++width;
    }
    return width;
}

std::vector<std::string> WrapWords(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        while (ScreenWidth(word) > width) {  // an address: broken where it must be
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            lines.push_back(word.substr(0, width));
            word = word.substr(width);
        }
        if (!line.empty() && ScreenWidth(line) + 1 + ScreenWidth(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ScreenRows(const ScreenState& state) {
    const size_t qrWidth = state.qr.empty() ? 0 : ScreenWidth(state.qr.front());
    const size_t sideColumn = qrWidth == 0 ? 0 : qrWidth + kGap;
    const std::vector<std::string> side = SideRows(state, kScreenColumns - sideColumn);
    std::vector<std::string> rows;
    for (size_t i = 0; i < std::max(state.qr.size(), side.size()); ++i) {
        std::string row = i < state.qr.size() ? state.qr[i] : std::string(qrWidth, ' ');
        if (i < side.size())
            row += std::string(kGap, ' ') + side[i];
        rows.push_back(row);
    }
    for (const std::string& line : WrapWords(state.address, kScreenColumns))
        rows.push_back(line);
    std::vector<std::string> notes;
    for (const std::string& note : state.notes) {
        for (const std::string& line : WrapWords(note, kScreenColumns))
            notes.push_back(line);
    }
    const size_t room = rows.size() < kScreenRows ? kScreenRows - rows.size() : 0;
    const size_t shown = std::min({notes.size(), room, kNotesShown});
    rows.insert(rows.end(), notes.end() - static_cast<std::ptrdiff_t>(shown), notes.end());
    if (rows.size() > kScreenRows)
        rows.resize(kScreenRows);
    return rows;
}

void PlayerScreen::Change(const std::function<void(ScreenState&)>& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    change(state_);
    DrawLocked();
}

void PlayerScreen::Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    state_.notes.push_back(line);
    while (state_.notes.size() > kNotesShown)
        state_.notes.pop_front();
    DrawLocked();
}

void PlayerScreen::Redraw() {
    std::lock_guard<std::mutex> guard(mutex_);
    DrawLocked();
}

void PlayerScreen::Leave() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (left_)
        return;
    left_ = true;
    write_("\n");
}

void PlayerScreen::DrawLocked() {
    if (left_ || state_.address.empty())
        return;
    // Home and clear, then the rows; no line feed after the last, which would scroll the top
    // row away on a terminal of exactly 24 rows.
    std::string frame = "\x1b[H\x1b[2J";
    const std::vector<std::string> rows = ScreenRows(state_);
    for (size_t i = 0; i < rows.size(); ++i)
        frame += rows[i] + (i + 1 < rows.size() ? "\n" : "");
    write_(frame);
}

}  // namespace bowpad::host
