/*
 * Starts a plain HTTP connection, whose shared pointer is not kept here after Start.
 */
#include "phone/server/http_connection.h"
#include "phone/server/serve_connection.h"

namespace bowpad::phone {

void ServePlain(const ConnectionContext& context, tcp::socket&& socket) {
    std::make_shared<HttpConnection<PlainStream>>(context, std::move(socket))->Start();
}

}  // namespace bowpad::phone
