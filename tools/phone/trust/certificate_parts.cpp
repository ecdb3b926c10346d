/*
 * Builds and signs X.509 certificates with OpenSSL and supplies the text and checks that go with
 * them. AlternativeNames and NameConstraints write extension values in the configuration syntax
 * that Build hands to OpenSSL's parser. Failures come back as null or empty, with any detail left
 * in OpenSSL's error queue. OpenSslError has to read that queue before a call such as IsAddress
 * clears it.
 */
#include "phone/trust/certificate_parts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "phone/trust/reach.h"

namespace bowpad::phone {

namespace {
// Day counts are multiplied by this in long, which has 32 bits on Windows, so up to 24855 days
// fit.
constexpr long kSecondsPerDay = 86400;
// Both start an hour early, for a phone whose clock is a little behind.
constexpr long kEarlierSeconds = 3600;
}  // namespace

std::string OpenSslError() {
    unsigned long code = ERR_get_error();
    // Later entries are dropped too, so that the next failure is not reported with a stale reason.
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

BioPtr MemoryBio(const std::string& text) {
    // The BIO reads text in place without copying it, so the string must outlive the returned BIO.
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

int WriteKey(BIO* out, EVP_PKEY* key) {
    // The null cipher and passphrase leave the key unencrypted in the PEM text, so its secrecy
    // rests on where that text is kept.
    return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
}
int WriteCertificate(BIO* out, X509* certificate) {
    return PEM_write_bio_X509(out, certificate);
}

bool Lasts(X509* certificate, long days) {
    time_t then = time(nullptr) + days * kSecondsPerDay;
    // The comparison gives 0 for a date it cannot read, which therefore counts as not lasting.
    return X509_cmp_time(X509_get0_notAfter(certificate), &then) > 0;
}

std::string Today() {
    OpenSslOwned<ASN1_TIME> now(ASN1_TIME_set(nullptr, time(nullptr)));
    tm parts{};
    if (!now || ASN1_TIME_to_tm(now.get(), &parts) != 1)
        return {};
    char text[40];  // room for any int, which the compiler cannot rule out
    // tm counts years from 1900 and months from 0: 126 and 10 print as 2026-11.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

bool IsAddress(const std::string& name) {
    const bool address = OpenSslOwned<ASN1_OCTET_STRING>(a2i_IPADDRESS(name.c_str())) != nullptr;
    // A DNS name fails to parse as an address, which is an ordinary answer here and must not show
    // up later as an error.
    ERR_clear_error();
    return address;
}

std::string AlternativeNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    return text;
}

std::string NameConstraints(const std::vector<std::string>& names) {
    std::vector<PrivateBlock> blocks;
    std::string dns;
    for (const std::string& name : names) {
        if (std::optional<PrivateBlock> block = PrivateBlockOf(name)) {
            // Addresses in the same block share one entry.
            if (std::find(blocks.begin(), blocks.end(), *block) == blocks.end())
                blocks.push_back(*block);
        } else {
            dns += ",permitted;DNS:" + name;
        }
    }
    std::string text = "critical";
    for (const PrivateBlock& block : blocks)
        text += ",permitted;IP:" + ConstraintText(block);
    if (blocks.empty())
        text += ",permitted;IP:0.0.0.0/255.255.255.255";  // the unspecified address: no host
    text += dns.empty() ? ",permitted;DNS:invalid" : dns;
    return text + ",permitted;email:invalid,permitted;URI:invalid";
}

CertificatePtr Build(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                     EVP_PKEY* issuerKey, long days, const std::vector<Extension>& extensions) {
    CertificatePtr certificate(X509_new());
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    serial[0] &= 0x7f;  // a positive serial number
    OpenSslOwned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
    X509* made = certificate.get();
    X509_NAME* subject = X509_get_subject_name(made);
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The subject
    // is filled in before the issuer is set, because a self-signed certificate copies its own
    // subject there.
    bool ok = number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(made)) != nullptr &&
              X509_set_version(made, 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(made), -kEarlierSeconds) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(made), days * kSecondsPerDay) != nullptr &&
              X509_set_pubkey(made, key) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                         -1, -1, 0) == 1 &&
              X509_set_issuer_name(made, issuer ? X509_get_subject_name(issuer) : subject) == 1;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Extensions computed from a certificate, such as a key identifier, read it through this
    // context, so the public key must already be set.
    X509V3_set_ctx(&context, issuer ? issuer : made, made, nullptr, nullptr, 0);
    for (const Extension& wanted : extensions) {
        ExtensionPtr extension(
            ok ? X509V3_EXT_conf_nid(nullptr, &context, wanted.nid, wanted.value.c_str())
               : nullptr);
        // X509_add_ext stores a copy, so the local extension is still freed here. Once one fails,
        // ok stays false through the remaining rounds.
        ok = extension && X509_add_ext(made, extension.get(), -1) == 1;
    }
    // Signing comes last because the signature covers every field and extension set above.
    ok = ok && X509_sign(made, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : nullptr;
}

}  // namespace bowpad::phone
