// One connection before it is the phone's: serves the page and what a paired page asks for, or
// hands its stream over to a PhoneLink. Until it shows the pairing code it holds one of the
// waiting slots and has the code timeout to do so.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <boost/beast/core/detect_ssl.hpp>

#include "phone/server/connection_context.h"
#include "phone/server/http_replies.h"
#include "phone/server/phone_link.h"
#include "phone/trust/pairing.h"
#include "phone/trust/served_certificate.h"
#include "phone_page.h"

namespace bowpad::phone {

constexpr uint32_t kHeaderLimit = 8192;  // bytes; the page's requests need a fifth of it
// A phone's TLS handshake takes a fraction of a second on its network.
constexpr auto kHandshakeTimeout = std::chrono::seconds(3);

template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
  public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    template <class... StreamArgs>
    HttpConnection(const ConnectionContext& context, tcp::socket&& socket, StreamArgs&... args)
        : context_(context),
          from_(socket.remote_endpoint(ignored_)),
          stream_(std::move(socket), args...),
          codeTimeout_(stream_.get_executor()) {}

    ~HttpConnection() {
        context_.handshakes.Done(handshakeTurn_);
        context_.waiting.Release(ticket_);
        context_.served.Release(servedTicket_);
        context_.open.Remove(open_);
    }

    void Start() {
        open_ = context_.open.Add([weak = this->weak_from_this()] {
            if (auto self = weak.lock())
                self->Close();
        });
        WaitForCode();
        beast::get_lowest_layer(stream_).expires_after(context_.timings.requestTimeout);
        if constexpr (kTls) {
            DetectTls();
        } else {
            Read();
        }
    }

