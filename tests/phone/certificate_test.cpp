// The local authority and the page certificate it issues: what they are, what the authority may
// vouch for, and when each is kept, renewed or replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "phone/phone_source.h"
#include "phone/trust/certificate.h"
#include "platform_support.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace {

namespace fs = std::filesystem;
using bowpad::phone::EnsureLocalTrust;
using bowpad::phone::LocalTrust;
using bowpad::phone::Reach;
using phone_testing::FirstCertificate;
using phone_testing::SignedCertificate;
using phone_testing::VerifyServer;

// Binary mode keeps the bytes as they are on disk, so a file can be compared exactly with the PEM
// text held in a LocalTrust. A file that can't be opened reads as an empty string, not as an
// error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// next statement reads the file. The folder must already exist, since opening a file makes none.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

// Whether a note says part; the notes, for a failure's message.
bool Noted(const LocalTrust& trust, const std::string& part) {
    return std::any_of(trust.notes.begin(), trust.notes.end(), [&](const std::string& note) {
        return note.find(part) != std::string::npos;
    });
}
std::string Notes(const LocalTrust& trust) {
    std::string all;
    for (const std::string& note : trust.notes)
        all += note + "\n";
    return all;
}

// A machine on two private networks and one public one, with a .local name.
const Reach kHome{{"192.168.1.20", "10.1.2.3", "203.0.113.9"}, "testbox.local", {"192.168.1.20"}};

class CertificateTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running. With an empty root, folder would
    // become "/config/bowpad", outside the temporary folder.
    void SetUp() override { ASSERT_FALSE(root.empty()); }

    // Starts from an empty LocalTrust each time, so the flags and notes a test looks at tell of
    // this call alone. Calling it again on the same folder is how the tests play a later start of
    // the program. A failure is recorded with its error, but the test goes on, as a function that
    // returns a value can't use ASSERT.
    LocalTrust Ensure(const Reach& reach) {
        LocalTrust trust;
        std::string error;
        EXPECT_TRUE(EnsureLocalTrust(folder, reach, trust, error)) << error;
        return trust;
    }
    // The authority's key, as one who took it from the folder would have it.
    std::string AuthorityKey() { return ReadFile(folder + "/authority.pem"); }

    // The order of these three members matters: each one's initialiser uses the one before it.
    phone_testing::TemporaryFolder temporary{"bowpad-certificate-test-"};
    const std::string root = temporary.Path();
    const std::string folder = root + "/config/bowpad";
};

// Each permitted subtree of the authority's name constraints, as "IP:base/mask", "DNS:name"...
std::vector<std::string> Permitted(X509* authority, int& critical, bool& anyExcluded) {
    std::vector<std::string> permitted;
    // Decodes the extension into a structure that the caller owns. It also sets critical: 1 or 0
    // when the extension is there once, negative when it is absent.
    auto* constraints = static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(authority, NID_name_constraints, &critical, nullptr));
    // Without the extension the list is empty and anyExcluded keeps the value the caller gave it.
    if (constraints == nullptr)
        return permitted;
    anyExcluded = sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees) > 0;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
        const GENERAL_NAME* base =
            sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
        // An ASN.1 string carries its own length and need not end in a zero byte, so both are
        // passed on.
        auto text = [](const ASN1_STRING* s) {
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<size_t>(ASN1_STRING_length(s)));
        };
        // In a name constraint an IPv4 range is eight bytes, four of address and then four of
        // mask. An IPv6 range has 32 bytes and ends up as "other" below.
        if (base->type == GEN_IPADD && ASN1_STRING_length(base->d.iPAddress) == 8) {
            const unsigned char* b = ASN1_STRING_get0_data(base->d.iPAddress);
            std::string ip = "IP:";
            for (int j = 0; j < 8; ++j)
                ip += std::to_string(b[j]) + (j == 3 ? "/" : j == 7 ? "" : ".");
            permitted.push_back(ip);
        } else if (base->type == GEN_DNS) {
            permitted.push_back("DNS:" + text(base->d.dNSName));
        } else if (base->type == GEN_EMAIL) {
            permitted.push_back("email:" + text(base->d.rfc822Name));
        } else if (base->type == GEN_URI) {
            permitted.push_back("URI:" + text(base->d.uniformResourceIdentifier));
        } else {
            permitted.push_back("other");
        }
    }
    // Each base above points into this structure, so it can be freed only now that the texts have
    // been copied.
    NAME_CONSTRAINTS_free(constraints);
    // Sorting makes the result independent of the order in the certificate. The expected lists
    // must be written in the same order, with capitals before small letters: DNS, IP, URI, email.
    std::sort(permitted.begin(), permitted.end());
    return permitted;
}

