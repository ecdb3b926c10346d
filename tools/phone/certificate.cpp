#include "certificate.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "files.h"
#include "openssl_owned.h"
#include "private_files.h"
#include "reach.h"

namespace bowpad::phone {
namespace {

constexpr const char* kAuthorityName = "authority.pem";  // its key, then its certificate
constexpr const char* kAuthorityCopyName = "bowpad-authority.crt";
constexpr const char* kCertificateName = "phone-cert.pem";
constexpr const char* kKeyName = "phone-key.pem";
constexpr long kSecondsPerDay = 86400;
// Phones refuse server certificates that claim more than 825 days, and browsers hold public
// authorities to 398: a page certificate lasts a year and is renewed in its last month.
constexpr long kCertificateDays = 397;
constexpr long kRenewalDays = 30;
// The authority lasts ten years; with less than a page certificate's life left it is replaced.
constexpr long kAuthorityDays = 3650;
// Not a host name: verifiers that read the common name as one, where a certificate names no DNS
// name, would hold it to the name constraints.
constexpr const char* kCertificateCommonName = "bowpad phone page";
// Both start an hour early, for a phone whose clock is a little behind.
constexpr long kEarlierSeconds = 3600;

std::string OpenSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

BioPtr MemoryBio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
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

bool Lasts(X509* certificate, long days) {
    time_t then = time(nullptr) + days * kSecondsPerDay;
    return X509_cmp_time(X509_get0_notAfter(certificate), &then) > 0;
}

// "2026-11-05", today in UTC.
std::string Today() {
    OpenSslOwned<ASN1_TIME> now(ASN1_TIME_set(nullptr, time(nullptr)));
    tm parts{};
    if (!now || ASN1_TIME_to_tm(now.get(), &parts) != 1)
        return {};
    char text[40];  // room for any int, which the compiler cannot rule out
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

bool IsAddress(const std::string& name) {
    const bool address = OpenSslOwned<ASN1_OCTET_STRING>(a2i_IPADDRESS(name.c_str())) != nullptr;
    ERR_clear_error();
    return address;
}

std::string AlternativeNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    return text;
}

// Every name type a phone may check is limited: IP addresses to the private ranges of names,
// DNS names to the .local name (or to the reserved "invalid", which names nothing), and mail
// and URI names, which nothing here needs, to "invalid" too. A type without a permitted entry
// would be left open.
std::string NameConstraints(const std::vector<std::string>& names) {
    std::vector<PrivateBlock> blocks;
    std::string dns;
    for (const std::string& name : names) {
        if (std::optional<PrivateBlock> block = PrivateBlockOf(name)) {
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

struct Extension {
    int nid;
    std::string value;
};

// A certificate for key, signed by issuerKey as issuer (both null: by key itself).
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
    X509V3_set_ctx(&context, issuer ? issuer : made, made, nullptr, nullptr, 0);
    for (const Extension& wanted : extensions) {
        ExtensionPtr extension(
            ok ? X509V3_EXT_conf_nid(nullptr, &context, wanted.nid, wanted.value.c_str())
               : nullptr);
        ok = extension && X509_add_ext(made, extension.get(), -1) == 1;
    }
    ok = ok && X509_sign(made, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
    return ok ? std::move(certificate) : nullptr;
}

// The X509_V_ERR_... of checking certificate as a TLS server's against the authority alone, as
// `openssl verify -CAfile` does; X509_V_OK when it passes.
int Verify(X509* certificate, X509* authority) {
    OpenSslOwned<X509_STORE> store(X509_STORE_new());
    OpenSslOwned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), authority) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr) != 1) {
        ERR_clear_error();
        return X509_V_ERR_UNSPECIFIED;
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_X509_STRICT);
    const int result =
        X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    return result;
}

bool IsConstraintViolation(int result) {
    return result == X509_V_ERR_PERMITTED_VIOLATION || result == X509_V_ERR_EXCLUDED_VIOLATION;
}

// The certificate's alternative names, sorted; a name of any other kind shows as "?".
std::vector<std::string> NamesOf(X509* certificate) {
    std::vector<std::string> names;
    OpenSslOwned<GENERAL_NAMES> all(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; all && i < sk_GENERAL_NAME_num(all.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<size_t>(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
            names.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                            std::to_string(b[2]) + "." + std::to_string(b[3]));
        } else {
            names.push_back("?");
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Authority {
    KeyPtr key;
    CertificatePtr certificate;
};

// The authority kept at path, if it is whole, private and lasts; a note says why one that is
// there cannot be kept.
bool LoadAuthority(const std::string& path, Authority& authority, std::vector<std::string>& notes) {
    std::string text;
    if (!tools::ReadWholeFile(path, text))
        return false;
    BioPtr in = MemoryBio(text);
    authority.key.reset(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr)
                           : nullptr);
    authority.certificate.reset(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)
                                   : nullptr);
    const bool whole =
        authority.key && authority.certificate &&
        X509_check_private_key(authority.certificate.get(), authority.key.get()) == 1 &&
        X509_check_ca(authority.certificate.get()) == 1;
    ERR_clear_error();
    const char* why = !whole                       ? "was unreadable"
                      : files::OthersCanRead(path) ? "had a key that others could read"
                      : !Lasts(authority.certificate.get(), kCertificateDays) ? "ends within a year"
                                                                              : nullptr;
    if (why == nullptr)
        return true;
    notes.push_back("the authority in " + path + " " + why +
                    ": made a new one, which phones must trust anew");
    return false;
}

bool MakeAuthority(const std::vector<std::string>& names, const std::string& localName,
                   Authority& authority) {
    const std::string label = localName.substr(0, localName.find('.'));
    const std::string name =
        "bowpad authority" + (label.empty() ? "" : " for " + label) + " (" + Today() + ")";
    authority.key.reset(EVP_EC_gen("P-256"));
    authority.certificate = authority.key
                                ? Build(authority.key.get(), name, nullptr, nullptr, kAuthorityDays,
                                        {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                         {NID_key_usage, "critical,keyCertSign"},
                                         {NID_subject_key_identifier, "hash"},
                                         {NID_name_constraints, NameConstraints(names)}})
                                : nullptr;
    return authority.certificate != nullptr;
}

// Keeps a new authority at path. When there was none and another host made one meanwhile, that
// one is taken instead.
bool StoreAuthority(const std::string& path, bool replacing, Authority& authority,
                    std::string& error) {
    const std::string text =
        Pem(WriteKey, authority.key.get()) + Pem(WriteCertificate, authority.certificate.get());
    if (replacing)
        return files::WriteReplacing(path, text, true, error);
    bool existed = false;
    if (!files::WriteNew(path, text, true, existed, error))
        return false;
    std::vector<std::string> ignored;
    if (existed && !LoadAuthority(path, authority, ignored)) {
        error = "cannot use the authority in " + path + ", which another bowpad-host made";
        return false;
    }
    return true;
}

// The page certificate kept in trust's files, if the authority issued it for exactly names, it
// lasts another month and its key is private.
bool LoadCertificate(LocalTrust& trust, X509* authority, std::vector<std::string> names) {
    std::string certificateText, keyText;
    if (!tools::ReadWholeFile(trust.certificateFile, certificateText) ||
        !tools::ReadWholeFile(trust.keyFile, keyText)) {
        return false;
    }
    BioPtr certificateIn = MemoryBio(certificateText), keyIn = MemoryBio(keyText);
    CertificatePtr certificate(
        certificateIn ? PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr)
                      : nullptr);
    KeyPtr key(keyIn ? PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr) : nullptr);
    std::sort(names.begin(), names.end());
    const bool fits = certificate && key &&
                      X509_check_private_key(certificate.get(), key.get()) == 1 &&
                      Verify(certificate.get(), authority) == X509_V_OK &&
                      Lasts(certificate.get(), kRenewalDays) && NamesOf(certificate.get()) == names;
    ERR_clear_error();
    if (!fits)
        return false;
    if (files::OthersCanRead(trust.keyFile)) {
        // It may have been copied: a key that others could read is not used again.
        trust.notes.push_back("others could read the key " + trust.keyFile +
                              ": issued a new key and certificate");
        return false;
    }
    trust.certificatePem = Pem(WriteCertificate, certificate.get());
    trust.keyPem = Pem(WriteKey, key.get());
    return !trust.certificatePem.empty() && !trust.keyPem.empty();
}

