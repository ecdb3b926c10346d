// What the phone server offers in TLS, in one place so that it is tested without a server.
//
// TLS 1.2 and 1.3 only. Under TLS 1.2 only ECDHE key exchange with an AEAD cipher (AES-GCM,
// ChaCha20-Poly1305): the CBC suites (open to padding-oracle timing, as LUCKY13) and static RSA
// key exchange (no forward secrecy) are not offered. Every phone browser of the last years speaks
// one of these, or TLS 1.3, whose suites (all AEAD) stay as OpenSSL offers them. The server's
// order decides, but a client that puts ChaCha20-Poly1305 first (a phone without AES instructions)
// gets it.
#pragma once

#include <openssl/types.h>

namespace bowpad::phone {

// The TLS 1.2 suites, in OpenSSL's names, best first: for ECDSA certificates (the host's own) and
// RSA ones (a --cert of one's own).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Applies the policy to a server's context; false if OpenSSL refused any of it.
bool ApplyServerTlsPolicy(SSL_CTX* context);

}  // namespace bowpad::phone
