#include <gtest/gtest.h>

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
#include "phone_source.h"
#include "platform_support.h"
#include "qr_text.h"
#include "temporary_folder.h"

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

// A fresh folder, removed afterwards.
class TemporaryFolderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    phone_testing::TemporaryFolder folder{"bowpad-phone-test-"};
    const std::string root = folder.Path();
};

using CertificateTest = TemporaryFolderTest;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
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
    EXPECT_TRUE(files.notes.empty());
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(folder)) << phone_testing::AccessOf(folder);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(files.key)) << phone_testing::AccessOf(files.key);
    EXPECT_EQ(fs::u8path(files.key).parent_path(), fs::u8path(folder));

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
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(third.key)) << phone_testing::AccessOf(third.key);
}

// A folder and key left open to others by an older version, another tool or the user.
TEST_F(CertificateTest, AnOpenFolderIsMadePrivateAndAKeyOthersCouldReadIsReplaced) {
    const std::string folder = root + "/bowpad";
    CertificateFiles first, second, third;
    std::string error;
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, first, error)) << error;
    const std::string firstKey = ReadFile(first.key);

    ASSERT_TRUE(phone_testing::OpenToOthers(folder));
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, second, error)) << error;
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(folder)) << phone_testing::AccessOf(folder);
    ASSERT_EQ(second.notes.size(), 1u);
    EXPECT_NE(second.notes[0].find("made " + folder + " private"), std::string::npos)
        << second.notes[0];
    EXPECT_FALSE(second.created);  // the key itself was private: the pair stays

    ASSERT_TRUE(phone_testing::OpenToOthers(first.key));
    EXPECT_FALSE(bowpad::phone::KeyIsPrivate(first.key));
    ASSERT_TRUE(EnsureCertificate(folder, {"localhost"}, third, error)) << error;
    EXPECT_TRUE(third.created);
    EXPECT_NE(ReadFile(third.key), firstKey);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(third.key)) << phone_testing::AccessOf(third.key);
    EXPECT_TRUE(bowpad::phone::KeyIsPrivate(third.key));
    ASSERT_EQ(third.notes.size(), 1u);
    EXPECT_NE(third.notes[0].find("others could read the key " + third.key), std::string::npos)
        << third.notes[0];
}

class NoInput final : public bowpad::phone::InputSink {
  public:
    void OnAccel(double, double, double) override {}
    void OnTouch(const bowpad::phone::PhoneTouch&) override {}
    void OnEvent(uint16_t, int32_t) override {}
    void OnKey(uint16_t, uint16_t) override {}
};

TEST_F(CertificateTest, AGivenKeyOthersCanReadIsRefusedWithTheReason) {
    CertificateFiles given;
    std::string error;
    ASSERT_TRUE(EnsureCertificate(root + "/given", {"localhost"}, given, error)) << error;
    ASSERT_TRUE(phone_testing::OpenToOthers(given.key));
    bowpad::phone::PhoneOptions options;
    options.bind = "127.0.0.1";
    options.port = 0;
    options.certFile = given.certificate;
    options.keyFile = given.key;
    options.configDirectory = root + "/own";
    NoInput sink;
    bowpad::phone::PhoneSource source(options, sink, [](const std::string&) {});
    EXPECT_FALSE(source.Start(error));
    EXPECT_NE(error.find("others can read the key " + given.key), std::string::npos) << error;
}

TEST_F(CertificateTest, AFolderThatCannotBeMadeIsAnError) {
    std::ofstream(root + "/file") << "x";
    CertificateFiles files;
    std::string error;
    EXPECT_FALSE(EnsureCertificate(root + "/file/bowpad", {"localhost"}, files, error));
    EXPECT_NE(error.find(root + "/file"), std::string::npos) << error;
    EXPECT_FALSE(EnsureCertificate("", {"localhost"}, files, error));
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
