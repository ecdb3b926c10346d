// OpenSSL's objects held by std::unique_ptr: one deleter for every kind the phone's code and its
// tests make, so that no early return leaks one.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace bowpad::phone {

struct OpenSslFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    // ASN1_TIME and ASN1_OCTET_STRING are both ASN1_STRING.
    void operator()(ASN1_STRING* text) const { ASN1_STRING_free(text); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

template <typename T>
using OpenSslOwned = std::unique_ptr<T, OpenSslFree>;
using KeyPtr = OpenSslOwned<EVP_PKEY>;
using CertificatePtr = OpenSslOwned<X509>;
using ExtensionPtr = OpenSslOwned<X509_EXTENSION>;
using BioPtr = OpenSslOwned<BIO>;

}  // namespace bowpad::phone
