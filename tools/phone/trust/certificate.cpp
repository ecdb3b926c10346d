#include "phone/trust/certificate.h"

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

#include "common/files.h"
#include "phone/trust/certificate_parts.h"
#include "phone/trust/openssl_owned.h"
#include "phone/trust/private_files.h"
#include "phone/trust/reach.h"

namespace bowpad::phone {
namespace {

constexpr const char* kAuthorityName = "authority.pem";  // its key, then its certificate
constexpr const char* kAuthorityCopyName = "bowpad-authority.crt";
constexpr const char* kCertificateName = "phone-cert.pem";
constexpr const char* kKeyName = "phone-key.pem";
// Phones refuse server certificates that claim more than 825 days, and browsers hold public
// authorities to 398: a page certificate lasts a year and is renewed in its last month.
constexpr long kCertificateDays = 397;
constexpr long kRenewalDays = 30;
// The authority lasts ten years; with less than a page certificate's life left it is replaced.
constexpr long kAuthorityDays = 3650;
// Not a host name: verifiers that read the common name as one, where a certificate names no DNS
// name, would hold it to the name constraints.
constexpr const char* kCertificateCommonName = "bowpad phone page";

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
