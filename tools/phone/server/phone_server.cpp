#include "phone/server/phone_server.h"

#include <cstdio>

#include <openssl/crypto.h>

#include "common/files.h"
#include "phone/qr_text.h"
#include "phone/server/http_connection.h"
#include "phone/server/tls_policy.h"
#include "phone/trust/certificate.h"
#include "phone/trust/local_address.h"
#include "phone/trust/machine.h"
#include "phone/trust/pairing.h"
#include "phone/trust/private_files.h"
#include "phone/trust/reach.h"
#include "phone/trust/served_certificate.h"

namespace bowpad::phone {

PhoneServer::PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log)
    : options_(options),
      log_(std::move(log)),
      presenceLog_([this](const std::string& line) {
          if (!presenceLines_.Allow(Clock::now()))
              return;
          const size_t leftOut = presenceLines_.TakeLeftOut();
          log_(leftOut == 0
                   ? line
                   : line + " (" + std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines") +
                         " of phones connecting and going left out before)");
      }),
      phone_(sink, presenceLog_) {
    // The code has scrolled away by then: the next phone needs it.
    phone_.OnLeft([this] {
        if (!addressLines_.Allow(Clock::now()))
            return;
        addressLines_.TakeLeftOut();
        log_("no phone is connected; the address again:");
        LogCode();
    });
    reception_.CloseWhenShort(served_);
}

std::string PhoneServer::ConfigFolder() const {
    return options_.configDirectory.empty() ? DefaultConfigDirectory() : options_.configDirectory;
}

// The code kept from the last start, so that a page opened then is served again; a folder that
// cannot keep it costs the player a scan at each start, not the session.
bool PhoneServer::TakeCode(std::string& code, std::string& error) {
    KeptCode kept;
    std::string why;
    if (KeepPairingCode(ConfigFolder(), options_.newCode, kept, why)) {
        for (const std::string& note : kept.notes)
            log_(note);
        if (options_.newCode)
            log_("made a new pairing code: pages opened with the old one are turned away");
        code = kept.code;
        codeKept_ = true;
        return true;
    }
    code = NewPairingCode();
    if (code.empty()) {
        error = "no randomness for the pairing code";
        return false;
    }
    log_("cannot keep the pairing code (" + why + "): a phone must scan anew at each start");
    return true;
}

bool PhoneServer::UseOwnCertificate(const std::vector<std::string>& local, const std::string& host,
                                    std::string& certificatePem, std::string& keyPem,
                                    std::string& error) {
    const std::string folder = ConfigFolder();
    const Reach reach{local, LocalNetworkName(MachineHostName()), {host}};
    LocalTrust trust;
    if (!EnsureLocalTrust(folder, reach, trust, error))
        return false;
    for (const std::string& note : trust.notes)
        log_(note);
    if (trust.authorityMade)
        log_("made this machine's certificate authority in " + folder);
    if (trust.certificateIssued)
        log_("issued the page's certificate from it");
    certificatePem = std::move(trust.certificatePem);
    keyPem = std::move(trust.keyPem);
    certificatePem_ = trust.authorityPem;

    std::string names;
    for (const std::string& name : trust.names)
        names += (names.empty() ? "" : ", ") + name;
    trustLines_ = {
        "the page's certificate, for " + (names.empty() ? std::string("no name") : names) +
            ", comes from this machine's own authority \"" + trust.authorityName + "\"",
        "until a phone trusts that authority, its browser warns once:",
        "  Chrome, Edge, Samsung Internet: tap Advanced, then Proceed to the address",
        "  Safari: tap Show Details, then visit this website, then Visit Website",
        "  Firefox: tap Advanced, then Accept the Risk and Continue",
        "then the page shows how to trust the authority on that phone, which ends the warnings",
        "the authority's certificate, to copy to a phone yourself: " + trust.authorityFile};
    for (const std::string& name : trust.leftOut) {
        trustLines_.push_back(
            "the authority vouches for private addresses and the .local name "
            "alone: at " +
            name + " a browser warns every time");
    }
    return true;
}

