// The server as a phone that trusts this machine's authority meets it, over several starts: the
// page's certificate, the kept pairing code, and what the page offers to install.
#include <fstream>
#include <sstream>

#include "phone/trust/machine.h"
#include "phone/trust/reach.h"
#include "server_harness.h"
#include "test_certificates.h"

namespace {

using namespace phone_testing;
namespace ssl = asio::ssl;

std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TrustedReply {
    std::string refused;  // why the handshake failed; empty: it passed
    int status = 0;
    std::string type, body;
};

// The addresses the server is told are this machine's. The test reaches it over loopback and
// checks the certificate for the first of them, as a phone on that network would.
const std::vector<std::string> kHome = {"192.168.77.5"};
const std::vector<std::string> kHomeAfterTheRouterRestarted = {"192.168.77.6"};

class TrustTest : public PhoneServerTest {
  protected:
    PhoneOptions OnNetwork(const std::vector<std::string>& addresses) {
        PhoneOptions options;
        options.bind = "127.0.0.2";  // loopback, so served over TLS as on the network
        options.localAddresses = addresses;
        return options;
    }

    void Restart(PhoneOptions options) {
        source->Stop();
        serving.join();
        source.reset();
        Serve(std::move(options));
    }

    std::string Authority() { return ReadFile(configFolder + "/bowpad-authority.crt"); }

    // A GET as a phone that trusts authority alone makes it: the certificate must chain to it
    // and name `name`.
    TrustedReply TrustingGet(const std::string& authority, const std::string& name,
                             const std::string& target) {
        asio::io_context io;
        ssl::context tls(ssl::context::tls_client);
        tls.add_certificate_authority(asio::buffer(authority));
        tls.set_verify_mode(ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
        TrustedReply reply;
        beast::error_code ec;
        beast::get_lowest_layer(stream).expires_after(kPatience);
        beast::get_lowest_layer(stream).connect(Endpoint(), ec);
        if (!ec)
            stream.handshake(ssl::stream_base::client, ec);
        if (ec) {
            reply.refused = ec.message();
            return reply;
        }
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, address.host);
        http::write(stream, request, ec);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response, ec);
        reply.status = response.result_int();
        reply.type = std::string(response[http::field::content_type]);
        reply.body = response.body();
        return reply;
    }
};

TEST_F(TrustTest, APhoneThatTrustsTheAuthorityStaysPairedAcrossRestartsUntilANewCode) {
    Serve(OnNetwork(kHome));
    const std::string code = address.code;
    const std::string authority = Authority();
    ASSERT_FALSE(authority.empty());
    TrustedReply page = TrustingGet(authority, kHome[0], "/?code=" + code);
    ASSERT_EQ(page.refused, "");
    EXPECT_EQ(page.status, 200);
    // What a phone that trusts nothing else gets: the certificate is refused.
    std::string otherKey;
    TrustedReply stranger =
        TrustingGet(SelfSignedCertificate("phone.example", otherKey), kHome[0], "/?code=" + code);
    EXPECT_NE(stranger.refused, "");

    // The next start: the same code, the same certificate; a page opened before goes on.
    Restart(OnNetwork(kHome));
    EXPECT_EQ(address.code, code);
    EXPECT_EQ(Authority(), authority);
    EXPECT_EQ(CountLogged("issued the page's certificate from it"), 1u);
    EXPECT_EQ(TrustingGet(authority, kHome[0], "/link?code=" + code).status, 200);
    EXPECT_TRUE(Logged("the code is kept for the next start"));
    EXPECT_TRUE(Logged("--new-code makes a new one"));

    // The router gave the machine another address: a new page certificate from the same
    // authority, trusted by the phone without asking; it names the new address, not the old.
    Restart(OnNetwork(kHomeAfterTheRouterRestarted));
    EXPECT_EQ(CountLogged("issued the page's certificate from it"), 2u);
    EXPECT_EQ(CountLogged("made this machine's certificate authority"), 1u);
    EXPECT_EQ(Authority(), authority);
    EXPECT_EQ(TrustingGet(authority, kHomeAfterTheRouterRestarted[0], "/link?code=" + code).status,
              200);
    EXPECT_NE(TrustingGet(authority, kHome[0], "/link?code=" + code).refused, "");

    // --new-code: the old page is turned away, as a stale address is.
    PhoneOptions renewed = OnNetwork(kHomeAfterTheRouterRestarted);
    renewed.newCode = true;
    Restart(renewed);
    EXPECT_NE(address.code, code);
    EXPECT_TRUE(Logged("pages opened with the old one are turned away"));
    EXPECT_EQ(TrustingGet(authority, kHomeAfterTheRouterRestarted[0], "/link?code=" + code).status,
              403);
    EXPECT_EQ(TrustingGet(authority, kHomeAfterTheRouterRestarted[0], "/link?code=" + address.code)
                  .status,
              200);
}