TEST_F(CertificateTest, FirstUseMakesAConstrainedAuthorityAndAPageCertificateFromIt) {
    const LocalTrust trust = Ensure(kHome);
    EXPECT_TRUE(trust.authorityMade);
    EXPECT_TRUE(trust.certificateIssued);
    EXPECT_TRUE(trust.notes.empty());
    // Only the private addresses and the .local name: a public address is not this machine's
    // own to vouch for on a phone, nor is loopback, which on a phone is the phone.
    EXPECT_EQ(trust.names, (std::vector<std::string>{"192.168.1.20", "10.1.2.3", "testbox.local"}));
    EXPECT_TRUE(trust.leftOut.empty());
    for (const std::string& path : {folder, folder + "/authority.pem", trust.keyFile})
        EXPECT_TRUE(phone_testing::OnlyUserCanAccess(path)) << phone_testing::AccessOf(path);
    EXPECT_EQ(fs::u8path(trust.keyFile).parent_path(), fs::u8path(folder));
    // The copy for the phone holds the certificate alone.
    EXPECT_EQ(ReadFile(trust.authorityFile), trust.authorityPem);
    EXPECT_EQ(trust.authorityPem.find("PRIVATE"), std::string::npos);
    EXPECT_NE(trust.authorityName.find("bowpad authority for testbox"), std::string::npos)
        << trust.authorityName;

    auto authority = FirstCertificate(trust.authorityPem);
    ASSERT_TRUE(authority);
    // OpenSSL answers 1 only for a certificate whose basic constraints say it is an authority;
    // older forms that it also tolerates give other non-zero numbers.
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    // A path length of 0 lets the authority sign page certificates but no further authority below
    // it.
    EXPECT_EQ(X509_get_pathlen(authority.get()), 0);
    EXPECT_EQ(X509_get_key_usage(authority.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN));
    int critical = 0;
    bool anyExcluded = false;
    EXPECT_EQ(
        Permitted(authority.get(), critical, anyExcluded),
        (std::vector<std::string>{"DNS:testbox.local", "IP:10.0.0.0/255.0.0.0",
                                  "IP:192.168.0.0/255.255.0.0", "URI:invalid", "email:invalid"}));
    EXPECT_EQ(critical, 1);
    EXPECT_FALSE(anyExcluded);
    for (int nid : {NID_basic_constraints, NID_key_usage}) {
        EXPECT_EQ(X509_EXTENSION_get_critical(
                      X509_get_ext(authority.get(), X509_get_ext_by_NID(authority.get(), nid, -1))),
                  1);
    }
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(authority.get())), 256);

    auto page = FirstCertificate(ReadFile(trust.certificateFile));
    ASSERT_TRUE(page);
    EXPECT_EQ(ReadFile(trust.certificateFile), trust.certificatePem);
    EXPECT_EQ(X509_check_ca(page.get()), 0);
    EXPECT_NE(X509_get_extended_key_usage(page.get()) & XKU_SSL_SERVER, 0u);
    for (const std::string& name : trust.names)
        EXPECT_EQ(VerifyServer(trust.authorityPem, trust.certificatePem, name), X509_V_OK) << name;
    // Both checks give 0 for a name that doesn't match and a negative number for an error, so
    // comparing with 0 also rules out a malformed question.
    EXPECT_EQ(X509_check_ip_asc(page.get(), "203.0.113.9", 0), 0);
    EXPECT_EQ(X509_check_host(page.get(), "localhost", 0, 0, nullptr), 0);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(page.get()),
                             X509_get0_notAfter(page.get())),
              1);
    EXPECT_LE(days, 398);  // within what phones and browsers accept of any server certificate
    EXPECT_GT(days, 300);
}

// One certificate to sign with the authority's key and whether a phone should accept it. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The alternative names are "KIND:value" pairs parted by commas.
struct ReachCase {
    const char* name;
    const char* signedFor;  // alternative names; empty: a common name alone
    const char* commonName;
    bool trusted;
};

// Each case runs on a fixture of its own, with a new temporary folder and thus a newly made
// authority.
class ConstraintTest : public CertificateTest, public testing::WithParamInterface<ReachCase> {};

