/*
 * Starts a connection over TLS; the TLS context is passed by reference and stays the caller's.
 */
#include "phone/server/http_connection.h"
#include "phone/server/serve_connection.h"

namespace bowpad::phone {

void ServeTls(const ConnectionContext& context, tcp::socket&& socket, ssl::context& tls) {
    std::make_shared<HttpConnection<TlsStream>>(context, std::move(socket), tls)->Start();
}

}  // namespace bowpad::phone
