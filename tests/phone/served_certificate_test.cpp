// What the page offers a phone to install: certificates alone, and the iOS profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "phone/trust/certificate.h"
#include "phone/trust/served_certificate.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace {

using bowpad::phone::AppleProfile;
using bowpad::phone::CertificatesOnly;

// An authority and a page certificate of a fresh folder, as PEM.
struct Material {
    std::string authority, certificate, key;
};

Material MakeMaterial() {
    phone_testing::TemporaryFolder folder{"bowpad-served-test-"};
    bowpad::phone::LocalTrust trust;
    std::string error;
    EXPECT_TRUE(bowpad::phone::EnsureLocalTrust(
        folder.Path() + "/bowpad", {{"192.168.1.20"}, "testbox.local", {}}, trust, error))
        << error;
    return {trust.authorityPem, trust.certificatePem, trust.keyPem};
}

// The key block with its label changed, as other tools write keys.
std::string Relabelled(const std::string& key, const std::string& label) {
    std::string text = key;
    for (const char* edge : {"-----BEGIN ", "-----END "}) {
        const size_t at = text.find(std::string(edge) + "PRIVATE KEY-----");
        if (at != std::string::npos)
            text.replace(at + std::string(edge).size(), 11, label);
    }
    return text;
}

TEST(ServedCertificateTest, AFileThatHoldsAnyKeyIsRefusedAndNothingOfItIsServed) {
    const Material material = MakeMaterial();
    const std::string cases[] = {
        material.certificate + material.key,
        material.key + material.certificate,
        material.certificate + Relabelled(material.key, "EC PRIVATE KEY"),
        material.certificate + Relabelled(material.key, "ENCRYPTED PRIVATE KEY"),
        // A key after a block that does not parse is still a key in the file.
        material.certificate + "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n" +
            material.key,
    };
    for (const std::string& file : cases) {
        std::string served = "left over", error;
        EXPECT_FALSE(CertificatesOnly(file, served, error));
        EXPECT_NE(error.find("holds a private key"), std::string::npos) << error;
        EXPECT_TRUE(served.empty());
    }
}

TEST(ServedCertificateTest, OnlyTheCertificatesOfAChainAreWrittenBack) {
    const Material material = MakeMaterial();
    const std::string file = "a chain\n" + material.certificate +
                             "\n-----BEGIN EC PARAMETERS-----\n"
                             "BggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
                             material.authority + "trailing words\n";
    std::string served, error;
    ASSERT_TRUE(CertificatesOnly(file, served, error)) << error;
    EXPECT_EQ(served, material.certificate + material.authority);

    EXPECT_FALSE(CertificatesOnly("no PEM here\n", served, error));
    EXPECT_NE(error.find("no PEM certificate"), std::string::npos) << error;
}

TEST(ServedCertificateTest, TheProfileCarriesTheAuthorityAloneAsARootPayload) {
    const Material material = MakeMaterial();
    const std::string profile = AppleProfile(material.certificate + material.authority);
    ASSERT_FALSE(profile.empty());
    EXPECT_NE(profile.find("<string>com.apple.security.root</string>"), std::string::npos);
    EXPECT_NE(profile.find("<string>Configuration</string>"), std::string::npos);
    // The authority's DER, base64 on one line, is the PEM's body without its line breaks.
    std::string body = material.authority;
    body = body.substr(body.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
    body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
    EXPECT_NE(profile.find("<data>" + body + "</data>"), std::string::npos);
    // One payload: the page's own certificate is no authority to install.
    EXPECT_EQ(profile.find("<data>", profile.find("<data>") + 1), std::string::npos);
    EXPECT_EQ(AppleProfile(material.authority), profile);  // the same authority, the same profile
    EXPECT_TRUE(AppleProfile(material.certificate).empty());
}

}  // namespace
