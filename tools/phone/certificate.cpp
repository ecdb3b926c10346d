#include "certificate.h"

#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "private_files.h"

namespace bowpad::phone {
namespace {

constexpr const char* kCertificateName = "phone-cert.pem";
constexpr const char* kKeyName = "phone-key.pem";
// Phones refuse server certificates valid for longer than this, self-signed or not.
constexpr long kValidDays = 825;
constexpr int kSecondsPerDay = 86400;

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(ASN1_OCTET_STRING* text) const { ASN1_OCTET_STRING_free(text); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertificatePtr = std::unique_ptr<X509, Free>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Free>;

std::string OpenSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The certificate in use if it is still good: it loads, matches the key and lasts another day.
bool ExistingIsUsable(const CertificateFiles& files) {
    std::string certificateText, keyText;
    if (!files::ReadWhole(files.certificate, certificateText) ||
        !files::ReadWhole(files.key, keyText)) {
        return false;
    }
    BioPtr certificateIn(BIO_new_mem_buf(certificateText.data(), int(certificateText.size())));
    BioPtr keyIn(BIO_new_mem_buf(keyText.data(), int(keyText.size())));
    if (!certificateIn || !keyIn)
        return false;
    CertificatePtr certificate(PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    bool usable = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    if (usable) {
        time_t tomorrow = time(nullptr) + kSecondsPerDay;
        usable = X509_cmp_time(X509_get0_notAfter(certificate.get()), &tomorrow) > 0;
    }
    ERR_clear_error();
    return usable;
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

std::string AlternativeNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        bool isAddress = OctetsPtr(a2i_IPADDRESS(name.c_str())) != nullptr;  // IPv4 or IPv6
        ERR_clear_error();
        if (!text.empty())
            text += ",";
        text += (isAddress ? "IP:" : "DNS:") + name;
    }
    return text;
}

CertificatePtr MakeCertificate(EVP_PKEY* key, const std::vector<std::string>& names) {
    CertificatePtr certificate(X509_new());
    if (!certificate)
        return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = number != nullptr &&
              BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    BN_free(number);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    ok = ok && X509_set_version(certificate.get(), 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidDays * kSecondsPerDay) !=
             nullptr &&
         X509_set_pubkey(certificate.get(), key) == 1 &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("bowpad phone"), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(certificate.get(), subject) == 1 &&
         AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
         AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
         AddExtension(certificate.get(), NID_subject_alt_name, AlternativeNames(names)) &&
         X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : nullptr;
}

// The PEM text of a key or certificate; empty on failure.
template <class Object>
std::string Pem(int (*write)(BIO*, Object*), Object* object) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || write(out.get(), object) != 1)
        return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

int WriteKey(BIO* out, EVP_PKEY* key) {
    return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
}
int WriteCertificate(BIO* out, X509* certificate) {
    return PEM_write_bio_X509(out, certificate);
}

}  // namespace

bool EnsureCertificate(const std::string& folder, const std::vector<std::string>& names,
                       CertificateFiles& files, std::string& error) {
    if (!files::IsAbsolute(folder)) {
        error = std::string("no configuration folder for the certificate (") +
                files::ConfigFolderHint() + ")";
        return false;
    }
    files.certificate = files::Join(folder, kCertificateName);
    files.key = files::Join(folder, kKeyName);
    files.created = false;
    files.notes.clear();
    std::string note;
    if (!files::MakePrivateFolder(folder, note, error))
        return false;
    if (!note.empty())
        files.notes.push_back(note);
    if (ExistingIsUsable(files)) {
        if (!files::OthersCanRead(files.key))
            return true;
        // It may have been copied: a key that others could read is not used again.
        files.notes.push_back("others could read the key " + files.key +
                              ": made a new key and certificate");
    }

    KeyPtr key(EVP_EC_gen("P-256"));
    CertificatePtr certificate = key ? MakeCertificate(key.get(), names) : nullptr;
    const std::string keyText = key ? Pem(WriteKey, key.get()) : "";
    const std::string certificateText = certificate ? Pem(WriteCertificate, certificate.get()) : "";
    if (keyText.empty() || certificateText.empty()) {
        error = "cannot make a certificate: " + OpenSslError();
        return false;
    }
    // The key first: a certificate without its key is never left behind as the usable pair.
    if (!files::WriteReplacing(files.key, keyText, true, error) ||
        !files::WriteReplacing(files.certificate, certificateText, false, error)) {
        return false;
    }
    files.created = true;
    return true;
}

bool KeyIsPrivate(const std::string& key) {
    return !files::OthersCanRead(key);
}

}  // namespace bowpad::phone
