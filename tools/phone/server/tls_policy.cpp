/*
 * Applies a TLS version floor, cipher list and order to a context, stopping at the first setting
 * refused.
 */
#include "phone/server/tls_policy.h"

#include <openssl/ssl.h>

namespace bowpad::phone {

bool ApplyServerTlsPolicy(SSL_CTX* context) {
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1)
        return false;
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1)
        return false;
    // OpenSSL heeds the ChaCha20 option only together with server preference.
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
    return true;
}

}  // namespace bowpad::phone