// A new page certificate for names; the X509_V_ERR_... of checking it against the authority.
int IssueCertificate(LocalTrust& trust, const Authority& authority, std::string& error) {
    KeyPtr key(EVP_EC_gen("P-256"));
    std::vector<Extension> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                         {NID_key_usage, "critical,digitalSignature"},
                                         {NID_ext_key_usage, "serverAuth"},
                                         {NID_subject_key_identifier, "hash"},
                                         {NID_authority_key_identifier, "keyid"}};
    if (!trust.names.empty())
        extensions.push_back({NID_subject_alt_name, AlternativeNames(trust.names)});
    CertificatePtr certificate =
        key ? Build(key.get(), kCertificateCommonName, authority.certificate.get(),
                    authority.key.get(), kCertificateDays, extensions)
            : nullptr;
    trust.certificatePem = certificate ? Pem(WriteCertificate, certificate.get()) : "";
    trust.keyPem = key ? Pem(WriteKey, key.get()) : "";
    if (trust.certificatePem.empty() || trust.keyPem.empty()) {
        error = "cannot make a certificate: " + OpenSslError();
        return X509_V_ERR_UNSPECIFIED;
    }
    return Verify(certificate.get(), authority.certificate.get());
}

// Makes a new authority for trust's names and keeps it at path.
bool RenewAuthority(const std::string& path, bool replacing, const std::string& localName,
                    Authority& authority, LocalTrust& trust, std::string& error) {
    if (!MakeAuthority(trust.names, localName, authority)) {
        error = "cannot make a certificate authority: " + OpenSslError();
        return false;
    }
    if (!StoreAuthority(path, replacing, authority, error))
        return false;
    trust.authorityMade = true;
    return true;
}

