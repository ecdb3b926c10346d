#include "qr_text.h"

#include <qrcodegen.hpp>

#include <stdexcept>

namespace bowpad::phone {
namespace {

constexpr int kQuietZoneModules = 4;  // modules of light border that readers need around the code

}  // namespace

std::vector<std::string> QrLines(const std::string& text) {
    using qrcodegen::QrCode;
    std::vector<std::string> lines;
    try {
        const QrCode code = QrCode::encodeText(text.c_str(), QrCode::Ecc::MEDIUM);
        const int size = code.getSize() + 2 * kQuietZoneModules;
        // getModule is light outside the code: the quiet zone.
        auto light = [&](int row, int column) {
            return !code.getModule(column - kQuietZoneModules, row - kQuietZoneModules);
        };
        for (int row = 0; row < size; row += 2) {
            std::string line;
            for (int column = 0; column < size; ++column) {
                const bool top = light(row, column);
                const bool bottom = row + 1 < size && light(row + 1, column);
                line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
            }
            lines.push_back(line);
        }
    } catch (const std::length_error&) {  // qrcodegen's data_too_long
        return {};
    }
    return lines;
}

}  // namespace bowpad::phone
