// The phone path's floor, a program of its own: the least a WebSocket server of the same library
// and TLS setting as the host's phone server must do. It forwards each message's text to the game
// peer as one packet (phone_floor_road.h) and sends the page {"vibrate":200} for each packet the
// peer sends back; no module, no parsing. Its sockets send at once (TCP_NODELAY).
#pragma once

namespace bench {

// "--phone-floor <the game's end> <certificate or -> <key or ->": listens on 127.0.0.1 on a free
// port, prints "port N" on standard output and serves until killed; TLS with a certificate. The
// game's end is the raw socket's descriptor on Linux, the peer's pipes' name on Windows.
constexpr const char* kPhoneFloorFlag = "--phone-floor";
int RunPhoneFloor(int argc, char** argv);

}  // namespace bench