// A certificate and key of the user's own: they stay as given, and only the certificates of the
// file are ever served.
bool PhoneServer::UseGivenCertificate(std::string& certificatePem, std::string& keyPem,
                                      std::string& error) {
    if (!KeyIsPrivate(options_.keyFile)) {
        error = "others can read the key " + options_.keyFile + "; make it readable by you alone";
        return false;
    }
    std::string given, why;
    if (!tools::ReadWholeFile(options_.certFile, given)) {
        error = "cannot read the certificate " + options_.certFile;
        return false;
    }
    if (!CertificatesOnly(given, certificatePem, why)) {
        error = "cannot use the certificate " + options_.certFile + ": " + why;
        return false;
    }
    if (!tools::ReadWholeFile(options_.keyFile, keyPem)) {
        error = "cannot read the key " + options_.keyFile;
        return false;
    }
    certificatePem_ = certificatePem;
    return true;
}

bool PhoneServer::PrepareTls(const std::vector<std::string>& local, const std::string& host,
                             std::string& error) {
    std::string certificatePem, keyPem;
    const bool ready = options_.certFile.empty()
                           ? UseOwnCertificate(local, host, certificatePem, keyPem, error)
                           : UseGivenCertificate(certificatePem, keyPem, error);
    if (!ready)
        return false;
    tls_.emplace(ssl::context::tls_server);
    if (!ApplyServerTlsPolicy(tls_->native_handle())) {
        error = "OpenSSL refused the server's TLS versions or suites";
        return false;
    }
    ErrorCode ec;
    tls_->use_certificate_chain(asio::buffer(certificatePem), ec);
    if (ec) {
        error = "cannot use the certificate " +
                (options_.certFile.empty() ? std::string("of this machine") : options_.certFile) +
                ": " + ec.message();
    } else {
        tls_->use_private_key(asio::buffer(keyPem), ssl::context::pem, ec);
        if (ec) {
            error = "cannot use the key " +
                    (options_.keyFile.empty() ? std::string("of this machine") : options_.keyFile) +
                    ": " + ec.message();
        }
    }
    OPENSSL_cleanse(keyPem.data(), keyPem.size());  // the context holds its own copy
    profile_ = ec ? "" : AppleProfile(certificatePem_);
    return !ec;
}

bool PhoneServer::Start(std::string& error) {
    if (options_.certFile.empty() != options_.keyFile.empty()) {
        error = "--cert and --key go together";
        return false;
    }
    ErrorCode ec;
    const std::string bindText = !options_.bind.empty()       ? options_.bind
                                 : options_.insecureLocalhost ? "127.0.0.1"
                                                              : "0.0.0.0";
    const asio::ip::address bind = asio::ip::make_address(bindText, ec);
    if (ec) {
        error = "the phone's listening address " + bindText + " is not an IP address";
        return false;
    }
    if (options_.insecureLocalhost && !bind.is_loopback()) {
        error =
            "plain HTTP is for this machine alone; --insecure-localhost needs a loopback "
            "address, not " +
            bindText;
        return false;
    }
    const bool localhost =
        bind == asio::ip::address_v4::loopback() || bind == asio::ip::address_v6::loopback();
    const bool plain = options_.insecureLocalhost || (localhost && options_.certFile.empty());
    if (const char* note = FirewallNote(); note != nullptr && !bind.is_loopback())
        log_(note);
    // The port first: one in use must not leave a new code or certificate behind.
    if (!reception_.Listen(tcp::endpoint(bind, options_.port), bindText, error))
        return false;
    // What the folder holds decides who may pair: only the user's own is used.
    if (const std::string folder = ConfigFolder();
        !folder.empty() && !files::CheckOwnFolder(folder, error)) {
        error = "the configuration folder is not safe to use: " + error;
        reception_.Close();
        return false;
    }
    std::string code;
    if (!TakeCode(code, error)) {
        reception_.Close();
        return false;
    }
    reception_.SetCode(code);
    // Tokens are kept beside a kept code alone: they were given with it.
    reception_.LoadTokens(codeKept_ ? ConfigFolder() : std::string());
    const std::vector<std::string> local =
        options_.localAddresses.empty() ? LocalAddresses() : options_.localAddresses;
    std::string host = options_.host;
    if (host.empty())
        host = !bind.is_unspecified() ? bindText : !local.empty() ? local.front() : "localhost";
    if (!plain && !PrepareTls(local, host, error)) {
        reception_.Close();
        return false;
    }
    const asio::ip::address printed = asio::ip::make_address(host, ec);
    const bool loopback = ec ? host == "localhost" : printed.is_loopback();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 address
    address_ = (plain ? "http://" : "https://") + host + ":" + std::to_string(reception_.Port()) +
               "/?code=" + code;
    origins_ = OwnOrigins(!plain, OwnNames(bind, local, host), reception_.Port());

    LogAddress(plain, loopback, code);
    reception_.Start([this](tcp::socket&& socket) { Serve(std::move(socket)); });
    return true;
}

