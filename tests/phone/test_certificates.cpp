#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace phone_testing {
namespace {

bowpad::phone::OpenSslOwned<BIO> Reader(const std::string& pem) {
    return bowpad::phone::OpenSslOwned<BIO>(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    bowpad::phone::OpenSslOwned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

std::string Pem(X509* certificate) {
    bowpad::phone::OpenSslOwned<BIO> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string Pem(EVP_PKEY* key) {
    bowpad::phone::OpenSslOwned<BIO> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// A CA:FALSE server certificate for key, signed by issuerKey as issuer (null: by key itself).
CertificatePtr Make(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& san,
                    const std::string& commonName, long days) {
    CertificatePtr certificate(X509_new());
    X509* made = certificate.get();
    ASN1_INTEGER_set(X509_get_serialNumber(made), 7);
    X509_set_version(made, 2);
    X509_gmtime_adj(X509_getm_notBefore(made), -3600);
    X509_gmtime_adj(X509_getm_notAfter(made), days * 86400);
    X509_set_pubkey(made, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(made), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(made, X509_get_subject_name(issuer ? issuer : made));
    bool ok =
        AddExtension(made, issuer ? issuer : made, NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(made, issuer ? issuer : made, NID_key_usage, "critical,digitalSignature") &&
        AddExtension(made, issuer ? issuer : made, NID_ext_key_usage, "serverAuth") &&
        AddExtension(made, issuer ? issuer : made, NID_subject_key_identifier, "hash") &&
        (issuer == nullptr || AddExtension(made, issuer, NID_authority_key_identifier, "keyid")) &&
        (san.empty() ||
         AddExtension(made, issuer ? issuer : made, NID_subject_alt_name, san.c_str())) &&
        X509_sign(made, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    ERR_clear_error();
    return ok ? std::move(certificate) : nullptr;
}

}  // namespace

CertificatePtr FirstCertificate(const std::string& pem) {
    auto in = Reader(pem);
    CertificatePtr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return certificate;
}

KeyPtr FirstKey(const std::string& pem) {
    auto in = Reader(pem);
    KeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return key;
}

std::string SignedCertificate(const std::string& issuerPem, const std::string& issuerKeyPem,
                              const std::string& san, const std::string& commonName, long days,
                              std::string& keyPem) {
    CertificatePtr issuer = FirstCertificate(issuerPem);
    KeyPtr issuerKey = FirstKey(issuerKeyPem);
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!issuer || !issuerKey || !key)
        return {};
    CertificatePtr made = Make(key.get(), issuer.get(), issuerKey.get(), san, commonName, days);
    keyPem = Pem(key.get());
    return made ? Pem(made.get()) : "";
}

std::string SelfSignedCertificate(const std::string& name, std::string& keyPem) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertificatePtr made = Make(key.get(), nullptr, nullptr, "DNS:" + name, "bowpad phone", 825);
    keyPem = Pem(key.get());
    return made ? Pem(made.get()) : "";
}

int VerifyServer(const std::string& authorityPem, const std::string& certificatePem,
                 const std::string& name) {
    CertificatePtr authority = FirstCertificate(authorityPem);
    CertificatePtr certificate = FirstCertificate(certificatePem);
    bowpad::phone::OpenSslOwned<X509_STORE> store(X509_STORE_new());
    bowpad::phone::OpenSslOwned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!authority || !certificate || X509_STORE_add_cert(store.get(), authority.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr) != 1) {
        return X509_V_ERR_UNSPECIFIED;
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    if (!name.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    }
    const int result =
        X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    return result;
}

}  // namespace phone_testing