// The page certificate for trust's names: the one kept if it fits, else a new one; and a new
// authority first when this machine has moved to a private range the old one may not vouch for.
bool EnsurePageCertificate(const std::string& authorityPath, const std::string& localName,
                           Authority& authority, LocalTrust& trust, std::string& error) {
    if (LoadCertificate(trust, authority.certificate.get(), trust.names))
        return true;
    int verified = IssueCertificate(trust, authority, error);
    if (IsConstraintViolation(verified) && !trust.authorityMade) {
        trust.notes.push_back(
            "this machine's addresses left the ranges its authority may vouch for: made a new "
            "one, which phones must trust anew");
        if (!RenewAuthority(authorityPath, true, localName, authority, trust, error))
            return false;
        verified = IssueCertificate(trust, authority, error);
    }
    if (verified != X509_V_OK) {
        if (error.empty()) {
            error = std::string("the page's new certificate does not verify: ") +
                    X509_verify_cert_error_string(verified);
        }
        return false;
    }
    // The key first: a certificate without its key is never left behind as the usable pair.
    if (!files::WriteReplacing(trust.keyFile, trust.keyPem, true, error) ||
        !files::WriteReplacing(trust.certificateFile, trust.certificatePem, false, error)) {
        return false;
    }
    trust.certificateIssued = true;
    return true;
}

}  // namespace

bool EnsureLocalTrust(const std::string& folder, const Reach& reach, LocalTrust& trust,
                      std::string& error) {
    if (!files::IsAbsolute(folder)) {
        error = std::string("no configuration folder for the certificate (") +
                files::ConfigFolderHint() + ")";
        return false;
    }
    trust = LocalTrust{};
    trust.authorityFile = tools::JoinPath(folder, kAuthorityCopyName);
    trust.certificateFile = tools::JoinPath(folder, kCertificateName);
    trust.keyFile = tools::JoinPath(folder, kKeyName);
    const std::string authorityPath = tools::JoinPath(folder, kAuthorityName);
    std::string note;
    if (!files::MakePrivateFolder(folder, note, error))
        return false;
    if (!note.empty())
        trust.notes.push_back(note);
    const CertificateNames wanted =
        NamesWithinReach(reach.addresses, reach.localName, reach.printed);
    trust.names = wanted.names;
    trust.leftOut = wanted.leftOut;

    Authority authority;
    const bool authorityThere = files::Exists(authorityPath);
    if (!LoadAuthority(authorityPath, authority, trust.notes)) {
        if (!authorityThere && files::Exists(trust.certificateFile)) {
            trust.notes.push_back(
                "replaced the self-signed certificate of an earlier version "
                "with one from this machine's own authority");
        }
        if (!RenewAuthority(authorityPath, authorityThere, reach.localName, authority, trust,
                            error)) {
            return false;
        }
    }
    if (!EnsurePageCertificate(authorityPath, reach.localName, authority, trust, error))
        return false;

    trust.authorityPem = Pem(WriteCertificate, authority.certificate.get());
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(authority.certificate.get()), NID_commonName,
                              name, sizeof name);
    trust.authorityName = name;
    std::string copy;
    if (!tools::ReadWholeFile(trust.authorityFile, copy) || copy != trust.authorityPem)
        return files::WriteReplacing(trust.authorityFile, trust.authorityPem, false, error);
    return true;
}

bool KeyIsPrivate(const std::string& key) {
    return !files::OthersCanRead(key);
}

}  // namespace bowpad::phone
