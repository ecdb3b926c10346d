// The QR code as the terminal prints it, read back as a phone's camera would read it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "phone/qr_text.h"
#include "platform_support.h"
#include "temporary_folder.h"

namespace {

// A fresh folder, removed afterwards.
class TemporaryFolderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    phone_testing::TemporaryFolder folder{"bowpad-qr-test-"};
    const std::string root = folder.Path();
};

// A terminal's two usual themes: its foreground and background, light meaning true.
struct Terminal {
    const char* name;
    bool foregroundLight;
};

struct QrCase {
    const char* name;
    bowpad::phone::QrColours colours;
    Terminal terminal;
};

class QrTextTest : public TemporaryFolderTest, public testing::WithParamInterface<QrCase> {
  protected:
    // The printed lines as the terminal shows them, one pixel per half line and column: a block
    // in the foreground colour, a space in the background, each as the colour sequences set.
    std::vector<std::vector<bool>> Render(const std::vector<std::string>& lines,
                                          const Terminal& terminal) {
        const std::string top = "\u2580", bottom = "\u2584", both = "\u2588";
        const std::string on = bowpad::phone::kQrColoursOn, off = bowpad::phone::kQrColoursOff;
        std::vector<std::vector<bool>> light;
        for (const std::string& line : lines) {
            bool foreground = terminal.foregroundLight, background = !terminal.foregroundLight;
            std::vector<bool> upper, lower;
            for (size_t i = 0; i < line.size();) {
                if (line.compare(i, on.size(), on) == 0) {
                    foreground = false;  // black on white
                    background = true;
                    i += on.size();
                    continue;
                }
                if (line.compare(i, off.size(), off) == 0) {
                    foreground = terminal.foregroundLight;
                    background = !terminal.foregroundLight;
                    i += off.size();
                    continue;
                }
                const bool isTop = line.compare(i, top.size(), top) == 0;
                const bool isBottom = line.compare(i, bottom.size(), bottom) == 0;
                const bool isBoth = line.compare(i, both.size(), both) == 0;
                EXPECT_TRUE(isTop || isBottom || isBoth || line[i] == ' ')
                    << "unexpected byte " << int(line[i]);
                if (!(isTop || isBottom || isBoth || line[i] == ' '))
                    return {};
                upper.push_back(isTop || isBoth ? foreground : background);
                lower.push_back(isBottom || isBoth ? foreground : background);
                i += line[i] == ' ' ? 1 : top.size();
            }
            light.push_back(upper);
            light.push_back(lower);
        }
        return light;
    }

    // zbarimg's reading of the picture, eight pixels per module, in the terminal's background.
    std::string Scan(const std::vector<std::vector<bool>>& light, const Terminal& terminal) {
        constexpr int kScale = 8, kMargin = 4;
        const int width = static_cast<int>(light[0].size());
        const int height = static_cast<int>(light.size());
        const std::string image = root + "/code.pbm";
        {
            std::ofstream out(image);
            out << "P1\n"
                << (width + 2 * kMargin) * kScale << " " << (height + 2 * kMargin) * kScale << "\n";
            for (int y = -kMargin * kScale; y < (height + kMargin) * kScale; ++y) {
                for (int x = -kMargin * kScale; x < (width + kMargin) * kScale; ++x) {
                    bool inside = x >= 0 && y >= 0 && x < width * kScale && y < height * kScale;
                    bool isLight =
                        inside ? light[y / kScale][x / kScale] : !terminal.foregroundLight;
                    out << (isLight ? "0 " : "1 ");  // PBM: 1 is black
                }
                out << "\n";
            }
        }
        std::string decoded, why;
        if (!phone_testing::ReadQrCode(image, decoded, why))
            skipped = why;
        return decoded;
    }

    std::string skipped;  // why there was nothing to read the picture with
};

constexpr Terminal kDarkTerminal{"Dark", true};
constexpr Terminal kLightTerminal{"Light", false};

// The printed code, read back as a picture of the terminal, as a phone's camera would read it.
TEST_P(QrTextTest, ThePrintedCodeScansBackToTheAddress) {
    const std::string address = "https://192.168.100.200:8443/?code=K7P3QX2M";
    std::vector<std::string> lines = bowpad::phone::QrLines(address, GetParam().colours);
    ASSERT_FALSE(lines.empty());
    std::vector<std::vector<bool>> picture = Render(lines, GetParam().terminal);
    ASSERT_FALSE(picture.empty());
    const std::string decoded = Scan(picture, GetParam().terminal);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(decoded, address + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QrTextTest,
    testing::Values(
        QrCase{"PlainOnADarkTerminal", bowpad::phone::QrColours::kPlain, kDarkTerminal},
        QrCase{"ColouredOnADarkTerminal", bowpad::phone::QrColours::kTerminal, kDarkTerminal},
        QrCase{"ColouredOnALightTerminal", bowpad::phone::QrColours::kTerminal, kLightTerminal}),
    [](const testing::TestParamInfo<QrCase>& info) { return info.param.name; });

TEST(QrTextLimitTest, TextTooLongForAnyCodeGivesNoLines) {
    EXPECT_TRUE(bowpad::phone::QrLines(std::string(8000, 'x')).empty());
}

}  // namespace
