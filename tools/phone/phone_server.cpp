// The phone source's server: HTTP(S) for the page, a WebSocket for the paired phone, all on one
// thread. A connection reads requests until it either becomes the phone's link or is closed.
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "certificate.h"
#include "local_address.h"
#include "page_protocol.h"
#include "pairing.h"
#include "phone_page.h"
#include "phone_source.h"
#include "qr_text.h"

namespace bowpad::phone {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr auto kSilenceLimit = std::chrono::seconds(2);  // a phone this quiet is gone
constexpr auto kRequestTimeout = std::chrono::seconds(15);
constexpr size_t kMessageLimit = 4096;  // bytes; the page's messages are far shorter

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// For a request without the right pairing code: most likely an old address, from before the host
// restarted. Styled like the page, self-contained, and naming no code.
constexpr const char* kWrongCodeHtml = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,"><title>bowpad: wrong code</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; justify-content: center;
         padding: 24px; box-sizing: border-box; background: #10151c; color: #e8edf2;
         font: 20px system-ui, sans-serif; }
  h1 { font-size: 28px; margin: 0 0 16px; color: #ffb4a8; }
  p { margin: 0 0 12px; color: #c2ccd6; line-height: 1.4; }
</style></head>
<body>
<h1>This address is out of date</h1>
<p>Its pairing code is not the one bowpad-host shows now: the host has restarted, or the address
was mistyped.</p>
<p>Scan the QR code that bowpad-host shows in its terminal, or type the address it prints there.</p>
</body></html>
)";

std::string Describe(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string();
}

// What the server needs of the paired phone's link, whatever the stream under it.
class Link {
  public:
    virtual ~Link() = default;
    virtual void Send(std::string message) = 0;
    virtual void Close() = 0;
};

}  // namespace

struct PhoneServer {
    PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log)
        : options(options), sink(sink), log(std::move(log)) {}

    bool Start(std::string& error);
    bool PrepareTls(std::string& error);
    void Accept();
    void Refuse(const tcp::endpoint& from, const char* what) {
        log("refused a connection from " + Describe(from) + ": " + what);
    }
    bool Claim(const std::shared_ptr<Link>& link) {
        if (phone)
            return false;
        phone = link;
        if (!scene.empty())
            phone->Send(SceneMessage(scene));  // the page shows what the game expects at once
        return true;
    }
    void Release(Link* link, const std::string& why) {
        // The host ending the session is no phone going away.
        if (phone.get() != link || stopping)
            return;
        phone.reset();
        log("phone gone (" + why + ")");
        sink.OnEvent(kDisconnectEvent, 0);
    }
    void Deliver(std::string_view message, Link& from, bool& complained);
    void ShowScene(const std::string& name);
    void LogAddress(bool plain);

    PhoneOptions options;
    InputSink& sink;
    LogLine log;
    asio::io_context io{1};
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::string code;
    std::string address;
    std::string certificatePem;   // the served certificate, for a phone to install; empty: plain
    std::string scene;            // the game's last scene, empty before the first
    std::shared_ptr<Link> phone;  // the paired phone, at most one
    bool stopping = false;        // Stop has closed the phone's link
};

namespace {

using Server = PhoneServer;

// The paired page's WebSocket: input in, vibration out, gone after kSilenceLimit of silence.
template <class Stream>
class PhoneLink : public Link, public std::enable_shared_from_this<PhoneLink<Stream>> {
  public:
    PhoneLink(Server& server, Stream&& stream, tcp::endpoint from)
        : server_(server), ws_(std::move(stream)), silence_(server.io), from_(std::move(from)) {}

    template <class Request>
    void Accept(const Request& request) {
        beast::get_lowest_layer(ws_).expires_never();  // the silence timer takes over
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kRequestTimeout;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(kMessageLimit);
        ws_.async_accept(request, [self = this->shared_from_this()](ErrorCode ec) {
            if (!ec)
                self->Opened();
        });
    }

    void Send(std::string message) override {
        outbox_.push_back(std::move(message));
        if (outbox_.size() == 1)
            WriteNext();
    }