// Every name this machine's page may be opened at: the printed one, the bound address, this
// machine's addresses and its .local name, and loopback for a browser on this machine.
std::vector<std::string> PhoneServer::OwnNames(const asio::ip::address& bind,
                                               const std::vector<std::string>& local,
                                               const std::string& printed) const {
    std::vector<std::string> names = {printed,     options_.host,
                                      "localhost", "127.0.0.1",
                                      "::1",       LocalNetworkName(MachineHostName())};
    if (!bind.is_unspecified())
        names.push_back(bind.to_string());
    names.insert(names.end(), local.begin(), local.end());
    return names;
}

void PhoneServer::Serve(tcp::socket&& socket) {
    ErrorCode ec;
    const tcp::endpoint from = socket.remote_endpoint(ec);
    if (!ec && !waiting_.Welcome(Describe(from), Clock::now())) {
        reception_.Refuse(from, "it opens connections faster than a phone");
        socket.close(ec);
        return;
    }
    if (tls_) {
        std::make_shared<HttpConnection<TlsStream>>(context_, std::move(socket), *tls_)->Start();
    } else {
        std::make_shared<HttpConnection<PlainStream>>(context_, std::move(socket))->Start();
    }
}

void PhoneServer::LogAddress(bool plain, bool loopback, const std::string& code) {
    if (loopback) {
        log_(
            "this address is this machine's own (loopback): a phone cannot reach it; for a "
            "phone, leave out --phone-bind or give --phone-host this machine's network address");
        log_("open this address in a browser on this machine:");
    } else {
        log_("open this address on the phone, or scan the code:");
    }
    LogCode();
    log_("pairing code " + code + "; one phone at a time");
    log_(
        "the code is kept for the next start: a phone paired once needs no new scan "
        "(--new-code makes a new one)");
    if (!plain) {
        for (const std::string& line : trustLines_)
            log_(line);
    }
}

void PhoneServer::LogCode() {
    log_("  " + address_);
    for (const std::string& line :
         QrLines(address_, options_.colourQr ? QrColours::kTerminal : QrColours::kPlain))
        log_(line);
}

void PhoneServer::ShowAddress() {
    asio::post(io_, [this] {
        if (phone_.Connected())
            return log_("a phone is connected; the address is shown again once it has gone");
        log_("the address again:");
        LogCode();
    });
}

void PhoneServer::ForgetPhones() {
    asio::post(io_, [this] {
        std::string code = NewPairingCode();
        KeptCode kept;
        std::string why;
        if (codeKept_ && KeepPairingCode(ConfigFolder(), true, kept, why)) {
            code = kept.code;
        } else if (codeKept_) {
            log_("cannot keep the new pairing code (" + why +
                 "): a phone must scan anew at "
                 "each start");
        }
        if (code.empty())
            return log_("no randomness for a new pairing code: the phones are not forgotten");
        reception_.SetCode(code);
        reception_.ForgetTokens();
        {
            std::lock_guard<std::mutex> guard(addressMutex_);
            address_ = address_.substr(0, address_.rfind("code=") + 5) + code;
        }
        log_("forgot the phones that paired: they need the new code");
        phone_.LetGo();
        log_("the new address:");
        LogCode();
    });
}

void PhoneServer::Run() {
    io_.restart();
    io_.run();
}

void PhoneServer::Stop() {
    asio::post(io_, [this] {
        reception_.Close();
        phone_.Stop();
        io_.stop();
    });
}

void PhoneServer::End(const std::string& why) {
    asio::post(io_, [this, why] {
        reception_.Close();
        auto stop = [this] {
            phone_.Stop();
            io_.stop();
        };
        if (!phone_.End(why, stop))
            return stop();
        endTimer_.expires_after(std::chrono::seconds(1));
        endTimer_.async_wait([stop](ErrorCode ec) {
            if (!ec)
                stop();
        });
    });
}

void PhoneServer::SetGamePresent(bool present) {
    asio::post(io_, [this, present] { phone_.ShowGame(present); });
}

void PhoneServer::Vibrate() {
    asio::post(io_, [this] { phone_.Vibrate(); });
}

void PhoneServer::SetScene(const std::string& scene) {
    asio::post(io_, [this, scene] { phone_.ShowScene(scene); });
}

}  // namespace bowpad::phone
