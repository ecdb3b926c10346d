#include "phone_baseline.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bowpad/fifo_api.h"
#include "common/wide_text.h"
#include "line_capture.h"
#include "loader/program_directory.h"
#include "packet_transport.h"
#include "platform/console.h"
#include "platform/event.h"
#include "platform/library.h"
#include "platform/utf8.h"

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
// What a baseline does with each text message from the page, on the socket's thread.
using OnText = std::function<void(const char* text, size_t size)>;

constexpr const char* kVibrateText = "{\"vibrate\":200}";
// How long a FIFO write may wait for the game to take it: the module's own limit.
constexpr int kFifoWriteTimeoutMs = 500;

class PageLink {
  public:
    virtual ~PageLink() = default;
    virtual void Send(const std::string& text) = 0;
};

template <class Next>
class BaselineLink final : public PageLink,
                           public std::enable_shared_from_this<BaselineLink<Next>> {
  public:
    template <class... Args>
    BaselineLink(const OnText& onText, tcp::socket&& socket, Args&... args)
        : onText_(onText), ws_(std::move(socket), args...) {}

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
            self->onText_(static_cast<const char*>(data.data()), data.size());
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    // The phone server's own write loop, so that a vibration costs every server the same.
    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](ErrorCode ec, size_t) {
                            self->outbox_.pop_front();
                            if (!ec && !self->outbox_.empty())
                                self->WriteNext();
                        });
    }

    const OnText& onText_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
};

// What both baselines share: the listening socket, TLS, and the newest page's link.
class PageServer {
  public:
    asio::io_context io{1};
    OnText onText;

    // TLS 1.2 at least, as the host's, when a certificate is given.
    void UseCertificate(const std::string& certificate, const std::string& key) {
        tls_.emplace(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(tls_->native_handle(), TLS1_2_VERSION);
        tls_->use_certificate_chain_file(certificate);
        tls_->use_private_key_file(key, ssl::context::pem);
    }

    // Listens on a free port of 127.0.0.1, says which on standard output, and serves.
    int Serve() {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        std::printf("port %u\n", static_cast<unsigned>(acceptor_.local_endpoint().port()));
        std::fflush(stdout);
        Accept();
        io.run();
        return 0;
    }

    // On io's thread.
    void Vibrate() {
        if (page_)
            page_->Send(kVibrateText);
    }

  private:
    void Accept() {
        acceptor_.async_accept([this](ErrorCode ec, tcp::socket socket) {
            if (ec)
                return;
            socket.set_option(tcp::no_delay(true), ec);
            auto opened = [this](std::shared_ptr<PageLink> link) { page_ = std::move(link); };
            if (tls_) {
                std::make_shared<BaselineLink<beast::ssl_stream<beast::tcp_stream>>>(
                    onText, std::move(socket), *tls_)
                    ->Start(opened);
            } else {
                std::make_shared<BaselineLink<beast::tcp_stream>>(onText, std::move(socket))
                    ->Start(opened);
            }
            Accept();
        });
    }

    tcp::acceptor acceptor_{io};
    std::optional<ssl::context> tls_;
    std::shared_ptr<PageLink> page_;
};

int RunBare(PageServer& server, const char* gameEnd) {
    PacketTransport game;
    if (!game.Open(gameEnd, server.io)) {
        std::fprintf(stderr, "bare baseline: cannot open the game's end %s\n", gameEnd);
        return 1;
    }
    server.onText = [&game](const char* text, size_t size) { game.Forward(text, size); };
    game.Listen([&server] { server.Vibrate(); });  // each packet is a vibration request
    return server.Serve();
}

// The same-shape baseline's worker: the server's end of a FIFO channel of FifoInt.dll, and the
// queue that the socket's thread fills.
class SameShapeWorker {
  public:
    explicit SameShapeWorker(PageServer& server) : server_(server) {}

