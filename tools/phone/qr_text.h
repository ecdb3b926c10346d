// A QR code as terminal text: two rows of modules per line in half-block characters.
#pragma once

#include <string>
#include <vector>

namespace bowpad::phone {

// How the lines colour themselves. A terminal shows blocks in its foreground colour on its
// background, light on dark or dark on light, so plain blocks read inverted on one of the two.
enum class QrColours {
    kPlain,     // no escape sequences, for a log or a pipe: light modules drawn as blocks
    kTerminal,  // black on white set explicitly, so the code reads the same on any background
};

// The code of text with its quiet zone (four modules of light all round, which readers need).
// Empty if text does not fit a QR code.
std::vector<std::string> QrLines(const std::string& text, QrColours colours = QrColours::kPlain);

// The colour sequences kTerminal draws with: white background, black foreground (from the
// 256-colour cube, which terminal themes leave alone), and back to the terminal's own.
constexpr const char* kQrColoursOn = "\x1b[38;5;16;48;5;231m";
constexpr const char* kQrColoursOff = "\x1b[0m";

}  // namespace bowpad::phone