  private:
    void WaitForCode() {
        const auto close = [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                self->context_.reception.Refuse(self->from_,
                                                "too many connections wait for the code");
                self->Close();
            }
        };
        ticket_ = context_.waiting.Admit(Describe(from_), Clock::now(), close);
        codeTimeout_.expires_after(context_.timings.codeTimeout);
        codeTimeout_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            if (auto self = weak.lock(); self && !ec)
                self->Close();
        });
    }

    void ShowedCode() {
        context_.waiting.Release(ticket_);
        context_.waiting.Vouch(Describe(from_), Clock::now());
        if (servedTicket_ == 0) {
            const auto close = [weak = this->weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->context_.reception.Refuse(self->from_,
                                                    "too many connections hold the code");
                    self->Close();
                }
            };
            servedTicket_ = context_.served.Admit(Describe(from_), Clock::now(), close);
        }
        codeTimeout_.cancel();
    }

    void Close() {
        // Out of the line for handshakes too: a turn is not held by a closed connection.
        context_.handshakes.Done(std::exchange(handshakeTurn_, 0));
        ErrorCode ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    // A plain request on the TLS port gets a word on where the page is; what the detection read
    // stays in the buffer for the handshake.
    void DetectTls() {
        beast::async_detect_ssl(beast::get_lowest_layer(stream_), buffer_,
                                [self = this->shared_from_this()](ErrorCode ec, bool tls) {
                                    if (ec)
                                        return;
                                    if (!tls)
                                        return self->AskForHttps();
                                    self->Handshake();
                                });
    }

    // Nothing of the request is read or echoed: the answer is the same for every plain request.
    void AskForHttps() {
        context_.reception.Refuse(from_, "plain HTTP on the HTTPS port");
        Write(beast::get_lowest_layer(stream_),
              MakeResponse(http::status::bad_request, "text/html; charset=utf-8", kHttpsOnlyHtml,
                           false));
    }

    // In turn with the others (a phone's address before a flood's), and within a short time.
    void Handshake() {
        handshakeTurn_ = context_.handshakes.Ask(
            Describe(from_), [self = this->shared_from_this()] { self->HandshakeNow(); });
    }

    void HandshakeNow() {
        beast::get_lowest_layer(stream_).expires_after(
            std::min<Clock::duration>(kHandshakeTimeout, context_.timings.requestTimeout));
        stream_.async_handshake(
            ssl::stream_base::server, buffer_.data(),
            [self = this->shared_from_this()](ErrorCode ec, size_t used) {
                self->context_.handshakes.Done(std::exchange(self->handshakeTurn_, 0));
                self->buffer_.consume(used);
                if (!ec) {
                    self->handshaken_ = true;
                    return self->Read();
                }
                self->ReportHandshake(ec);
            });
    }

    // A phone whose browser shows the certificate warning turns the certificate down until the
    // player accepts it there: said in plain words, then summed like refusals, as is any other
    // failed handshake. A connection merely left unused (browsers open spare ones) is not worth
    // a line.
    void ReportHandshake(ErrorCode ec) {
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
            ec == beast::error::timeout || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
            return;
        }
        context_.reception.Refuse(
            from_, CertificateTurnedDown(ec)
                       ? "its browser shows the certificate warning, which the player accepts "
                         "there once (tap Advanced, then Proceed or Accept)"
                       : "the TLS handshake failed (" + ec.message() + ")");
    }

    static bool CertificateTurnedDown(const ErrorCode& ec) {
        if (ec.category() != asio::error::get_ssl_category())
            return false;
        const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        return reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN ||
               reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE ||
               reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA;
    }

    void Read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        headerBytes_ = 0;
        // After a response the next request must come soon: an idle connection holds a
        // descriptor.
        beast::get_lowest_layer(stream_).expires_after(
            answered_ ? std::min(context_.timings.keepAliveIdle, context_.timings.requestTimeout)
                      : context_.timings.requestTimeout);
        ReadHeader();
    }

    // The header's bytes are counted here, those parsed and those waiting: the parser's own
    // limit leaves out the fields it has already taken, so that many short lines would pass it.
    void ReadHeader() {
        while (buffer_.size() > 0) {
            ErrorCode ec;
            const size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            headerBytes_ += used;
            if (ec == http::error::need_more)
                break;
            if (ec)
                return Unreadable(ec);
            if (parser_->is_header_done())
                return HeaderRead();
        }
        if (headerBytes_ + buffer_.size() > kHeaderLimit)
            return Unreadable(http::error::header_limit);
        constexpr size_t kReadSize = 4096;
        stream_.async_read_some(buffer_.prepare(kReadSize),
                                [self = this->shared_from_this()](ErrorCode ec, size_t read) {
                                    self->buffer_.commit(read);
                                    if (ec)
                                        return self->Unreadable(ec);
                                    self->ReadHeader();
                                });
    }

    void HeaderRead() {
        if (!parser_->is_done())
            return Unreadable(http::error::unexpected_body);
        request_ = parser_->release();
        parser_.reset();
        Handle();
    }

    void Unreadable(ErrorCode ec) {
        // What the request took is given back at once, not when the connection goes.
        parser_.reset();
        buffer_.clear();
        buffer_.shrink_to_fit();
        const std::optional<http::status> status = MalformedStatus(ec);
        if (!status)
            return;
        context_.reception.Refuse(from_, "a malformed request");
        Respond(*status, "text/plain",
                *status == http::status::payload_too_large ? "The page takes no request body.\n"
                                                           : "The request could not be read.\n",
                false);
    }

    void Handle() {
        // Every browser names the host it asks (HTTP/1.1 requires it): a request without is
        // not the page's.
        if (request_.find(http::field::host) == request_.end())
            return Unreadable(http::error::bad_field);
        const std::string_view target(request_.target().data(), request_.target().size());
        const std::string_view path = TargetPath(target);
        Clock::duration wait{};
        const beast::string_view cookies = request_[http::field::cookie];
        // The page itself is no secret: without the host's code it opens on its join screen,
        // and while codes are not heard it waits and asks again by itself. It is also the
        // request, which a browser makes first, that a token is given on.
        const bool page = request_.method() == http::verb::get && path == "/";
        const CodeVerdict verdict = context_.reception.CheckCode(
            from_, QueryValue(target, "code"),
            CookieValue(std::string_view(cookies.data(), cookies.size()), kTokenCookie), page,
            token_, wait);
        if (verdict == CodeVerdict::kWait)
            return RefuseGuess(wait, page);
        if (verdict == CodeVerdict::kWrong) {
            context_.reception.Refuse(from_, "no valid pairing code");
            if (page)
                return Respond(QueryValue(target, "code").empty() ? http::status::ok : kWrongCode,
                               "text/html; charset=utf-8", JoinPageHtml(), false);
            return Respond(kWrongCode, "text/html; charset=utf-8", kWrongCodeHtml, false);
        }
        ShowedCode();
        if (request_.method() == http::verb::get && ServePageResource(path))
            return;
        if (path == "/ws" && beast::websocket::is_upgrade(request_))
            return OpenLink();
        Respond(http::status::not_found, "text/plain", "Not found.\n", request_.keep_alive());
    }

    void OpenLink() {
        if (!FromOwnPage(request_, context_.origins)) {
            context_.reception.Refuse(from_, "a socket opened by another page");
            return Respond(http::status::forbidden, "text/plain",
                           "Only the page that bowpad-host serves may connect.\n", false);
        }
        if (context_.phone.Connected()) {
            context_.reception.Refuse(from_, "a phone is already connected");
            return Respond(kPlaceTaken, "text/plain", "Another phone is connected.\n", false);
        }
        context_.served.Release(servedTicket_);  // the phone's: it holds the place alone
        auto link = std::make_shared<PhoneLink<Stream>>(context_, std::move(stream_), from_);
        link->Accept(request_);
    }

    // What a paired page asks for besides its socket: itself, whether the phone's place is free
    // (a page whose socket failed asks, to tell the player why), and the certificate to install,
    // as a file or as an iOS profile.
    bool ServePageResource(std::string_view path) {
        const bool keepOpen = request_.keep_alive();
        const bool taken = context_.phone.Connected();
        if (path == "/") {
            Respond(http::status::ok, "text/html; charset=utf-8", kPageHtml, keepOpen);
        } else if (path == "/link") {
            Respond(taken ? kPlaceTaken : http::status::ok, "application/json",
                    taken ? "{\"phone\":true}" : "{\"phone\":false}", keepOpen);
        } else if (path == "/certificate" && !context_.certificatePem.empty()) {
            Download(kCertificateType, context_.certificatePem, "bowpad-host.crt");
        } else if (path == "/certificate.mobileconfig" && !context_.profile.empty()) {
            Download(kProfileType, context_.profile, "bowpad.mobileconfig");
        } else {
            return false;
        }
        return true;
    }

    // What phones offer to install, by its type, under the name they show it by.
    void Download(const char* type, const std::string& body, const char* name) {
        auto response = MakeResponse(http::status::ok, type, body, request_.keep_alive());
        response->set(http::field::content_disposition,
                      std::string("attachment; filename=\"") + name + "\"");
        Write(stream_, std::move(response));
    }

    // Too many wrong codes lately, from this address or from others: the code is not looked at
    // until the wait is over. The words blame no one: a phone may wait for strangers' guesses.
    void RefuseGuess(Clock::duration wait, bool page) {
        context_.reception.Refuse(from_, "too many wrong pairing codes");
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        auto response =
            page ? MakeResponse(kBusy, "text/html; charset=utf-8", kPageHtml, false)
                 : MakeResponse(kBusy, "text/plain",
                                "bowpad-host has had too many wrong pairing codes lately and "
                                "looks at none for a moment: try again in " +
                                    std::to_string(seconds) + " s.\n",
                                false);
        response->set(http::field::retry_after, std::to_string(seconds));
        Write(stream_, std::move(response));
    }

    void Respond(http::status status, const char* type, std::string body, bool keepOpen) {
        auto response = MakeResponse(status, type, std::move(body), keepOpen);
        if (!token_.empty() && status == http::status::ok)
            response->set(http::field::set_cookie, TokenCookie(token_, kTls));
        Write(stream_, std::move(response));
    }

    template <class Target>
    void Write(Target& target, std::shared_ptr<Response> response) {
        http::async_write(target, *response,
                          [self = this->shared_from_this(), response](ErrorCode ec, size_t) {
                              if (ec)
                                  return;
                              if (response->keep_alive()) {
                                  self->answered_ = true;
                                  return self->Read();
                              }
                              self->Linger();
                          });
    }

    // Ends the connection once the peer has had the response: no more is sent, and what still
    // comes is dropped until the peer closes or the linger time is over. Closing with unread
    // data resets the connection, and the peer may lose the response. Over TLS the end is told
    // first (close_notify), so that the peer can tell it from a cut connection.
    void Linger() {
        auto& lowest = beast::get_lowest_layer(stream_);
        lowest.expires_after(context_.timings.linger);
        if constexpr (kTls) {
            if (handshaken_) {
                return stream_.async_shutdown(
                    [self = this->shared_from_this()](ErrorCode) { self->ShutDownTcp(); });
            }
        }
        ShutDownTcp();
    }

    void ShutDownTcp() {
        auto& lowest = beast::get_lowest_layer(stream_);
        ErrorCode ignored;
        lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (lowest.socket().is_open())
            Drain();
    }

    void Drain() {
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(scratch_), [self = this->shared_from_this()](ErrorCode ec, size_t) {
                if (!ec)
                    self->Drain();
            });
    }

    const ConnectionContext& context_;
    ErrorCode ignored_;
    tcp::endpoint from_;
    Stream stream_;
    asio::steady_timer codeTimeout_;
    WaitingConnections::Ticket ticket_ = 0;
    OpenConnections::Id open_ = 0;
    WaitingConnections::Ticket servedTicket_ = 0;  // once it showed the code
    uint64_t handshakeTurn_ = 0;                   // waiting for its handshake, or in it
    bool answered_ = false;                        // a response went: the next is kept alive
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    size_t headerBytes_ = 0;   // of the request being read
    bool handshaken_ = false;  // TLS: the end is told before the connection closes
    Request request_;
    std::string token_;  // given to this page now, in a cookie with the response
    std::array<char, 512> scratch_{};
};

}  // namespace bowpad::phone
