// The paired page's WebSocket: input in, vibrations, scenes and pongs out, gone after the silence
// limit. Made by the HTTP connection whose request asked for it, over the same stream.
#pragma once

#include <memory>
#include <string>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "phone/admission/admission.h"
#include "phone/page/protocol_numbers.h"
#include "phone/server/connection_context.h"
#include "phone/server/link.h"
#include "phone/server/outbox.h"
#include "phone/server/server_net.h"

namespace bowpad::phone {

constexpr size_t kMessageLimit = 4096;  // bytes; the page's messages are far shorter
// Messages a second a link may deliver, in bursts of up to as many: the page sends 60 or so.
constexpr double kMessageRate = 100;
static_assert(kTryAgainCloseCode == beast::websocket::close_code::try_again_later);

template <class Stream>
class PhoneLink : public Link, public std::enable_shared_from_this<PhoneLink<Stream>> {
  public:
    PhoneLink(const ConnectionContext& context, Stream&& stream, tcp::endpoint from)
        : context_(context),
          ws_(std::move(stream)),
          silence_(ws_.get_executor()),
          pause_(ws_.get_executor()),
          from_(std::move(from)) {}
    ~PhoneLink() override { context_.open.Remove(open_); }

    template <class Request>
    void Accept(const Request& request) {
        open_ = context_.open.Add([weak = this->weak_from_this()] {
            if (auto self = weak.lock())
                self->Close();
        });
        namespace websocket = beast::websocket;
        beast::get_lowest_layer(ws_).expires_never();  // the silence timer takes over
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = context_.timings.requestTimeout;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(kMessageLimit);
        ws_.async_accept(request, [self = this->shared_from_this()](ErrorCode ec) {
            if (!ec)
                self->Opened();
        });
    }

    void Send(Outgoing kind, std::string message) override {
        if (outbox_.Put(kind, std::move(message)))
            WriteNext();
    }

    void Close() override {
        ErrorCode ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    void Finish() override {
        finishing_ = true;
        if (outbox_.Size() == 0)
            CloseNormally();
    }

  private:
    void Opened() {
        // Another phone may have paired while this one's handshake ran.
        if (!context_.phone.Claim(this->shared_from_this())) {
            context_.reception.Refuse(from_, "a phone is already connected");
            ws_.async_close(beast::websocket::close_code::try_again_later,
                            [self = this->shared_from_this()](ErrorCode) {});
            return;
        }
        context_.presenceLog("phone connected from " + Describe(from_));
        lastHeard_ = Clock::now();
        AwaitSilence(lastHeard_ + context_.timings.silenceLimit);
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
            context_.phone.Release(
                this,
                WithIgnored(silent_
                                ? "no message for " + DescribeSeconds(context_.timings.silenceLimit)
                            : ec == beast::websocket::error::closed ? "the page was closed"
                                                                    : "lost: " + ec.message()));
            return;
        }
        if (ws_.got_binary())
            return RefuseBinary();
        lastHeard_ = Clock::now();
        // Past the rate a message is dropped, and the next is read no sooner than it would be
        // taken: a sender far past it is slowed at the socket, and costs the host little.
        if (!rate_.Take(lastHeard_)) {
            buffer_.consume(buffer_.size());
            pause_.expires_after(rate_.UntilNext());
            pause_.async_wait([self = this->shared_from_this()](ErrorCode) { self->Read(); });
            return;
        }
        const auto message = buffer_.data();  // a flat buffer: one piece
        context_.phone.Deliver(
            std::string_view(static_cast<const char*>(message.data()), message.size()), *this,
            ignored_);
        buffer_.consume(buffer_.size());
        Read();
    }

    // The refused messages are told once as they come, and counted when the link goes.
    std::string WithIgnored(std::string why) const {
        if (ignored_ > 0)
            why += "; " + std::to_string(ignored_) + " of its messages could not be read";
        if (rate_.Dropped() > 0) {
            why += "; " + std::to_string(rate_.Dropped()) + " of its messages, past " +
                   std::to_string(static_cast<int>(kMessageRate)) + " a second, were dropped";
        }
        return why;
    }

    // The page sends text alone: binary data is someone else talking, or a broken page.
    void RefuseBinary() {
        silence_.cancel();
        context_.phone.Release(this, WithIgnored("it sent binary data, which the page never does"));
        ws_.async_close(beast::websocket::close_code::unknown_data,
                        [self = this->shared_from_this()](ErrorCode) {});
    }

    // One wait at a time, not one per message (a timer re-armed at 60 messages a second costs
    // a system call and a cancelled handler each): when it ends it waits again for whatever is
    // left of the limit since the last message, or closes the socket, which ends the read.
    void AwaitSilence(Clock::time_point deadline) {
        silence_.expires_at(deadline);
        silence_.async_wait([weak = this->weak_from_this()](ErrorCode ec) {
            auto self = weak.lock();
            if (ec || !self)
                return;
            const auto due = self->lastHeard_ + self->context_.timings.silenceLimit;
            if (Clock::now() < due)
                return self->AwaitSilence(due);
            self->silent_ = true;
            self->Close();
        });
    }

    void WriteNext() {
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.Front()),
                        [self = this->shared_from_this()](ErrorCode ec, size_t) {
                            if (self->outbox_.Pop() && !ec)
                                return self->WriteNext();
                            if (!ec && self->finishing_)
                                self->CloseNormally();
                        });
    }

    // The page answers the close frame; the read then ends, and with it the link.
    void CloseNormally() {
        ws_.async_close(beast::websocket::close_code::normal,
                        [self = this->shared_from_this()](ErrorCode ec) {
                            if (ec)
                                self->Close();
                        });
    }

    const ConnectionContext& context_;
    beast::websocket::stream<Stream> ws_;
    asio::steady_timer silence_;
    asio::steady_timer pause_;  // reading, for a link past its rate
    tcp::endpoint from_;
    beast::flat_buffer buffer_;
    Outbox outbox_;
    Clock::time_point lastHeard_;
    bool silent_ = false;
    size_t ignored_ = 0;  // messages the host could not read, refused and counted
    MessageRate rate_{kMessageRate, kMessageRate};
    bool finishing_ = false;  // closes once the queue is sent
    OpenConnections::Id open_ = 0;
};

}  // namespace bowpad::phone