    // Serves the channel until the program ends. False with a reason.
    bool Start(const std::wstring& channel, std::string& error) {
        using bowpad::platform::LookupFunction;
        library_ = bowpad::platform::OpenLibrary(
            (bowpad::loader::ProgramDirectory() + L"FifoInt.dll").c_str());
        bowpad::fifo::StartFn start = nullptr;
        if (library_ == nullptr || !LookupFunction(library_, "FifoSvrStart", start) ||
            !LookupFunction(library_, "FifoRead", read_) ||
            !LookupFunction(library_, "FifoWrite", write_)) {
            error = "cannot load FifoInt.dll";
            return false;
        }
        void* statusEvent = nullptr;
        fifo_ = start(channel.c_str(), kFifoWriteTimeoutMs, &statusEvent, &readEvent_);
        queued_ = bowpad::platform::CreateAutoResetEvent();
        if (fifo_ == nullptr || queued_ == nullptr) {
            error = "cannot open the channel";
            return false;
        }
        std::thread([this] { Serve(); }).detach();
        return true;
    }

    // On the socket's thread: the host's callback queues the record and wakes the worker.
    void Queue(const char* text, size_t size) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            queue_.emplace_back(text, size);
        }
        bowpad::platform::SignalEvent(queued_);
    }

  private:
    void Serve() {
        bowpad::platform::Handle waited[2] = {queued_, readEvent_};
        for (;;) {
            const int woken = bowpad::platform::WaitForAny(waited, 2);
            if (woken == 0) {
                WriteQueued();
            } else if (woken == 1) {
                TakeGameMessage();
            } else {
                return;
            }
        }
    }

    // Each text as its console line, then to the game, as the module's worker sends an angle.
    void WriteQueued() {
        std::deque<std::string> texts;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            texts.swap(queue_);
        }
        wchar_t wide[bowpad::fifo::kReceiveBufferChars];
        for (const std::string& text : texts) {
            bowpad::platform::ConsoleLine(text.c_str());
            if (bowpad::platform::Utf8ToWide(text.data(), text.size(), wide,
                                             bowpad::fifo::kReceiveBufferChars) >= 0)
                write_(fifo_, wide);
        }
    }

    // The module prints every message it reads; a vibration request goes on to the page.
    void TakeGameMessage() {
        wchar_t message[bowpad::fifo::kReceiveBufferChars];
        if (read_(fifo_, message) != 1)
            return;
        bowpad::platform::ConsoleLineWide("ReadFromClient:", message);
        if (std::wcsncmp(message, L"Vibration:", 10) == 0)
            asio::post(server_.io, [this] { server_.Vibrate(); });
    }

    PageServer& server_;
    bowpad::platform::Handle library_ = nullptr;
    bowpad::fifo::ReadFn read_ = nullptr;
    bowpad::fifo::WriteFn write_ = nullptr;
    void* fifo_ = nullptr;
    void* readEvent_ = nullptr;
    bowpad::platform::Handle queued_ = nullptr;
    std::mutex mutex_;
    std::deque<std::string> queue_;
};

int RunSameShape(PageServer& server, const char* channel) {
    if (!CaptureStandardOutput()) {
        std::fprintf(stderr, "same-shape baseline: cannot capture its standard output\n");
        return 1;
    }
    SameShapeWorker worker(server);
    std::string error;
    if (!worker.Start(bowpad::tools::Widen(channel), error)) {
        std::fprintf(stderr, "same-shape baseline: %s\n", error.c_str());
        return 1;
    }
    server.onText = [&worker](const char* text, size_t size) { worker.Queue(text, size); };
    return server.Serve();
}

}  // namespace

int RunPhoneBaseline(int argc, char** argv) {
    if (argc < 6)
        return 2;
    const std::string kind = argv[2];
    PageServer server;
    if (std::strcmp(argv[4], "-") != 0)
        server.UseCertificate(argv[4], argv[5]);
    if (kind == "bare")
        return RunBare(server, argv[3]);
    if (kind == "same-shape")
        return RunSameShape(server, argv[3]);
    return 2;
}

}  // namespace bench
