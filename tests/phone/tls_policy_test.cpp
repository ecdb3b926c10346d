// The phone server's TLS policy against real OpenSSL clients, each handshake run in memory (a BIO
// pair) with a certificate of each kind the server may hold: ECDSA (the host's own) and RSA (a
// --cert of one's own).
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "phone/server/tls_policy.h"
#include "phone/trust/openssl_owned.h"

namespace {

template <typename T>
using Owned = bowpad::phone::OpenSslOwned<T>;

// A key of the kind ("EC" or "RSA") and a certificate of it, signed by itself.
struct Credentials {
    Owned<EVP_PKEY> key;
    Owned<X509> certificate;
};

Credentials MakeCredentials(const std::string& kind) {
    Credentials made;
    made.key.reset(kind == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, made.key.get());
    X509_sign(certificate, made.key.get(), EVP_sha256());
    return made;
}

struct Outcome {
    bool served = false;
    std::string version;      // as OpenSSL names it, once served
    std::string cipher;       // the suite the server chose
    std::string serverError;  // why the server ended the handshake, if it did
};

// One handshake between fresh connections of the two contexts, through memory.
Outcome Handshake(SSL_CTX* serverContext, SSL_CTX* clientContext) {
    Owned<SSL> server(SSL_new(serverContext));
    Owned<SSL> client(SSL_new(clientContext));
    BIO* serverEnd = nullptr;
    BIO* clientEnd = nullptr;
    BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0);
    SSL_set_bio(server.get(), serverEnd, serverEnd);
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    ERR_clear_error();
    Outcome outcome;
    auto waiting = [](SSL* ssl, int result) {
        const int error = SSL_get_error(ssl, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    };
    // A handshake takes a few flights; each step moves at least one along until both are done.
    for (int step = 0; step < 20; ++step) {
        const int clientResult = SSL_do_handshake(client.get());
        if (clientResult != 1 && !waiting(client.get(), clientResult))
            break;
        const int serverResult = SSL_do_handshake(server.get());
        if (serverResult != 1 && !waiting(server.get(), serverResult)) {
            outcome.serverError = ERR_reason_error_string(ERR_peek_last_error());
            break;
        }
        if (clientResult == 1 && serverResult == 1) {
            outcome.served = true;
            outcome.version = SSL_get_version(server.get());
            outcome.cipher = SSL_get_cipher_name(server.get());
            break;
        }
    }
    ERR_clear_error();
    return outcome;
}

struct ClientOffer {
    const char* name;
    int newestVersion;   // TLS1_2_VERSION or TLS1_3_VERSION
    const char* suites;  // TLS 1.2 cipher list; TLS 1.3 clients offer OpenSSL's own suites
    // The suite the server picks, by the certificate's kind; empty: refused.
    const char* withEc;
    const char* withRsa;
};

void PrintTo(const ClientOffer& offer, std::ostream* out) {
    *out << offer.name;
}

class TlsPolicyTest : public testing::TestWithParam<ClientOffer> {
  protected:
    static void SetUpTestSuite() {
        ec = new Credentials(MakeCredentials("EC"));
        rsa = new Credentials(MakeCredentials("RSA"));
    }
    static void TearDownTestSuite() {
        delete ec;
        delete rsa;
    }

    static Owned<SSL_CTX> Server(const Credentials& credentials) {
        Owned<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
        EXPECT_TRUE(bowpad::phone::ApplyServerTlsPolicy(context.get()));
        EXPECT_EQ(SSL_CTX_use_certificate(context.get(), credentials.certificate.get()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(context.get(), credentials.key.get()), 1);
        return context;
    }
    static Owned<SSL_CTX> Client(const ClientOffer& offer) {
        Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context.get(), offer.newestVersion);
        if (offer.newestVersion == TLS1_2_VERSION) {
            EXPECT_EQ(SSL_CTX_set_cipher_list(context.get(), offer.suites), 1) << offer.suites;
        }
        return context;
    }

    static Credentials* ec;
    static Credentials* rsa;
};

Credentials* TlsPolicyTest::ec = nullptr;
Credentials* TlsPolicyTest::rsa = nullptr;

TEST_P(TlsPolicyTest, ServesTheSuiteOfTheServersChoiceOrRefuses) {
    const ClientOffer& offer = GetParam();
    for (const auto& [kind, credentials, expected] :
         {std::tuple{"ECDSA", ec, offer.withEc}, std::tuple{"RSA", rsa, offer.withRsa}}) {
        SCOPED_TRACE(std::string(kind) + " certificate");
        Owned<SSL_CTX> server = Server(*credentials);
        Owned<SSL_CTX> client = Client(offer);
        const Outcome outcome = Handshake(server.get(), client.get());
        if (*expected == '\0') {
            EXPECT_FALSE(outcome.served) << outcome.version << " " << outcome.cipher;
            // Refused by the server for its suites, not by the client.
            EXPECT_EQ(outcome.serverError, "no shared cipher");
        } else {
            ASSERT_TRUE(outcome.served) << outcome.serverError;
            EXPECT_EQ(outcome.version,
                      offer.newestVersion == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
            EXPECT_EQ(outcome.cipher, expected);
        }
    }
}

constexpr const char* kRefused = "";

INSTANTIATE_TEST_SUITE_P(
    Offers, TlsPolicyTest,
    testing::Values(
        // The CBC suites, whatever the key exchange.
        ClientOffer{"CbcWithEcdhe", TLS1_2_VERSION,
                    "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES128-SHA:"
                    "ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:"
                    "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384",
                    kRefused, kRefused},
        ClientOffer{"CbcWithRsaKeyExchange", TLS1_2_VERSION,
                    "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256", kRefused, kRefused},
        // AEAD, but without forward secrecy.
        ClientOffer{"AesGcmWithRsaKeyExchange", TLS1_2_VERSION,
                    "AES128-GCM-SHA256:AES256-GCM-SHA384", kRefused, kRefused},
        ClientOffer{"AesGcm", TLS1_2_VERSION,
                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384",
                    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        ClientOffer{"ChaCha20Poly1305", TLS1_2_VERSION,
                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305",
                    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        // The server's order decides among what both have, CBC offered too...
        ClientOffer{"TheServersOrder", TLS1_2_VERSION,
                    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-GCM-SHA384:"
                    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                    "ECDHE-RSA-AES128-GCM-SHA256",
                    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        // ...but a client that puts ChaCha20 first, lacking AES instructions, gets it.
        ClientOffer{"ChaCha20FirstIsKept", TLS1_2_VERSION,
                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256",
                    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        // TLS 1.3 as OpenSSL has it.
        ClientOffer{"Tls13", TLS1_3_VERSION, "", "TLS_AES_256_GCM_SHA384",
                    "TLS_AES_256_GCM_SHA384"}),
    [](const testing::TestParamInfo<ClientOffer>& info) { return info.param.name; });

}  // namespace