    void Close() override {
        ErrorCode ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    void Opened() {
        // Another phone may have paired while this one's handshake ran.
        if (!server_.Claim(this->shared_from_this())) {
            server_.Refuse(from_, "a phone is already connected");
            ws_.async_close(websocket::close_code::try_again_later,
                            [self = this->shared_from_this()](ErrorCode) {});
            return;
        }
        server_.log("phone connected from " + Describe(from_));
        KeepAlive();
        Read();
    }

    void Read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](ErrorCode ec, size_t) {
            self->OnMessage(ec);
        });
    }

    void OnMessage(ErrorCode ec) {
        if (ec) {
            silence_.cancel();
            server_.Release(this, silent_                          ? "no message for 2 s"
                                  : ec == websocket::error::closed ? "the page was closed"
                                                                   : "lost: " + ec.message());
            return;
        }
        KeepAlive();
        server_.Deliver(beast::buffers_to_string(buffer_.data()), *this, complained_);
        buffer_.consume(buffer_.size());
        Read();
    }

    // Restarts the silence limit; a limit that runs out closes the socket, which ends the read.
    void KeepAlive() {
        silence_.expires_after(kSilenceLimit);
        silence_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            auto self = weak.lock();
            if (ec || !self)
                return;
            self->silent_ = true;
            self->Close();
        });
    }

    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](ErrorCode ec, size_t) {
                            self->outbox_.pop_front();
                            if (!ec && !self->outbox_.empty())
                                self->WriteNext();
                        });
    }

    Server& server_;
    websocket::stream<Stream> ws_;
    asio::steady_timer silence_;
    tcp::endpoint from_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool silent_ = false;
    bool complained_ = false;  // a malformed message has been reported for this link
};

// One connection before it is the phone's: serves the page, or hands itself over to a PhoneLink.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    template <class... StreamArgs>
    Connection(Server& server, tcp::socket&& socket, StreamArgs&... args)
        : server_(server),
          from_(socket.remote_endpoint(ignored_)),
          stream_(std::move(socket), args...) {}

    void Start() {
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](ErrorCode ec) {
                                        if (!ec)
                                            return self->Read();
                                        self->ReportHandshake(ec);
                                    });
        } else {
            Read();
        }
    }

  private:
    // A phone that turns the certificate down says so here; a connection merely left unused
    // (browsers open spare ones) is not worth a line.
    void ReportHandshake(ErrorCode ec) {
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
            ec == beast::error::timeout || ec == asio::error::connection_reset) {
            return;
        }
        server_.log("TLS handshake with " + Describe(from_) + " failed (" + ec.message() + ")");
    }

    void Read() {
        request_ = {};
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, request_,
                         [self = this->shared_from_this()](ErrorCode ec, size_t) {
                             if (!ec)
                                 self->Handle();
                         });
    }

    void Handle() {
        const std::string_view target(request_.target().data(), request_.target().size());
        const std::string_view path = TargetPath(target);
        if (!CodeMatches(QueryValue(target, "code"), server_.code)) {
            server_.Refuse(from_, "no valid pairing code");
            return Respond(http::status::forbidden, "text/html; charset=utf-8", kWrongCodeHtml,
                           false);
        }
        if (request_.method() == http::verb::get && ServePageResource(path))
            return;
        if (path == "/ws" && websocket::is_upgrade(request_)) {
            if (server_.phone) {
                server_.Refuse(from_, "a phone is already connected");
                return Respond(http::status::conflict, "text/plain",
                               "Another phone is connected.\n", false);
            }
            auto link = std::make_shared<PhoneLink<Stream>>(server_, std::move(stream_), from_);
            link->Accept(request_);
            return;
        }
        Respond(http::status::not_found, "text/plain", "Not found.\n", request_.keep_alive());
    }

    // What a paired page asks for besides its socket: itself, whether the phone's place is free
    // (a page whose socket failed asks, to tell the player why), and the certificate to install.
    bool ServePageResource(std::string_view path) {
        const bool keepOpen = request_.keep_alive();
        if (path == "/") {
            Respond(http::status::ok, "text/html; charset=utf-8", kPageHtml, keepOpen);
        } else if (path == "/link") {
            Respond(server_.phone ? http::status::conflict : http::status::ok, "application/json",
                    server_.phone ? "{\"phone\":true}" : "{\"phone\":false}", keepOpen);
        } else if (path == "/certificate" && !server_.certificatePem.empty()) {
            // The type that phones offer to install; the name they show it by.
            Respond(http::status::ok, "application/x-x509-ca-cert", server_.certificatePem,
                    keepOpen, "attachment; filename=\"bowpad-host.crt\"");
        } else {
            return false;
        }
        return true;
    }

    void Respond(http::status status, const char* type, std::string body, bool keepOpen,
                 const char* disposition = nullptr) {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, type);
        if (disposition != nullptr)
            response->set(http::field::content_disposition, disposition);
        response->set(http::field::cache_control, "no-store");
        response->set("Referrer-Policy", "no-referrer");  // the address holds the code
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(keepOpen);
        response->body() = std::move(body);
        response->prepare_payload();
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response](ErrorCode ec, size_t) {
                              if (ec)
                                  return;
                              if (response->keep_alive())
                                  return self->Read();
                              ErrorCode ignored;
                              beast::get_lowest_layer(self->stream_)
                                  .socket()
                                  .shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    Server& server_;
    ErrorCode ignored_;
    tcp::endpoint from_;
    Stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
};

