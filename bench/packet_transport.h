// The bare baseline's transport to the game peer: each message's text goes out as one packet,
// and each packet the peer sends back is a vibration request. On Linux a SOCK_SEQPACKET socket
// the baseline inherits; on Windows two message-mode named pipes the peer serves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

namespace bench {

class PacketTransport {
  public:
    PacketTransport();
    ~PacketTransport();
    PacketTransport(const PacketTransport&) = delete;
    PacketTransport& operator=(const PacketTransport&) = delete;

    // name is what the rig gave the baseline for the peer's end: the socket's descriptor on
    // Linux, the pipes' common name on Windows. False when it cannot be opened.
    bool Open(const std::string& name, boost::asio::io_context& io);
    // One packet to the peer, sent at once from the calling thread.
    void Forward(const void* data, size_t size);
    // Calls onPacket on io's thread for each packet the peer sends.
    void Listen(std::function<void()> onPacket);

    struct Ends;  // the system's part

  private:
    std::unique_ptr<Ends> ends_;
};

}  // namespace bench
