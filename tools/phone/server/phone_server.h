// The phone source's server, on one thread: it listens, prepares TLS, and owns the reception that
// admits connections and the paired phone that one of them may become.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone/admission/admission.h"
#include "phone/admission/reception.h"
#include "phone/phone_source.h"
#include "phone/server/connection_context.h"
#include "phone/server/paired_phone.h"
#include "phone/server/server_net.h"

namespace bowpad::phone {

class PhoneServer {
  public:
    PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log);

    bool Start(std::string& error);
    // Any thread: forgetting the phones changes it.
    std::string PageAddress() const {
        std::lock_guard<std::mutex> guard(addressMutex_);
        return address_;
    }
    void Run();
    // These three may be called from any thread: they post to the server's own.
    void Stop();
    void Vibrate();
    void SetScene(const std::string& scene);
    void SetGamePresent(bool present);
    // Prints the address and its QR code again, unless a phone is connected.
    void ShowAddress();
    void ForgetPhones();
    // Tells the page why the session ends, gives it up to a second to take that in, then stops.
    void End(const std::string& why);

  private:
    std::string ConfigFolder() const;
    bool TakeCode(std::string& code, std::string& error);
    bool PrepareTls(const std::vector<std::string>& local, const std::string& host,
                    std::string& error);
    bool UseOwnCertificate(const std::vector<std::string>& local, const std::string& host,
                           std::string& certificatePem, std::string& keyPem, std::string& error);
    bool UseGivenCertificate(std::string& certificatePem, std::string& keyPem, std::string& error);
    void LogAddress(bool plain, bool loopback, const std::string& code);
    void LogCode();  // the address and its QR code
    void Serve(tcp::socket&& socket);
    std::vector<std::string> OwnNames(const asio::ip::address& bind,
                                      const std::vector<std::string>& local,
                                      const std::string& printed) const;

    PhoneOptions options_;
    LogLine log_;
    // A phone connected or gone, and the address again after: a few lines, then one each few
    // seconds, whatever a code holder does.
    LineBudget presenceLines_{4, std::chrono::seconds(3)};
    LineBudget addressLines_{1, std::chrono::seconds(10)};
    LogLine presenceLog_;
    // Before io: connections still in io's queues release their slots when io goes.
    WaitingConnections waiting_;
    // Those that showed the code: a few per address and in all, the oldest idle one closed for
    // a newer.
    WaitingConnections served_{WaitingConnections::Rules{32, 8}};
    HandshakeTurns handshakes_;
    asio::io_context io_{1};
    asio::steady_timer endTimer_{io_};
    std::optional<ssl::context> tls_;
    Reception reception_{io_, waiting_, log_};
    PairedPhone phone_;
    mutable std::mutex addressMutex_;
    std::string address_;
    bool codeKept_ = false;       // in the folder, with the paired pages' tokens
    std::string certificatePem_;  // the served certificates, for a phone to install; empty: plain
    std::string profile_;         // the same as an iOS profile; empty: none
    std::vector<std::string> trustLines_;  // how a phone comes to trust the page, after the code
    std::vector<std::string> origins_;     // of the pages it serves
    ConnectionContext context_{options_.timings, waiting_, served_,         handshakes_,
                               reception_,       phone_,   certificatePem_, profile_,
                               origins_,         log_,     presenceLog_};
};

}  // namespace bowpad::phone
