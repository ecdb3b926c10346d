#include "phone/admission/listener.h"

namespace bowpad::phone {

// Windows binds over TIME_WAIT connections without being asked, and its SO_REUSEADDR would let
// another process take the port: exclusive use instead.
void ClaimPortAlone(tcp::acceptor& acceptor, ErrorCode& ec) {
    using ExclusiveAddressUse =
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace bowpad::phone
