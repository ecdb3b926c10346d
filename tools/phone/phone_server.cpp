// The phone source's server: HTTP(S) for the page, a WebSocket for the paired phone, all on one
// thread. A connection reads requests until it either becomes the phone's link or is closed.
#include <algorithm>
#include <array>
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

#include "admission.h"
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
// A connection has this long from its accept to a request with the pairing code: a phone on the
// local network needs a fraction of it, and a stranger's idle socket is gone three times sooner.
constexpr auto kCodeTimeout = std::chrono::seconds(5);
// Connections still to show the code: all together, and from one address. A phone's browser
// opens up to six at once; both stay far below the usual 1,024 descriptors of a process.
constexpr size_t kWaitingLimit = 64;
constexpr size_t kWaitingPerAddress = 8;
constexpr uint32_t kHeaderLimit = 8192;  // bytes; the page's requests need a fifth of it
// Out of descriptors, accepting waits this long, twice as long each time it fails again.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);
constexpr auto kStarvedLinePeriod = std::chrono::minutes(1);  // "cannot accept", at most this often
constexpr auto kRefusalPeriod = std::chrono::seconds(5);      // refusals summed up per period
constexpr const char* kRefusalPeriodText = "5 s";
// After a response that ends a connection, what the peer still sends is read and dropped for this
// long: closing with unread data resets the connection, and the peer may lose the response.
constexpr auto kLingerTime = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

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

// An IPv4 peer of an IPv6 socket counts as its IPv4 address, in the log and in the limits.
std::string Describe(const tcp::endpoint& endpoint) {
    const asio::ip::address& address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

enum class CodeVerdict { kRight, kWrong, kWait };

bool OutOfDescriptors(const ErrorCode& ec) {
    namespace errc = boost::system::errc;
    return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
           ec == errc::no_buffer_space || ec == errc::not_enough_memory;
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
    bool Listen(const asio::ip::address& bind, const std::string& bindText, std::string& error);
    bool PrepareTls(std::string& error);
    void Accept();
    void PauseAccepting(const ErrorCode& ec);
    void Refuse(const tcp::endpoint& from, const char* what) {
        const std::string line = refusals.Refused(Describe(from), what);
        if (!line.empty())
            log(line);
        if (!refusalPeriodRunning)
            EndRefusalPeriodLater();
    }
    void EndRefusalPeriodLater();
    CodeVerdict CheckCode(const tcp::endpoint& from, std::string_view offered,
                          Clock::duration& wait);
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
    // Before io: connections still in io's queues release their slots when io goes.
    WaitingConnections waiting{kWaitingLimit, kWaitingPerAddress};
    CodeGuesses guesses;
    RefusalLog refusals;
    asio::io_context io{1};
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    Clock::duration acceptPauseLength{};
    Clock::time_point starvedLine = Clock::time_point::min();
    asio::steady_timer refusalPeriod{io};
    bool refusalPeriodRunning = false;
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
        lastHeard_ = std::chrono::steady_clock::now();
        AwaitSilence(lastHeard_ + kSilenceLimit);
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
        if (ws_.got_binary())
            return RefuseBinary();
        lastHeard_ = std::chrono::steady_clock::now();
        const auto message = buffer_.data();  // a flat buffer: one piece
        server_.Deliver(std::string_view(static_cast<const char*>(message.data()), message.size()),
                        *this, complained_);
        buffer_.consume(buffer_.size());
        Read();
    }

    // The page sends text alone: binary data is someone else talking, or a broken page.
    void RefuseBinary() {
        silence_.cancel();
        server_.Release(this, "it sent binary data, which the page never does");
        ws_.async_close(websocket::close_code::unknown_data,
                        [self = this->shared_from_this()](ErrorCode) {});
    }

    // One wait at a time, not one per message (a timer re-armed at 60 messages a second costs
    // a system call and a cancelled handler each): when it ends it waits again for whatever is
    // left of the limit since the last message, or closes the socket, which ends the read.
    void AwaitSilence(std::chrono::steady_clock::time_point deadline) {
        silence_.expires_at(deadline);
        silence_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            auto self = weak.lock();
            if (ec || !self)
                return;
            const auto due = self->lastHeard_ + kSilenceLimit;
            if (std::chrono::steady_clock::now() < due)
                return self->AwaitSilence(due);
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
    std::chrono::steady_clock::time_point lastHeard_;
    bool silent_ = false;
    bool complained_ = false;  // a malformed message has been reported for this link
};

// Whether a WebSocket request comes from the page this server gave out: a page elsewhere that
// opens a socket here carries its own origin, which the browser will not let it forge.
bool FromOwnPage(const http::request<http::empty_body>& request, bool tls) {
    const beast::string_view origin = request[http::field::origin];
    const beast::string_view host = request[http::field::host];
    if (origin.empty() || host.empty())
        return false;
    const std::string own = std::string(tls ? "https://" : "http://") + std::string(host);
    return beast::iequals(origin, own);
}

// The status for a request that cannot be read; none when the peer merely left or was too slow.
std::optional<http::status> MalformedStatus(const ErrorCode& ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return std::nullopt;
    }
    if (ec == http::error::header_limit)
        return http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit || ec == http::error::unexpected_body)
        return http::status::payload_too_large;
    return http::status::bad_request;
}

