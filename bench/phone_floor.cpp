#include "phone_floor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "phone_floor_road.h"

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

class FloorLink {
  public:
    virtual ~FloorLink() = default;
    virtual void Send(const std::string& text) = 0;
};

template <class Next>
class ForwardingLink final : public FloorLink,
                             public std::enable_shared_from_this<ForwardingLink<Next>> {
  public:
    template <class... Args>
    ForwardingLink(GameRoad& game, tcp::socket&& socket, Args&... args)
        : game_(game), ws_(std::move(socket), args...) {}

    template <class Opened>
    void Start(Opened opened) {
        if constexpr (std::is_same_v<Next, beast::ssl_stream<beast::tcp_stream>>) {
            ws_.next_layer().async_handshake(
                ssl::stream_base::server, [self = this->shared_from_this(), opened](ErrorCode ec) {
                    if (!ec)
                        self->Accept(opened);
                });
        } else {
            Accept(opened);
        }
    }

    void Send(const std::string& text) override {
        outbox_.push_back(text);
        if (outbox_.size() == 1)
            WriteNext();
    }

  private:
    template <class Opened>
    void Accept(Opened opened) {
        ws_.async_accept([self = this->shared_from_this(), opened](ErrorCode ec) {
            if (ec)
                return;
            opened(self);
            self->Read();
        });
    }

    void Read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](ErrorCode ec, size_t) {
            if (ec)
                return;
            // A text message arrives whole in one buffer.
            const auto data = self->buffer_.data();
            self->game_.Forward(data.data(), data.size());
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    // The phone server's own write loop, so that a vibration costs both servers the same.
    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](ErrorCode ec, size_t) {
                            self->outbox_.pop_front();
                            if (!ec && !self->outbox_.empty())
                                self->WriteNext();
                        });
    }

    GameRoad& game_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
};

struct Floor {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    GameRoad game;
    std::shared_ptr<FloorLink> page;  // the newest open socket

    void Accept() {
        acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
            if (ec)
                return;
            socket.set_option(tcp::no_delay(true), ec);
            auto opened = [this](std::shared_ptr<FloorLink> link) { page = std::move(link); };
            if (tls) {
                std::make_shared<ForwardingLink<beast::ssl_stream<beast::tcp_stream>>>(
                    game, std::move(socket), *tls)
                    ->Start(opened);
            } else {
                std::make_shared<ForwardingLink<beast::tcp_stream>>(game, std::move(socket))
                    ->Start(opened);
            }
            Accept();
        });
    }

    // Each packet from the game is a vibration request.
    void AwaitGame() {
        game.Listen([this] {
            if (page)
                page->Send("{\"vibrate\":200}");
        });
    }
};

}  // namespace

int RunPhoneFloor(int argc, char** argv) {
    if (argc < 5)
        return 2;
    Floor floor;
    if (!floor.game.Open(argv[2], floor.io)) {
        std::fprintf(stderr, "phone floor: cannot open the game's end %s\n", argv[2]);
        return 1;
    }
    const std::string certificate = argv[3], key = argv[4];
    if (certificate != "-") {
        floor.tls.emplace(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(floor.tls->native_handle(), TLS1_2_VERSION);
        floor.tls->use_certificate_chain_file(certificate);
        floor.tls->use_private_key_file(key, ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    floor.acceptor.open(endpoint.protocol());
    floor.acceptor.bind(endpoint);
    floor.acceptor.listen();
    std::printf("port %u\n", static_cast<unsigned>(floor.acceptor.local_endpoint().port()));
    std::fflush(stdout);
    floor.Accept();
    floor.AwaitGame();
    floor.io.run();
    return 0;
}

}  // namespace bench
