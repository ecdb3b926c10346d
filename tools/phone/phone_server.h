// The phone source's server, on one thread: it listens, prepares TLS, and owns the reception that
// admits connections and the paired phone that one of them may become.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "admission.h"
#include "connection_context.h"
#include "paired_phone.h"
#include "phone_source.h"
#include "reception.h"
#include "server_net.h"

namespace bowpad::phone {

class PhoneServer {
  public:
    PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log);

    bool Start(std::string& error);
    const std::string& PageAddress() const { return address_; }
    void Run();
    // These three may be called from any thread: they post to the server's own.
    void Stop();
    void Vibrate();
    void SetScene(const std::string& scene);
    void SetGamePresent(bool present);
    // Prints the address and its QR code again, unless a phone is connected.
    void ShowAddress();
    // Tells the page why the session ends, gives it up to a second to take that in, then stops.
    void End(const std::string& why);

  private:
    bool PrepareTls(std::string& error);
    void LogAddress(bool plain, bool loopback, const std::string& code);
    void LogCode();  // the address and its QR code
    void Serve(tcp::socket&& socket);

    PhoneOptions options_;
    LogLine log_;
    // Before io: connections still in io's queues release their slots when io goes.
    WaitingConnections waiting_;
    asio::io_context io_{1};
    asio::steady_timer endTimer_{io_};
    std::optional<ssl::context> tls_;
    Reception reception_{io_, waiting_, log_};
    PairedPhone phone_;
    std::string address_;
    std::string certificatePem_;  // the served certificate, for a phone to install; empty: plain
    ConnectionContext context_{options_.timings, waiting_,        reception_,
                               phone_,           certificatePem_, log_};
};

}  // namespace bowpad::phone
