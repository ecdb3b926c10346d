#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "certificate.h"
#include "qr_text.h"

namespace {

namespace fs = std::filesystem;
using bowpad::phone::CertificateFiles;
using bowpad::phone::EnsureCertificate;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// A fresh folder under /tmp, removed afterwards.
class TemporaryFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/bowpad-phone-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

using CertificateTest = TemporaryFolderTest;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "r"), fclose);
    if (!file)
        return nullptr;
    return std::unique_ptr<X509, X509Free>(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

TEST_F(CertificateTest, FirstUseMakesAPrivateKeyAndAServerCertificateForTheNames) {
    const std::string folder = root + "/config/bowpad";
    CertificateFiles files;
    std::string error;
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost", "127.0.0.1", "192.168.1.20"}, files, error))
        << error;
    EXPECT_TRUE(files.created);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(files.key), 0600u);
    EXPECT_EQ(fs::path(files.key).parent_path(), fs::path(folder));

    auto certificate = LoadCertificate(files.certificate);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_check_host(certificate.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), "192.168.1.20", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), "192.168.1.21", 0), 0);
    EXPECT_NE(X509_get_extended_key_usage(certificate.get()) & XKU_SSL_SERVER, 0u);
    // Phones refuse server certificates that claim more than 825 days.
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_LE(days, 825);
    EXPECT_GT(days, 365);
}

TEST_F(CertificateTest, AGoodPairIsKeptAndAMismatchedOneReplaced) {
    const std::string folder = root + "/bowpad";
    CertificateFiles first, second, third;
    std::string error;
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, first, error)) << error;
    const std::string firstCertificate = ReadFile(first.certificate);

    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, second, error)) << error;
    EXPECT_FALSE(second.created);
    EXPECT_EQ(ReadFile(second.certificate), firstCertificate);

    // A key that does not belong to the certificate: both are made anew.
    EVP_PKEY* other = EVP_EC_gen("P-256");
    ASSERT_NE(other, nullptr);
    {
        std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(first.key.c_str(), "w"), fclose);
        ASSERT_TRUE(file);
        PEM_write_PrivateKey(file.get(), other, nullptr, nullptr, 0, nullptr, nullptr);
    }
    EVP_PKEY_free(other);
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, third, error)) << error;
    EXPECT_TRUE(third.created);
    EXPECT_NE(ReadFile(third.certificate), firstCertificate);
    EXPECT_EQ(Mode(third.key), 0600u);
}

TEST_F(CertificateTest, AFolderThatCannotBeMadeIsAnError) {
    std::ofstream(root + "/file") << "x";
    CertificateFiles files;
    std::string error;
    EXPECT_FALSE(EnsureCertificate(root + "/file/bowpad", {"localhost"}, files, error));
    EXPECT_NE(error.find(root + "/file"), std::string::npos) << error;
    EXPECT_FALSE(EnsureCertificate("", {"localhost"}, files, error));
}

TEST(ConfigDirectoryTest, FollowsXdgConfigHomeThenHome) {
    const char* savedConfig = getenv("XDG_CONFIG_HOME");
    const char* savedHome = getenv("HOME");
    std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/x/home", 1);
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/config/bowpad");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG asks
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/home/.config/bowpad");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(), "/x/home/.config/bowpad");
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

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
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("zbarimg --quiet --raw " + image + " 2>/dev/null").c_str(), "r"), pclose);
        EXPECT_TRUE(pipe);
        std::string decoded;
        char buffer[512] = {};
        while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
            decoded += buffer;
        return decoded;
    }
};

constexpr Terminal kDarkTerminal{"Dark", true};
constexpr Terminal kLightTerminal{"Light", false};

// The printed code, read back as a picture of the terminal, as a phone's camera would read it.
TEST_P(QrTextTest, ThePrintedCodeScansBackToTheAddress) {
    if (system("command -v zbarimg > /dev/null") != 0) {
        GTEST_SKIP() << "zbarimg (Debian package zbar-tools) is not installed";
    }
    const std::string address = "https://192.168.100.200:8443/?code=K7P3QX2M";
    std::vector<std::string> lines = bowpad::phone::QrLines(address, GetParam().colours);
    ASSERT_FALSE(lines.empty());
    std::vector<std::vector<bool>> picture = Render(lines, GetParam().terminal);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(Scan(picture, GetParam().terminal), address + "\n");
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
