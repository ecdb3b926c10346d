#include "phone/admission/listener.h"

namespace bowpad::phone {

// Here SO_REUSEADDR lets a restarted host bind while the old connections linger in TIME_WAIT,
// and never lets another socket listen on the same port.
void ClaimPortAlone(tcp::acceptor& acceptor, ErrorCode& ec) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
}

}  // namespace bowpad::phone
