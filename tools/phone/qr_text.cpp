#include "phone/qr_text.h"

#include <qrcodegen.hpp>

#include <stdexcept>

namespace bowpad::phone {
namespace {

constexpr int kQuietZoneModules = 4;

}  // namespace

std::vector<std::string> QrLines(const std::string& text, QrColours colours) {
    using qrcodegen::QrCode;
    std::vector<std::string> lines;
    try {
        const QrCode code = QrCode::encodeText(text.c_str(), QrCode::Ecc::MEDIUM);
        const int size = code.getSize() + 2 * kQuietZoneModules;
        auto dark = [&](int row, int column) {
            return code.getModule(column - kQuietZoneModules, row - kQuietZoneModules);
        };
        // Plain: a block is a light module (the usual light-on-dark terminal); coloured: a block
        // is a dark module, black on the white that the whole code is drawn on.
        const bool blockIsDark = colours == QrColours::kTerminal;
        for (int row = 0; row < size; row += 2) {
            std::string line = blockIsDark ? kQrColoursOn : "";
            for (int column = 0; column < size; ++column) {
                const bool top = dark(row, column) == blockIsDark;
                // Past the last row: the terminal's own background, below the quiet zone.
                const bool bottom = row + 1 < size && dark(row + 1, column) == blockIsDark;
                line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
            }
            lines.push_back(blockIsDark ? line + kQrColoursOff : line);
        }
    } catch (const std::length_error&) {  // qrcodegen's data_too_long
        return {};
    }
    return lines;
}

}  // namespace bowpad::phone
