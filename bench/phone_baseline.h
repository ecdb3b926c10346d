// The phone path's baselines, each a program of its own: WebSocket servers of the same library,
// stream types and TLS setting as the host's phone server, whose sockets send at once
// (TCP_NODELAY), with none of bowpad's own code.
//   - bare: the least such a server must do. Its one thread forwards each message's text to the
//     game peer as one packet (packet_transport.h) and sends the page {"vibrate":200} for each
//     packet the peer sends back.
//   - same-shape: the threads and wake-ups that bowpad's design has. A thread reads the socket
//     and queues each message's text for a worker; the worker prints the text as its console
//     line and writes it to the game through the real FifoInt.dll, as the module's worker
//     does; a thread of the program reads that line back from its standard output
//     (line_capture.h), as the host's console capture does. A vibration request from the game
//     wakes the worker, which prints its line and hands {"vibrate":200} to the socket's thread.
#pragma once

namespace bench {

// "--phone-baseline <bare|same-shape> <the game's end> <certificate or -> <key or ->": listens on
// 127.0.0.1 on a free port, prints "port N" on standard output and serves until killed; TLS with
// a certificate. The game's end: for bare the packet socket's descriptor on Linux, the peer's
// pipes' name on Windows; for same-shape the name of the FIFO channel it serves.
constexpr const char* kPhoneBaselineFlag = "--phone-baseline";
int RunPhoneBaseline(int argc, char** argv);

}  // namespace bench