bool IsLocalhost(const asio::ip::address& address) {
    return address == asio::ip::address_v4::loopback() ||
           address == asio::ip::address_v6::loopback();
}

}  // namespace

void PhoneServer::Deliver(std::string_view message, Link& from, bool& complained) {
    PageMessage parsed = ParsePageMessage(message);
    if (auto* accel = std::get_if<Accel>(&parsed)) {
        sink.OnAccel(accel->x, accel->y, accel->z);
    } else if (auto* touch = std::get_if<PhoneTouch>(&parsed)) {
        sink.OnTouch(*touch);
    } else if (auto* key = std::get_if<Key>(&parsed)) {
        sink.OnKey(static_cast<uint16_t>(key->code), static_cast<uint16_t>(key->state));
    } else if (auto* ping = std::get_if<Ping>(&parsed)) {
        from.Send(PongMessage(*ping));
    } else if (auto* malformed = std::get_if<Malformed>(&parsed); malformed && !complained) {
        complained = true;  // once per connection: a faulty page would fill the screen
        log("ignoring messages the host cannot read (first: " + malformed->why + ")");
    }
}

bool PhoneServer::PrepareTls(std::string& error) {
    CertificateFiles files{options.certFile, options.keyFile, false, {}};
    if (files.certificate.empty()) {
        std::vector<std::string> names = {"localhost", "127.0.0.1"};
        for (const std::string& local : LocalAddresses())
            names.push_back(local);
        if (!options.host.empty())
            names.push_back(options.host);
        const std::string folder =
            options.configDirectory.empty() ? DefaultConfigDirectory() : options.configDirectory;
        if (!EnsureCertificate(folder, names, files, error))
            return false;
        for (const std::string& note : files.notes)
            log(note);
        if (files.created)
            log("made a self-signed certificate in " + folder);
    } else if (!KeyIsPrivate(files.key)) {
        error = "others can read the key " + files.key + "; make it readable by you alone";
        return false;
    }
    tls.emplace(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    ErrorCode ec;
    tls->use_certificate_chain_file(files.certificate, ec);
    if (ec) {
        error = "cannot use the certificate " + files.certificate + ": " + ec.message();
        return false;
    }
    tls->use_private_key_file(files.key, ssl::context::pem, ec);
    if (ec) {
        error = "cannot use the key " + files.key + ": " + ec.message();
        return false;
    }
    std::ifstream certificate(files.certificate);
    std::ostringstream pem;
    pem << certificate.rdbuf();
    certificatePem = pem.str();
    return true;
}

bool PhoneServer::Start(std::string& error) {
    if (options.certFile.empty() != options.keyFile.empty()) {
        error = "--cert and --key go together";
        return false;
    }
    ErrorCode ec;
    const std::string bindText = !options.bind.empty()       ? options.bind
                                 : options.insecureLocalhost ? "127.0.0.1"
                                                             : "0.0.0.0";
    const asio::ip::address bind = asio::ip::make_address(bindText, ec);
    if (ec) {
        error = "the phone's listening address " + bindText + " is not an IP address";
        return false;
    }
    if (options.insecureLocalhost && !bind.is_loopback()) {
        error =
            "plain HTTP is for this machine alone; --insecure-localhost needs a loopback "
            "address, not " +
            bindText;
        return false;
    }
    const bool plain = options.insecureLocalhost || (IsLocalhost(bind) && options.certFile.empty());
    code = NewPairingCode();
    if (code.empty()) {
        error = "no randomness for the pairing code";
        return false;
    }
    if (!plain && !PrepareTls(error))
        return false;

    const tcp::endpoint endpoint(bind, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + bindText + " port " + std::to_string(options.port) + ": " +
                ec.message();
        return false;
    }
    std::string host = options.host;
    if (host.empty()) {
        std::vector<std::string> local = LocalAddresses();
        host = !bind.is_unspecified() ? bindText : !local.empty() ? local.front() : "localhost";
    }
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 address
    address = (plain ? "http://" : "https://") + host + ":" +
              std::to_string(acceptor.local_endpoint().port()) + "/?code=" + code;

    LogAddress(plain);
    Accept();
    return true;
}

void PhoneServer::LogAddress(bool plain) {
    const bool loopback = address.find("://127.") != std::string::npos ||
                          address.find("://localhost:") != std::string::npos ||
                          address.find("://[::1]:") != std::string::npos;
    if (loopback) {
        log("this address is this machine's own (loopback): a phone cannot reach it; for a "
            "phone, leave out --phone-bind or give --phone-host this machine's network address");
        log("open this address in a browser on this machine:");
    } else {
        log("open this address on the phone, or scan the code:");
    }
    log("  " + address);
    for (const std::string& line :
         QrLines(address, options.colourQr ? QrColours::kTerminal : QrColours::kPlain))
        log(line);
    log("pairing code " + code + "; one phone at a time");
    if (!plain && options.certFile.empty()) {
        log("the certificate is self-signed, so the phone's browser warns once:");
        log("  Chrome, Edge, Samsung Internet: tap Advanced, then Proceed to the address");
        log("  Safari: tap Show Details, then visit this website, then Visit Website");
        log("  Firefox: tap Advanced, then Accept the Risk and Continue");
        log("if the page then says it cannot connect, it shows how to install the certificate");
    }
}

void PhoneServer::ShowScene(const std::string& name) {
    scene = name;
    if (phone)
        phone->Send(SceneMessage(name));
}

void PhoneServer::Accept() {
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (!ec) {
            if (tls) {
                std::make_shared<Connection<TlsStream>>(*this, std::move(socket), *tls)->Start();
            } else {
                std::make_shared<Connection<PlainStream>>(*this, std::move(socket))->Start();
            }
        }
        Accept();
    });
}

PhoneSource::PhoneSource(const PhoneOptions& options, InputSink& sink, LogLine log) {
    if (!log) {
        log = [](const std::string& line) {
            std::printf("phone: %s\n", line.c_str());
            std::fflush(stdout);
        };
    }
    server_ = std::make_unique<PhoneServer>(options, sink, std::move(log));
}

PhoneSource::~PhoneSource() = default;

bool PhoneSource::Start(std::string& error) {
    return server_->Start(error);
}

std::string PhoneSource::PageAddress() const {
    return server_->address;
}

void PhoneSource::Run() {
    server_->io.restart();
    server_->io.run();
}

void PhoneSource::Stop() {
    asio::post(server_->io, [server = server_.get()] {
        ErrorCode ignored;
        server->stopping = true;
        server->acceptor.close(ignored);
        if (server->phone)
            server->phone->Close();
        server->io.stop();
    });
}

void PhoneSource::Vibrate() {
    asio::post(server_->io, [server = server_.get()] {
        if (server->phone)
            server->phone->Send(VibrateMessage());
    });
}

void PhoneSource::SetScene(const std::string& scene) {
    asio::post(server_->io, [server = server_.get(), scene] { server->ShowScene(scene); });
}

}  // namespace bowpad::phone
