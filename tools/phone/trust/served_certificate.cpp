#include "phone/trust/served_certificate.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "phone/trust/openssl_owned.h"

namespace bowpad::phone {
namespace {

// One PEM block as PEM_read_bio hands it out, freed with it.
struct Block {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ~Block() {
        OPENSSL_free(name);
        OPENSSL_free(header);
        if (data != nullptr)
            OPENSSL_clear_free(data, static_cast<size_t>(length));  // it may be a key
    }
};

bool IsCertificateBlock(const char* name) {
    return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
}

std::vector<CertificatePtr> ReadCertificates(const std::string& pem) {
    std::vector<CertificatePtr> found;
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (in) {
        CertificatePtr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        found.push_back(std::move(certificate));
    }
    ERR_clear_error();
    return found;
}

std::string Base64(const unsigned char* data, int length) {
    std::string text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, length);
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return text;
}

std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// A UUID made from a certificate's digest and a salt, so that the same authority always gives
// the same profile (installing it again replaces it) and the profile differs from its payload.
std::string DigestUuid(X509* certificate, unsigned char salt) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length < 16)
        return {};
    digest[0] ^= salt;
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);  // version 4's layout
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

std::string CommonName(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    return name;
}

std::string Payload(X509* authority) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(authority, &der);
    if (length <= 0)
        return {};
    const std::string content = Base64(der, length);
    OPENSSL_free(der);
    const std::string uuid = DigestUuid(authority, 0);
    const std::string name = Escaped(CommonName(authority));
    return "<dict>\n"
           "<key>PayloadCertificateFileName</key><string>bowpad-authority.cer</string>\n"
           "<key>PayloadContent</key><data>" +
           content +
           "</data>\n"
           "<key>PayloadDescription</key><string>Lets this phone trust the page of bowpad-host"
           "</string>\n"
           "<key>PayloadDisplayName</key><string>" +
           name +
           "</string>\n"
           "<key>PayloadIdentifier</key><string>bowpad.authority." +
           uuid +
           "</string>\n"
           "<key>PayloadType</key><string>com.apple.security.root</string>\n"
           "<key>PayloadUUID</key><string>" +
           uuid +
           "</string>\n"
           "<key>PayloadVersion</key><integer>1</integer>\n"
           "</dict>\n";
}

}  // namespace

bool CertificatesOnly(const std::string& pem, std::string& certificates, std::string& error) {
    certificates.clear();
    // Any kind of key ("PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY"...), read or
    // not: a block that does not parse must not hide one.
    if (pem.find("PRIVATE KEY-----") != std::string::npos) {
        error =
            "it holds a private key, which would be served with it: keep the key in a file "
            "of its own (--key)";
        return false;
    }
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    bool any = false;
    while (in) {
        Block block;
        if (PEM_read_bio(in.get(), &block.name, &block.header, &block.data, &block.length) != 1)
            break;
        if (!IsCertificateBlock(block.name))
            continue;  // parameters and the like: nothing a phone installs
        const unsigned char* cursor = block.data;
        CertificatePtr certificate(d2i_X509(nullptr, &cursor, block.length));
        BioPtr out(BIO_new(BIO_s_mem()));
        if (!certificate || !out || PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
            ERR_clear_error();
            certificates.clear();
            error = "it holds a certificate that cannot be read";
            return false;
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(out.get(), &data);
        certificates.append(data, static_cast<size_t>(size));
        any = true;
    }
    ERR_clear_error();
    if (!any)
        error = "it holds no PEM certificate";
    return any;
}

std::string AppleProfile(const std::string& certificates) {
    std::string payloads;
    X509* first = nullptr;
    std::vector<CertificatePtr> all = ReadCertificates(certificates);
    for (const CertificatePtr& certificate : all) {
        if (X509_check_ca(certificate.get()) != 1)
            continue;
        payloads += Payload(certificate.get());
        if (first == nullptr)
            first = certificate.get();
    }
    if (first == nullptr)
        return {};
    const std::string uuid = DigestUuid(first, 0x5A);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "<key>PayloadContent</key>\n<array>\n" +
           payloads +
           "</array>\n"
           "<key>PayloadDescription</key><string>The certificate authority of bowpad-host on "
           "your computer. It can vouch only for that computer's addresses on your network."
           "</string>\n"
           "<key>PayloadDisplayName</key><string>bowpad: " +
           Escaped(CommonName(first)) +
           "</string>\n"
           "<key>PayloadIdentifier</key><string>bowpad.profile." +
           uuid +
           "</string>\n"
           "<key>PayloadRemovalDisallowed</key><false/>\n"
           "<key>PayloadType</key><string>Configuration</string>\n"
           "<key>PayloadUUID</key><string>" +
           uuid +
           "</string>\n"
           "<key>PayloadVersion</key><integer>1</integer>\n"
           "</dict>\n</plist>\n";
}

}  // namespace bowpad::phone