// One who took the authority's key can make certificates for this machine's reach, and for
// nothing else that a phone would trust.
TEST_P(ConstraintTest, ACertificateSignedWithTheAuthoritysKeyIsTrustedOnlyWithinItsReach) {
    const LocalTrust trust = Ensure(kHome);
    std::string key;
    const std::string forged = SignedCertificate(
        trust.authorityPem, AuthorityKey(), GetParam().signedFor, GetParam().commonName, 30, key);
    // Stops here if signing failed, so that an empty certificate is not taken for one that was
    // judged.
    ASSERT_FALSE(forged.empty());
    const int verified = VerifyServer(trust.authorityPem, forged);
    if (GetParam().trusted) {
        EXPECT_EQ(verified, X509_V_OK) << X509_verify_cert_error_string(verified);
    } else {
        // The exact reason is required: a certificate refused for its dates or its signature would
        // say nothing about the constraints.
        EXPECT_EQ(verified, X509_V_ERR_PERMITTED_VIOLATION)
            << X509_verify_cert_error_string(verified);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConstraintTest,
    testing::Values(
        ReachCase{"AnotherAddressOfTheHomeNetwork", "IP:192.168.7.7", "x", true},
        ReachCase{"TheOtherPrivateNetwork", "IP:10.200.0.1", "x", true},
        ReachCase{"TheLocalName", "DNS:testbox.local", "x", true},
        ReachCase{"APrivateRangeTheMachineIsNotOn", "IP:172.16.0.5", "x", false},
        ReachCase{"ThePublicAddress", "IP:203.0.113.9", "x", false},
        ReachCase{"APublicSite", "DNS:bank.example", "x", false},
        ReachCase{"APublicSiteBesideTheLocalName", "DNS:testbox.local,DNS:bank.example", "x",
                  false},
        ReachCase{"AnotherLocalName", "DNS:router.local", "x", false},
        ReachCase{"ANameUnderTheLocalName", "DNS:evil.testbox.local.example", "x", false},
        ReachCase{"Loopback", "IP:127.0.0.1", "x", false},
        ReachCase{"Localhost", "DNS:localhost", "x", false},
        ReachCase{"IPv6Loopback", "IP:::1", "x", false},
        ReachCase{"AMailAddress", "email:someone@bank.example", "x", false},
        ReachCase{"AWebAddress", "URI:https://bank.example/", "x", false},
        // Without alternative names OpenSSL still reads a host name from the common name.
        ReachCase{"AHostNameAsCommonNameAlone", "", "bank.example", false}),
    [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

TEST_F(CertificateTest, NewAddressesRenewThePageCertificateAndTheAuthorityStaysWhileItCovers) {
    const LocalTrust first = Ensure(kHome);
    const std::string firstCertificate = first.certificatePem;

    const LocalTrust again = Ensure(kHome);
    EXPECT_FALSE(again.authorityMade);
    EXPECT_FALSE(again.certificateIssued);
    EXPECT_EQ(again.certificatePem, firstCertificate);
    EXPECT_EQ(again.keyPem, first.keyPem);

    // The router gave another address: a new page certificate, from the same authority, which
    // a phone that trusts the first one therefore trusts too.
    const Reach moved{{"192.168.1.77"}, "testbox.local", {}};
    const LocalTrust renewed = Ensure(moved);
    EXPECT_FALSE(renewed.authorityMade);
    EXPECT_TRUE(renewed.certificateIssued);
    EXPECT_TRUE(renewed.notes.empty());
    EXPECT_EQ(renewed.authorityPem, first.authorityPem);
    EXPECT_EQ(VerifyServer(first.authorityPem, renewed.certificatePem, "192.168.1.77"), X509_V_OK);
    // The new certificate lists the present addresses only; the one the machine had before is
    // dropped.
    EXPECT_NE(VerifyServer(first.authorityPem, renewed.certificatePem, "192.168.1.20"), X509_V_OK);
    EXPECT_EQ(ReadFile(renewed.certificateFile), renewed.certificatePem);

    // A network in a range the authority may not vouch for: a new authority, for that range.
    const Reach elsewhere{{"172.20.10.2"}, "testbox.local", {}};
    const LocalTrust remade = Ensure(elsewhere);
    EXPECT_TRUE(remade.authorityMade);
    EXPECT_TRUE(Noted(remade, "left the ranges its authority may vouch for")) << Notes(remade);
    EXPECT_NE(remade.authorityPem, first.authorityPem);
    EXPECT_EQ(VerifyServer(remade.authorityPem, remade.certificatePem, "172.20.10.2"), X509_V_OK);
    std::string key;
    EXPECT_EQ(
        VerifyServer(remade.authorityPem, SignedCertificate(remade.authorityPem, AuthorityKey(),
                                                            "IP:192.168.1.20", "x", 30, key)),
        X509_V_ERR_PERMITTED_VIOLATION);
}

TEST_F(CertificateTest, APageCertificateNearItsEndOrFromElsewhereIsReplaced) {
    const LocalTrust first = Ensure(kHome);
    struct Case {
        const char* name;
        std::string certificate, key;
    } cases[] = {{"ending in ten days", {}, {}}, {"from another authority", {}, {}}};
    // Signed by the right authority for just the names that kHome gives, so the ten days left are
    // the only reason to replace it.
    cases[0].certificate =
        SignedCertificate(first.authorityPem, AuthorityKey(),
                          "IP:192.168.1.20,IP:10.1.2.3,DNS:testbox.local", "x", 10, cases[0].key);
    // Issued for the same names by an authority that is not this folder's.
    phone_testing::TemporaryFolder other{"bowpad-certificate-other-"};
    LocalTrust stranger;
    std::string error;
    ASSERT_TRUE(EnsureLocalTrust(other.Path(), kHome, stranger, error)) << error;
    cases[1].certificate = stranger.certificatePem;
    cases[1].key = stranger.keyPem;
    for (Case& replaced : cases) {
        // Certificate and key are written together, so they still match each other and only the
        // end date or the issuer is wrong. Each round overwrites what the round before left.
        WriteFile(first.certificateFile, replaced.certificate);
        WriteFile(first.keyFile, replaced.key);
        const LocalTrust renewed = Ensure(kHome);
        EXPECT_TRUE(renewed.certificateIssued) << replaced.name;
        EXPECT_FALSE(renewed.authorityMade) << replaced.name;
        EXPECT_EQ(VerifyServer(first.authorityPem, renewed.certificatePem, "testbox.local"),
                  X509_V_OK)
            << replaced.name;
    }
}

// The files of 0.2.0: a self-signed page certificate and its key, and no authority.
TEST_F(CertificateTest, AnEarlierVersionsSelfSignedCertificateIsReplacedWithoutAsking) {
    // Made by hand because the old files must be there before the first Ensure, and WriteFile
    // makes no folders.
    fs::create_directories(fs::u8path(folder));
    std::string oldKey;
    const std::string old = phone_testing::SelfSignedCertificate("localhost", oldKey);
    WriteFile(folder + "/phone-cert.pem", old);
    WriteFile(folder + "/phone-key.pem", oldKey);
    const LocalTrust trust = Ensure(kHome);
    EXPECT_TRUE(trust.authorityMade);
    EXPECT_TRUE(trust.certificateIssued);
    EXPECT_TRUE(Noted(trust, "replaced the self-signed certificate of an earlier version"))
        << Notes(trust);
    EXPECT_NE(ReadFile(trust.certificateFile), old);
    // The key is replaced as well; the old one is not just signed again by the new authority.
    EXPECT_NE(ReadFile(trust.keyFile), oldKey);
    EXPECT_EQ(VerifyServer(trust.authorityPem, ReadFile(trust.certificateFile), "testbox.local"),
              X509_V_OK);
}

// A folder and keys left open to others by an older version, another tool or the user.
TEST_F(CertificateTest, AnOpenFolderIsMadePrivateAndAKeyOthersCouldReadIsReplaced) {
    // The steps build on one another in the same folder: first the folder is opened, then the
    // page's key, then the authority's. Each must be put right by the next Ensure, and only as
    // much replaced as was exposed.
    const LocalTrust first = Ensure(kHome);
    ASSERT_TRUE(phone_testing::OpenToOthers(folder));
    const LocalTrust second = Ensure(kHome);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(folder)) << phone_testing::AccessOf(folder);
    ASSERT_EQ(second.notes.size(), 1u) << Notes(second);
    EXPECT_NE(second.notes[0].find("made " + folder + " private"), std::string::npos)
        << second.notes[0];
    EXPECT_FALSE(second.certificateIssued);  // the keys themselves were private: all stays

    ASSERT_TRUE(phone_testing::OpenToOthers(first.keyFile));
    EXPECT_FALSE(bowpad::phone::KeyIsPrivate(first.keyFile));
    const LocalTrust third = Ensure(kHome);
    EXPECT_TRUE(third.certificateIssued);
    EXPECT_FALSE(third.authorityMade);
    // Making the file private again would not be enough, as someone may already have copied the
    // key. The authority's own key was not exposed, so phones that trust it need nothing new.
    EXPECT_NE(third.keyPem, first.keyPem);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(third.keyFile))
        << phone_testing::AccessOf(third.keyFile);
    EXPECT_TRUE(Noted(third, "others could read the key " + third.keyFile)) << Notes(third);

    ASSERT_TRUE(phone_testing::OpenToOthers(folder + "/authority.pem"));
    const LocalTrust fourth = Ensure(kHome);
    EXPECT_TRUE(fourth.authorityMade);
    // Comparing with the first authority is right here, since neither the second nor the third
    // call made another.
    EXPECT_NE(fourth.authorityPem, first.authorityPem);
    EXPECT_TRUE(Noted(fourth, "had a key that others could read")) << Notes(fourth);
    EXPECT_TRUE(phone_testing::OnlyUserCanAccess(folder + "/authority.pem"))
        << phone_testing::AccessOf(folder + "/authority.pem");
}

TEST_F(CertificateTest, AMachineBeyondTheAuthoritysReachGetsACertificateForNothingElse) {
    // Only a public address, no .local name, and a printed name of the user's choosing.
    const LocalTrust trust = Ensure({{"203.0.113.9"}, "", {"game.example"}});
    // None of the names qualifies. The one the user chose is reported in leftOut, so it isn't
    // dropped silently.
    EXPECT_TRUE(trust.names.empty());
    EXPECT_EQ(trust.leftOut, (std::vector<std::string>{"game.example"}));
    auto authority = FirstCertificate(trust.authorityPem);
    int critical = 0;
    bool anyExcluded = false;
    // With nothing to vouch for, each kind of name still needs an entry, or it would be unlimited.
    // A mask of all ones leaves the single address 0.0.0.0.
    EXPECT_EQ(Permitted(authority.get(), critical, anyExcluded),
              (std::vector<std::string>{"DNS:invalid", "IP:0.0.0.0/255.255.255.255", "URI:invalid",
                                        "email:invalid"}));
    // A page certificate is still issued and chains to its authority, though it names no host.
    EXPECT_EQ(VerifyServer(trust.authorityPem, trust.certificatePem), X509_V_OK);
}

TEST_F(CertificateTest, AFolderThatCannotBeMadeIsAnError) {
    // A plain file stands where a parent folder is needed, so making the folder fails whatever
    // rights the user running the tests has.
    WriteFile(root + "/file", "x");
    LocalTrust trust;
    std::string error;
    EXPECT_FALSE(EnsureLocalTrust(root + "/file/bowpad", kHome, trust, error));
    EXPECT_NE(error.find(root + "/file"), std::string::npos) << error;
    EXPECT_FALSE(EnsureLocalTrust("", kHome, trust, error));
}

// PhoneSource needs somewhere to send input; this test expects Start to fail, so whatever might
// arrive is ignored.
class NoInput final : public bowpad::phone::InputSink {
  public:
    void OnAccel(double, double, double) override {}
    void OnTouch(const bowpad::phone::PhoneTouch&) override {}
    void OnEvent(uint16_t, int32_t) override {}
    void OnKey(uint16_t, uint16_t) override {}
};

// A key that the program made itself is replaced when others could read it, as tested above. One
// that the user names in the options is refused instead, and the error tells which file it was.
TEST_F(CertificateTest, AGivenKeyOthersCanReadIsRefusedWithTheReason) {
    const LocalTrust given = Ensure(kHome);
    ASSERT_TRUE(phone_testing::OpenToOthers(given.keyFile));
    bowpad::phone::PhoneOptions options;
    options.bind = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the test can't clash with a server already
    // running.
    options.port = 0;
    options.certFile = given.certificateFile;
    options.keyFile = given.keyFile;
    // A configuration folder apart from the one holding the given files, so the refusal is about
    // the given key and not about a folder the program keeps itself.
    options.configDirectory = root + "/own";
    NoInput sink;
    bowpad::phone::PhoneSource source(options, sink, [](const std::string&) {});
    std::string error;
    EXPECT_FALSE(source.Start(error));
    EXPECT_NE(error.find("others can read the key " + given.keyFile), std::string::npos) << error;
}

}  // namespace
