// Certificates as a test makes and checks them, with OpenSSL alone: signing with the local
// authority's key as an attacker holding it would, and verifying as a phone would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "phone/trust/openssl_owned.h"

namespace phone_testing {

using bowpad::phone::CertificatePtr;
using bowpad::phone::KeyPtr;

// The first certificate, or key, of a PEM text; null if there is none.
CertificatePtr FirstCertificate(const std::string& pem);
KeyPtr FirstKey(const std::string& pem);

// A server certificate with the alternative names san ("IP:10.0.0.1,DNS:x.local"; empty: none)
// and the common name commonName, lasting days, signed by the issuer's key. Its own new key
// goes to keyPem. PEM; empty on failure.
std::string SignedCertificate(const std::string& issuerPem, const std::string& issuerKeyPem,
                              const std::string& san, const std::string& commonName, long days,
                              std::string& keyPem);

// A self-signed server certificate (CA:FALSE) and its key, as an earlier version made them.
std::string SelfSignedCertificate(const std::string& name, std::string& keyPem);

// The X509_V_ERR_... of verifying certificatePem as a TLS server's against authorityPem alone,
// as `openssl verify -CAfile` does (X509_V_OK when it passes); with a name, also that the
// certificate is for it (an address or a host name), as a browser checks.
int VerifyServer(const std::string& authorityPem, const std::string& certificatePem,
                 const std::string& name = "");

}  // namespace phone_testing