// A TLS connection starts with a handshake record; a letter is the method of a plain request.
bool IsPlainRequest(unsigned char first) {
    return first >= 'A' && first <= 'Z';
}

using Response = http::response<http::string_body>;

std::shared_ptr<Response> MakeResponse(http::status status, const char* type, std::string body,
                                       bool keepOpen) {
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("Referrer-Policy", "no-referrer");  // the address holds the code
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(keepOpen);
    response->body() = std::move(body);
    response->prepare_payload();
    return response;
}

// One connection before it is the phone's: serves the page, or hands itself over to a PhoneLink.
// Until it shows the pairing code it holds one of the server's waiting slots and has kCodeTimeout.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    template <class... StreamArgs>
    Connection(Server& server, tcp::socket&& socket, StreamArgs&... args)
        : server_(server),
          from_(socket.remote_endpoint(ignored_)),
          stream_(std::move(socket), args...),
          codeTimeout_(server.io) {}

    ~Connection() { server_.waiting.Release(ticket_); }

    void Start() {
        WaitForCode();
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        if constexpr (kTls) {
            Sniff();
        } else {
            Read();
        }
    }

  private:
    void WaitForCode() {
        ticket_ = server_.waiting.Admit(Describe(from_), [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                self->server_.Refuse(self->from_, "too many connections wait for the code");
                self->Close();
            }
        });
        codeTimeout_.expires_after(kCodeTimeout);
        codeTimeout_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            if (auto self = weak.lock(); self && !ec)
                self->Close();
        });
    }

    void ShowedCode() {
        server_.waiting.Release(ticket_);
        codeTimeout_.cancel();
    }

    void Close() {
        ErrorCode ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    // Looks at the first byte without taking it, for the handshake to read.
    void Sniff() {
        beast::get_lowest_layer(stream_).socket().async_receive(
            asio::buffer(&first_, 1), tcp::socket::message_peek,
            [self = this->shared_from_this()](ErrorCode ec, size_t) {
                if (ec)
                    return;
                if (IsPlainRequest(self->first_))
                    return self->AskForHttps();
                self->Handshake();
            });
    }

    // Nothing of the request is read or echoed: the answer is the same for every plain request.
    void AskForHttps() {
        server_.Refuse(from_, "plain HTTP on the HTTPS port");
        Write(beast::get_lowest_layer(stream_),
              MakeResponse(http::status::bad_request, "text/plain",
                           "This page is served over HTTPS only: open the address that "
                           "bowpad-host shows, the one that starts with https://.\n",
                           false));
    }

    void Handshake() {
        stream_.async_handshake(ssl::stream_base::server,
                                [self = this->shared_from_this()](ErrorCode ec) {
                                    if (!ec)
                                        return self->Read();
                                    self->ReportHandshake(ec);
                                });
    }

    // A phone that turns the certificate down says so here; a connection merely left unused
    // (browsers open spare ones) is not worth a line.
    void ReportHandshake(ErrorCode ec) {
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
            ec == beast::error::timeout || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            return;
        }
        server_.log("TLS handshake with " + Describe(from_) + " failed (" + ec.message() + ")");
    }

    void Read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](ErrorCode ec, size_t) {
                                    if (ec)
                                        return self->Unreadable(ec);
                                    if (!self->parser_->is_done())
                                        return self->Unreadable(http::error::unexpected_body);
                                    self->request_ = self->parser_->release();
                                    self->Handle();
                                });
    }

    void Unreadable(ErrorCode ec) {
        const std::optional<http::status> status = MalformedStatus(ec);
        if (!status)
            return;
        server_.Refuse(from_, "a malformed request");
        Respond(*status, "text/plain",
                *status == http::status::payload_too_large ? "The page takes no request body.\n"
                                                           : "The request could not be read.\n",
                false);
    }

    void Handle() {
        const std::string_view target(request_.target().data(), request_.target().size());
        const std::string_view path = TargetPath(target);
        Clock::duration wait{};
        const CodeVerdict verdict = server_.CheckCode(from_, QueryValue(target, "code"), wait);
        if (verdict == CodeVerdict::kWait)
            return RefuseGuess(wait);
        if (verdict == CodeVerdict::kWrong) {
            server_.Refuse(from_, "no valid pairing code");
            return Respond(http::status::forbidden, "text/html; charset=utf-8", kWrongCodeHtml,
                           false);
        }
        ShowedCode();
        if (request_.method() == http::verb::get && ServePageResource(path))
            return;
        if (path == "/ws" && websocket::is_upgrade(request_)) {
            if (!FromOwnPage(request_, kTls)) {
                server_.Refuse(from_, "a socket opened by another page");
                return Respond(http::status::forbidden, "text/plain",
                               "Only the page that bowpad-host serves may connect.\n", false);
            }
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
            auto response = MakeResponse(http::status::ok, "application/x-x509-ca-cert",
                                         server_.certificatePem, keepOpen);
            response->set(http::field::content_disposition,
                          "attachment; filename=\"bowpad-host.crt\"");
            Write(stream_, std::move(response));
        } else {
            return false;
        }
        return true;
    }

    // Too many wrong codes from this address: its code is not looked at until the wait is over.
    void RefuseGuess(Clock::duration wait) {
        server_.Refuse(from_, "too many wrong pairing codes");
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        auto response = MakeResponse(http::status::too_many_requests, "text/plain",
                                     "Too many wrong pairing codes from this address: try again "
                                     "in " +
                                         std::to_string(seconds) + " s.\n",
                                     false);
        response->set(http::field::retry_after, std::to_string(seconds));
        Write(stream_, std::move(response));
    }

    void Respond(http::status status, const char* type, std::string body, bool keepOpen) {
        Write(stream_, MakeResponse(status, type, std::move(body), keepOpen));
    }

    template <class Target>
    void Write(Target& target, std::shared_ptr<Response> response) {
        http::async_write(target, *response,
                          [self = this->shared_from_this(), response](ErrorCode ec, size_t) {
                              if (ec)
                                  return;
                              if (response->keep_alive())
                                  return self->Read();
                              self->Linger();
                          });
    }

    // Ends the connection once the peer has had the response: no more is sent, and what still
    // comes is dropped until the peer closes or kLingerTime is over.
    void Linger() {
        auto& lowest = beast::get_lowest_layer(stream_);
        ErrorCode ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest.expires_after(kLingerTime);
        Drain();
    }

    void Drain() {
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(scratch_), [self = this->shared_from_this()](ErrorCode ec, size_t) {
                if (!ec)
                    self->Drain();
            });
    }

    Server& server_;
    ErrorCode ignored_;
    tcp::endpoint from_;
    Stream stream_;
    asio::steady_timer codeTimeout_;
    WaitingConnections::Ticket ticket_ = 0;
    unsigned char first_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::request<http::empty_body> request_;
    std::array<char, 512> scratch_{};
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
    // The port first: one in use must not leave a new certificate behind.
    if (!Listen(bind, bindText, error))
        return false;
    if (!plain && !PrepareTls(error)) {
        acceptor.close(ec);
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

bool PhoneServer::Listen(const asio::ip::address& bind, const std::string& bindText,
                         std::string& error) {
    ErrorCode ec;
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
        ErrorCode ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

void PhoneServer::Accept() {
    acceptor.async_accept([this](ErrorCode ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (OutOfDescriptors(ec))
            return PauseAccepting(ec);
        acceptPauseLength = {};
        if (!ec) {
            // The page's messages and the vibrations are small writes: Nagle's rule would hold
            // a vibration until the page acknowledged the one before.
            ErrorCode ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls) {
                std::make_shared<Connection<TlsStream>>(*this, std::move(socket), *tls)->Start();
            } else {
                std::make_shared<Connection<PlainStream>>(*this, std::move(socket))->Start();
            }
        }
        Accept();
    });
}

// Accepting again at once would fail again at once: first close a connection that has not shown
// the code, which frees a descriptor; when there is none, wait, longer each time.
void PhoneServer::PauseAccepting(const ErrorCode& ec) {
    const Clock::time_point now = Clock::now();
    if (starvedLine == Clock::time_point::min() || now - starvedLine >= kStarvedLinePeriod) {
        starvedLine = now;
        log("cannot accept connections (" + ec.message() +
            "); closing those without the code and waiting");
    }
    if (waiting.CloseOldest())
        return Accept();
    acceptPauseLength = acceptPauseLength == Clock::duration::zero()
                            ? Clock::duration(kFirstAcceptPause)
                            : std::min<Clock::duration>(acceptPauseLength * 2, kLongestAcceptPause);
    acceptPause.expires_after(acceptPauseLength);
    acceptPause.async_wait([this](ErrorCode waited) {
        if (!waited && acceptor.is_open())
            Accept();
    });
}

void PhoneServer::EndRefusalPeriodLater() {
    refusalPeriodRunning = true;
    refusalPeriod.expires_after(kRefusalPeriod);
    refusalPeriod.async_wait([this](ErrorCode ec) {
        if (ec)
            return;
        for (const std::string& line : refusals.EndPeriod(kRefusalPeriodText))
            log(line);
        refusalPeriodRunning = false;
        if (!refusals.Quiet())
            EndRefusalPeriodLater();
    });
}

// A request without a code is no guess: it is refused, but costs its address nothing.
CodeVerdict PhoneServer::CheckCode(const tcp::endpoint& from, std::string_view offered,
                                   Clock::duration& wait) {
    if (offered.empty())
        return CodeVerdict::kWrong;
    const std::string address = Describe(from);
    const Clock::time_point now = Clock::now();
    wait = guesses.Wait(address, now);
    if (wait > Clock::duration::zero())
        return CodeVerdict::kWait;
    if (!CodeMatches(offered, code)) {
        guesses.Wrong(address, now);
        return CodeVerdict::kWrong;
    }
    guesses.Right(address);
    return CodeVerdict::kRight;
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
