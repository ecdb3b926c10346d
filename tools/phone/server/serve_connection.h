// Serving one accepted connection, plain or over TLS. Each kind is compiled in a file of its own
// (serve_plain.cpp, serve_tls.cpp): Beast's templates make either one a long compile, and apart
// they build side by side rather than one after the other inside the server's file.
#pragma once

#include "phone/server/connection_context.h"
#include "phone/server/server_net.h"

namespace bowpad::phone {

// An HTTP connection that may become the page's WebSocket; it keeps itself alive.
void ServePlain(const ConnectionContext& context, tcp::socket&& socket);
void ServeTls(const ConnectionContext& context, tcp::socket&& socket, ssl::context& tls);

}  // namespace bowpad::phone
