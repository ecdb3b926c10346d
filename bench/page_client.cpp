#include "page_client.h"

#include <deque>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bench_clock.h"

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

struct PageClient::Link {
    virtual ~Link() = default;
    virtual bool Open(uint16_t port, const std::string& code, std::string& error) = 0;
    virtual void Send(std::string text) = 0;
};

namespace {

using PlainNext = beast::tcp_stream;
using TlsNext = beast::ssl_stream<beast::tcp_stream>;

template <class Next>
class ClientLink final : public PageClient::Link {
  public:
    template <class... Args>
    ClientLink(PageEvents& events, asio::io_context& io, Args&... args)
        : events_(events), ws_(io, args...) {}

    bool Open(uint16_t port, const std::string& code, std::string& error) override {
        ErrorCode ec;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec)
            socket.set_option(tcp::no_delay(true), ec);
        constexpr bool kTls = std::is_same_v<Next, TlsNext>;
        if constexpr (kTls) {
            if (!ec)
                ws_.next_layer().handshake(asio::ssl::stream_base::client, ec);
        }
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string origin = (kTls ? "https://" : "http://") + host;
        ws_.set_option(
            websocket::stream_base::decorator([origin](websocket::request_type& request) {
                request.set(beast::http::field::origin, origin);
            }));
        if (!ec)
            ws_.handshake(host, "/ws?code=" + code, ec);
        if (ec) {
            error = "the page's socket did not open: " + ec.message();
            return false;
        }
        ws_.text(true);
        Read();
        return true;
    }

    void Send(std::string text) override {
        asio::post(ws_.get_executor(), [this, text = std::move(text)]() mutable {
            events_.sent.Add(NowNs());
            outbox_.push_back(std::move(text));
            if (outbox_.size() == 1)
                WriteNext();
        });
    }

  private:
    void Read() {
        ws_.async_read(buffer_, [this](ErrorCode ec, size_t) {
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    events_.failed.store(true);
                return;
            }
            const int64_t now = NowNs();
            const std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            if (text.find("\"vibrate\"") != std::string::npos)
                events_.vibrations.Add(now);
            Read();
        });
    }

    void WriteNext() {
        ws_.async_write(asio::buffer(outbox_.front()), [this](ErrorCode ec, size_t) {
            outbox_.pop_front();
            if (ec) {
                events_.failed.store(true);
                return;
            }
            if (!outbox_.empty())
                WriteNext();
        });
    }

    PageEvents& events_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
};

}  // namespace

PageClient::PageClient(asio::io_context& io, asio::ssl::context* tls) {
    if (tls != nullptr) {
        link_ = std::make_unique<ClientLink<TlsNext>>(events_, io, *tls);
    } else {
        link_ = std::make_unique<ClientLink<PlainNext>>(events_, io);
    }
}

PageClient::~PageClient() = default;

bool PageClient::Open(uint16_t port, const std::string& code, std::string& error) {
    return link_->Open(port, code, error);
}

void PageClient::Send(std::string text) {
    link_->Send(std::move(text));
}

}  // namespace bench
