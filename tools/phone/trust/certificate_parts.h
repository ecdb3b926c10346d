// The pieces the certificate store builds and checks its certificates from: OpenSSL's errors as
// text, PEM text in and out, subject alternative names and name constraints in OpenSSL's
// configuration syntax, and one certificate built and signed.
#pragma once

#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "phone/trust/openssl_owned.h"

namespace bowpad::phone {

// The first of OpenSSL's queued errors as text; the queue is cleared.
std::string OpenSslError();

BioPtr MemoryBio(const std::string& text);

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

int WriteKey(BIO* out, EVP_PKEY* key);
int WriteCertificate(BIO* out, X509* certificate);

// Whether certificate is still valid days from now.
bool Lasts(X509* certificate, long days);

// "2026-11-05", today in UTC.
std::string Today();

bool IsAddress(const std::string& name);

// "IP:10.0.0.2,DNS:mypc.local", as subjectAltName is configured.
std::string AlternativeNames(const std::vector<std::string>& names);

// Every name type a phone may check is limited: IP addresses to the private ranges of names,
// DNS names to the .local name (or to the reserved "invalid", which names nothing), and mail
// and URI names, which nothing here needs, to "invalid" too. A type without a permitted entry
// would be left open.
std::string NameConstraints(const std::vector<std::string>& names);

struct Extension {
    int nid;
    std::string value;
};

// A certificate for key, signed by issuerKey as issuer (both null: by key itself).
CertificatePtr Build(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                     EVP_PKEY* issuerKey, long days, const std::vector<Extension>& extensions);

}  // namespace bowpad::phone