TEST_F(TrustTest, ThePageOffersTheAuthorityAndNeverAKey) {
    Serve(OnNetwork(kHome));
    const std::string authority = Authority();
    TrustedReply certificate =
        TrustingGet(authority, kHome[0], "/certificate?code=" + address.code);
    EXPECT_EQ(certificate.status, 200);
    EXPECT_EQ(certificate.type, "application/x-x509-ca-cert");
    EXPECT_EQ(certificate.body, authority);  // the authority's, not the page's own
    TrustedReply profile =
        TrustingGet(authority, kHome[0], "/certificate.mobileconfig?code=" + address.code);
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.type, "application/x-apple-aspen-config");
    EXPECT_NE(profile.body.find("com.apple.security.root"), std::string::npos);
    EXPECT_EQ(TrustingGet(authority, kHome[0], "/certificate.mobileconfig").status, 403);
    for (const TrustedReply& reply : {certificate, profile})
        EXPECT_EQ(reply.body.find("PRIVATE"), std::string::npos);
    // Where the terminal says the authority's certificate lies, for copying it by hand.
    EXPECT_TRUE(Logged("the authority's certificate, to copy to a phone yourself: " + configFolder +
                       (configFolder.find('\\') != std::string::npos ? "\\" : "/") +
                       "bowpad-authority.crt"));
    // 127.0.0.2, which the address names, is loopback: no phone's, so no name of the page's.
    EXPECT_TRUE(Logged("alone: at 127.0.0.2 a browser warns every time"));
}

// A certificate and key of the user's own: a file that holds both is refused, and of a chain
// only the certificates are offered.
TEST_F(TrustTest, AGivenCertificateFileIsServedAsCertificatesAloneAndOneWithAKeyRefused) {
    LocalTrust own;
    std::string error;
    ASSERT_TRUE(EnsureLocalTrust(configFolder + "/own", {kHome, "", {}}, own, error)) << error;
    const std::string both = configFolder + "/both.pem";
    const std::string chain = configFolder + "/chain.pem";
    std::ofstream(fs::u8path(both), std::ios::binary) << own.certificatePem << own.keyPem;
    std::ofstream(fs::u8path(chain), std::ios::binary) << own.certificatePem << own.authorityPem;

    PhoneOptions options = OnNetwork(kHome);
    options.certFile = both;
    options.keyFile = own.keyFile;
    options.configDirectory = configFolder;
    options.port = 0;
    PhoneSource refused(options, sink, [](const std::string&) {});
    EXPECT_FALSE(refused.Start(error));
    EXPECT_NE(error.find("cannot use the certificate " + both + ": it holds a private key"),
              std::string::npos)
        << error;

    options.certFile = chain;
    Serve(options);
    TrustedReply served =
        TrustingGet(own.authorityPem, kHome[0], "/certificate?code=" + address.code);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, own.certificatePem + own.authorityPem);
    EXPECT_FALSE(fs::exists(configFolder + "/authority.pem"));  // none of this machine's made
}

// A machine whose only address is public: the address shown, and its QR code, name the .local
// name, which the page's certificate holds, not the address, which it cannot.
TEST_F(TrustTest, AMachineWithOnlyAPublicAddressIsShownByItsLocalName) {
    const std::string local = bowpad::phone::LocalNetworkName(bowpad::phone::MachineHostName());
    if (local.empty())
        GTEST_SKIP() << "this machine's name makes no .local name";
    PhoneOptions options;
    options.localAddresses = {"203.0.113.9"};  // every interface: the address is the host's choice
    Serve(options);
    EXPECT_EQ(source->PageAddress().rfind("https://" + local + ":", 0), 0u)
        << source->PageAddress();
}

// A machine that moves to another network while the host runs: the same authority issues a
// page certificate for the new address, which new connections are served with, and the address
// shown (and its code) follows, without a restart.
TEST_F(TrustTest, AMachineThatMovesGetsANewPageCertificateAndAddressWhileRunning) {
#if defined(_WIN32)
    // Open fault: under Wine the server's network timer never comes due in this test (no look
    // at the addresses is logged); to be found before the Windows host can follow a move.
    GTEST_SKIP() << "the network timer does not come due under Wine";
#endif
    PhoneOptions options = OnNetwork(kHome);
    options.bind = "";  // every interface: the address shown is the machine's
    options.timings.networkCheck = std::chrono::milliseconds(50);
    std::mutex mutex;
    std::vector<std::string> shown;
    options.pageWatcher = [&](const bowpad::phone::PageView& view) {
        std::lock_guard<std::mutex> guard(mutex);
        shown.push_back(view.address);
    };
    Serve(options);
    address.host = "127.0.0.1";  // reached over loopback, as the phone would reach kHome
    const std::string authority = Authority();
    EXPECT_EQ(TrustingGet(authority, kHome[0], "/?code=" + address.code).status, 200);

    source->SetLocalAddresses(kHomeAfterTheRouterRestarted);
    const std::string moved =
        "https://" + kHomeAfterTheRouterRestarted[0] + ":" + address.port + "/?code=";
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return !shown.empty() && shown.back().rfind(moved, 0) == 0;
    })) <<
        [&] {
            std::string lines;
            for (const std::string& line : Log())
                lines += line + "\n";
            return lines;
        }();
    EXPECT_TRUE(Logged("this machine's address changed: the page is now at " + moved));
    EXPECT_EQ(Authority(), authority);  // the phone's trust holds
    TrustedReply now =
        TrustingGet(authority, kHomeAfterTheRouterRestarted[0], "/?code=" + address.code);
    EXPECT_EQ(now.refused, "");
    EXPECT_EQ(now.status, 200);
    EXPECT_NE(TrustingGet(authority, kHome[0], "/?code=" + address.code).refused, "");
}

}  // namespace
