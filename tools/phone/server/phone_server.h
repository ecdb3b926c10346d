// The phone source's server, on one thread: it listens, prepares TLS, and owns the reception that
// admits connections and the paired phone that one of them may become. This is its state and its
// start-up; PhoneSource (phone_source.cpp), whose implementation it is, runs it and posts to it.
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
#include "phone/server/open_connections.h"
#include "phone/server/paired_phone.h"
#include "phone/server/server_net.h"

namespace bowpad::phone {

// The address to listen on: the one given, else every interface, or 127.0.0.1 for plain HTTP.
inline std::string BindAddress(const PhoneOptions& options) {
    return !options.bind.empty()       ? options.bind
           : options.insecureLocalhost ? "127.0.0.1"
                                       : "0.0.0.0";
}

// How often the page's certificate is looked at for its end, besides every change of address.
constexpr std::chrono::hours kCertificateCheckPeriod{12};

class PhoneServer {
  public:
    PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log);
    // Shuts down, with every member still there: closes the listening socket and every open
    // connection, then runs the handlers that are left, so that each connection ends before
    // what it refers to goes; the log and the sink hear nothing of it. Not while Run runs.
    ~PhoneServer();
    PhoneServer(const PhoneServer&) = delete;
    PhoneServer& operator=(const PhoneServer&) = delete;

    bool Start(std::string& error);
    // Any thread: forgetting the phones and a move to another network change it.
    std::string PageAddress() const {
        std::lock_guard<std::mutex> guard(addressMutex_);
        return address_;
    }
    // This machine's addresses from now on, in place of the OS's (a seam for tests).
    void SetLocalAddresses(std::vector<std::string> addresses);
    // A new kept code, every paired page's token forgotten, the connected phone let go.
    void ForgetPhones();

  private:
    friend class PhoneSource;

    void Shutdown();
    std::string ConfigFolder() const;
    bool TakeCode(std::string& code, std::string& error);
    bool ListenOnPort(const asio::ip::address& bind, const std::string& bindText,
                      std::string& error);
    bool PrepareTls(const std::vector<std::string>& local, const std::string& host,
                    std::string& error);
    bool UseOwnCertificate(const std::vector<std::string>& local, const std::string& host,
                           std::string& certificatePem, std::string& keyPem, std::string& error);
    bool UseGivenCertificate(std::string& certificatePem, std::string& keyPem, std::string& error);
    void LogAddress(bool plain, bool loopback, const std::string& code);
    void LogCode();  // the address and its QR code
    void Tell();     // the page's view, to the watcher if any
    std::vector<std::string> CurrentAddresses() const;
    bool TakeUpAddresses(const std::vector<std::string>& local, std::string& error);
    void FollowNetwork();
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
    WaitingConnections waiting_;
    // Those that showed the code: a few per address and in all, the oldest idle one closed for
    // a newer.
    WaitingConnections served_{WaitingConnections::Rules{32, 8}};
    HandshakeTurns handshakes_;
    OpenConnections open_;
    asio::io_context io_{1};
    asio::steady_timer endTimer_{io_};
    std::unique_ptr<ssl::context> tls_;
    std::vector<std::unique_ptr<ssl::context>> retiredTls_;  // of connections still under way
    asio::steady_timer networkTimer_{io_};
    Clock::time_point nextCertificateCheck_;
    asio::ip::address bind_;
    std::string bindText_;
    bool plain_ = false;
    std::vector<std::string> local_;  // the addresses the page's certificate was made for
    std::optional<std::vector<std::string>> addressesOverride_;
    Reception reception_{io_, waiting_, log_};
    PairedPhone phone_;
    mutable std::mutex addressMutex_;
    std::string address_;
    std::string code_;
    std::vector<std::string> leftOut_;         // names the own authority cannot vouch for
    std::vector<std::string> certifiedNames_;  // names the page's certificate holds
    bool loopback_ = false;
    bool ownAuthority_ = false;
    bool codeKept_ = false;       // in the folder, with the paired pages' tokens
    std::string certificatePem_;  // the served certificates, for a phone to install; empty: plain
    std::string profile_;         // the same as an iOS profile; empty: none
    std::vector<std::string> trustLines_;  // how a phone comes to trust the page, after the code
    std::vector<std::string> origins_;     // of the pages it serves
    ConnectionContext context_{options_.timings, waiting_,   open_,  served_,
                               handshakes_,      reception_, phone_, certificatePem_,
                               profile_,         origins_,   log_,   presenceLog_};
};

}  // namespace bowpad::phone
