// How the listening socket holds its port, one implementation per OS (listener_posix.cpp,
// listener_win32.cpp).
#pragma once

#include "phone/server/server_net.h"

namespace bowpad::phone {

// Sets the options for an open acceptor before it binds: the port is taken again at once after
// a restart, and no other process may bind it while the host listens (Windows lets any process
// share a port that was bound with SO_REUSEADDR).
void ClaimPortAlone(tcp::acceptor& acceptor, ErrorCode& ec);

}  // namespace bowpad::phone
