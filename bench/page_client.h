// A phone's page as the benchmarks play it: one WebSocket, plain or over TLS, that sends the
// page's JSON messages and stamps every {"vibrate":…} it receives. Its socket sends at once
// (TCP_NODELAY), as a browser's do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

namespace bench {

// Moments stamped on one thread, read on another once their count says they are there.
class StampLog {
  public:
    void Add(int64_t stamp) {
        const uint32_t index = count_.load(std::memory_order_relaxed);
        stamps_[index % kSlots] = stamp;
        count_.store(index + 1, std::memory_order_release);
    }
    uint32_t Count() const { return count_.load(std::memory_order_acquire); }
    int64_t At(uint32_t index) const { return stamps_[index % kSlots]; }

  private:
    static constexpr uint32_t kSlots = 1u << 16;  // the newest overwriting the oldest
    std::atomic<uint32_t> count_{0};
    std::vector<int64_t> stamps_ = std::vector<int64_t>(kSlots);
};

// What a page's socket has done, stamped on the io thread.
struct PageEvents {
    StampLog sent;        // each message handed to the socket's writer, in order
    StampLog vibrations;  // each {"vibrate":…} received
    std::atomic<bool> failed{false};
};

class PageClient {
  public:
    // tls null: plain WebSocket. Both outlive the client; io runs on the caller's thread.
    PageClient(boost::asio::io_context& io, boost::asio::ssl::context* tls);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // Connects to 127.0.0.1:port, offering the page's origin and the pairing code, and starts
    // reading. Blocking; call before io runs. False with a reason.
    bool Open(uint16_t port, const std::string& code, std::string& error);
    // Queues one text message; callable from any thread. Its send is stamped on the io thread
    // when the message is handed to the socket's writer, as a page's send() hands it on.
    void Send(std::string text);
    const PageEvents& Events() const { return events_; }

    struct Link;  // page_client.cpp

  private:
    PageEvents events_;
    std::unique_ptr<Link> link_;
};

}  // namespace bench
