#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio.hpp>

#include "packet_transport.h"

namespace bench {

namespace asio = boost::asio;

struct PacketTransport::Ends {
    explicit Ends(asio::io_context& io) : fromGame(io) {}

    void AwaitGame() {
        fromGame.async_wait(asio::posix::descriptor_base::wait_read,
                            [this](boost::system::error_code ec) {
                                if (ec)
                                    return;
                                char packet[256];
                                while (recv(raw, packet, sizeof packet, MSG_DONTWAIT) > 0)
                                    onPacket();
                                AwaitGame();
                            });
    }

    int raw = -1;
    asio::posix::stream_descriptor fromGame;
    std::function<void()> onPacket;
};

PacketTransport::PacketTransport() = default;
PacketTransport::~PacketTransport() = default;

bool PacketTransport::Open(const std::string& name, asio::io_context& io) {
    ends_ = std::make_unique<Ends>(io);
    ends_->raw = std::atoi(name.c_str());
    const int watched = dup(ends_->raw);
    if (watched < 0)
        return false;
    ends_->fromGame.assign(watched);
    return true;
}

void PacketTransport::Forward(const void* data, size_t size) {
    send(ends_->raw, data, size, MSG_NOSIGNAL);
}

void PacketTransport::Listen(std::function<void()> onPacket) {
    ends_->onPacket = std::move(onPacket);
    ends_->AwaitGame();
}

}  // namespace bench
