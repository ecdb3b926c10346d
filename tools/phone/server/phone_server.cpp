#include "phone/server/phone_server.h"

#include <algorithm>
#include <cstdio>

#include <openssl/crypto.h>

#include "common/files.h"
#include "phone/qr_text.h"
#include "phone/server/http_connection.h"
#include "phone/server/tls_policy.h"
#include "phone/trust/certificate.h"
#include "phone/trust/kept_port.h"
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
    // The code has scrolled away by then: the next phone needs it. A screen keeps it in view.
    phone_.OnLeft([this] {
        if (options_.pageWatcher)
            return Tell();
        if (!addressLines_.Allow(Clock::now()))
            return;
        addressLines_.TakeLeftOut();
        log_("no phone is connected; the address again:");
        LogCode();
    });
    phone_.OnJoined([this] { Tell(); });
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
    leftOut_ = trust.leftOut;
    certifiedNames_ = trust.names;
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
    // Made apart and then taken up: a renewal that fails leaves the context that serves.
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    if (!ApplyServerTlsPolicy(tls->native_handle())) {
        error = "OpenSSL refused the server's TLS versions or suites";
        return false;
    }
    ErrorCode ec;
    tls->use_certificate_chain(asio::buffer(certificatePem), ec);
    if (ec) {
        error = "cannot use the certificate " +
                (options_.certFile.empty() ? std::string("of this machine") : options_.certFile) +
                ": " + ec.message();
    } else {
        tls->use_private_key(asio::buffer(keyPem), ssl::context::pem, ec);
        if (ec) {
            error = "cannot use the key " +
                    (options_.keyFile.empty() ? std::string("of this machine") : options_.keyFile) +
                    ": " + ec.message();
        }
    }
    OPENSSL_cleanse(keyPem.data(), keyPem.size());  // the context holds its own copy
    profile_ = ec ? "" : AppleProfile(certificatePem_);
    if (ec)
        return false;
    // New connections take the new certificate; those under way keep the context they began
    // with, which stays until the server goes.
    if (tls_)
        retiredTls_.push_back(std::move(tls_));
    tls_ = std::move(tls);
    return true;
}

bool PhoneServer::Start(std::string& error) {
    if (!CheckPhoneOptions(options_, error))
        return false;
    ErrorCode ec;
    const std::string bindText = BindAddress(options_);
    const asio::ip::address bind = asio::ip::make_address(bindText, ec);
    const bool localhost =
        bind == asio::ip::address_v4::loopback() || bind == asio::ip::address_v6::loopback();
    const bool plain = options_.insecureLocalhost || (localhost && options_.certFile.empty());
    if (const char* note = FirewallNote(); note != nullptr && !bind.is_loopback())
        log_(note);
    // The port first: one in use must not leave a new code or certificate behind.
    if (!ListenOnPort(bind, bindText, error))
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
    code_ = code;
    bind_ = bind;
    bindText_ = bindText;
    plain_ = plain;
    if (!TakeUpAddresses(CurrentAddresses(), error)) {
        reception_.Close();
        return false;
    }
    LogAddress(plain, loopback_, code);
    reception_.Start([this](tcp::socket&& socket) { Serve(std::move(socket)); });
    // Only this machine's own certificate follows the machine: one given stays as given.
    if (!plain && options_.certFile.empty()) {
        nextCertificateCheck_ = Clock::now() + kCertificateCheckPeriod;
        // Started on the server's thread, as its other timers are: under Wine a timer started
        // before the context runs, from another thread, never came due.
        asio::post(io_, [this] { FollowNetwork(); });
    }
    return true;
}

std::vector<std::string> PhoneServer::CurrentAddresses() const {
    if (addressesOverride_)
        return *addressesOverride_;
    return options_.localAddresses.empty() ? LocalAddresses() : options_.localAddresses;
}

// The page as local reaches it: the printed name, a certificate that names it (issued anew when
// the names change or its end nears), the address and the origins.
bool PhoneServer::TakeUpAddresses(const std::vector<std::string>& local, std::string& error) {
    std::string host = options_.host;
    if (host.empty())
        host = !bind_.is_unspecified() ? bindText_ : !local.empty() ? local.front() : "localhost";
    if (!plain_ && !PrepareTls(local, host, error))
        return false;
    // An address the authority cannot vouch for (not a private one) would have the browser warn
    // at every visit: the code names the .local name that the certificate names instead.
    const auto named = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::string localName = LocalNetworkName(MachineHostName());
    if (options_.host.empty() && bind_.is_unspecified() && named(leftOut_, host) &&
        !localName.empty() && named(certifiedNames_, localName))
        host = localName;
    ErrorCode ec;
    const asio::ip::address printed = asio::ip::make_address(host, ec);
    loopback_ = ec ? host == "localhost" : printed.is_loopback();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 address
    {
        std::lock_guard<std::mutex> guard(addressMutex_);
        address_ = (plain_ ? "http://" : "https://") + host + ":" +
                   std::to_string(reception_.Port()) + "/?code=" + code_;
    }
    origins_ = OwnOrigins(!plain_, OwnNames(bind_, local, host), reception_.Port());
    local_ = local;
    return true;
}

// A host that runs all evening: a machine moved to another network, or given another address
// by its router, gets a page certificate for its new addresses from the same authority (and a
// new address to show); and one whose end nears is renewed in time.
void PhoneServer::FollowNetwork() {
    networkTimer_.expires_after(options_.timings.networkCheck);
    networkTimer_.async_wait([this](ErrorCode ec) {
        if (ec)
            return;
        const std::vector<std::string> local = CurrentAddresses();
        const Clock::time_point now = Clock::now();
        if (local != local_ || now >= nextCertificateCheck_) {
            nextCertificateCheck_ = now + kCertificateCheckPeriod;
            const std::string before = address_;
            std::string error;
            if (!TakeUpAddresses(local, error)) {
                log_("cannot follow this machine's addresses: " + error);
            } else if (address_ != before) {
                log_("this machine's address changed: the page is now at " + address_);
                if (options_.pageWatcher)
                    Tell();
                else
                    LogCode();
            }
        }
        FollowNetwork();
    });
}

void PhoneServer::SetLocalAddresses(std::vector<std::string> addresses) {
    asio::post(io_, [this, addresses = std::move(addresses)] { addressesOverride_ = addresses; });
}

// A port given is that port or an error; the default is the port kept from an earlier start, or
// 8443, and gives way to a free one when another program holds it. That one is kept, so that a
// page paired now finds the host there again.
bool PhoneServer::ListenOnPort(const asio::ip::address& bind, const std::string& bindText,
                               std::string& error) {
    bool taken = false;
    if (!options_.defaultPort) {
        if (reception_.Listen(tcp::endpoint(bind, options_.port), bindText, error, &taken))
            return true;
        if (taken)
            error += " (--phone-port " + std::to_string(options_.port) +
                     "); give --phone-port another port, or leave it out for a free one";
        return false;
    }
    const std::string folder = ConfigFolder();
    const uint16_t wanted = KeptPort(folder).value_or(options_.port);
    if (reception_.Listen(tcp::endpoint(bind, wanted), bindText, error, &taken))
        return true;
    if (!taken || !reception_.Listen(tcp::endpoint(bind, 0), bindText, error))
        return false;
    std::string why;
    const bool kept = KeepPort(folder, reception_.Port(), why);
    log_("another program is using port " + std::to_string(wanted) + ": the page is on port " +
         std::to_string(reception_.Port()) +
         (kept ? " instead, kept for the next start" : " instead (cannot keep it: " + why + ")"));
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

void PhoneServer::Tell() {
    if (!options_.pageWatcher)
        return;
    PageView view;
    view.address = address_;
    view.code = code_;
    view.ownAuthority = ownAuthority_;
    view.loopback = loopback_;
    view.phoneConnected = phone_.Connected();
    options_.pageWatcher(view);
}

void PhoneServer::LogAddress(bool plain, bool loopback, const std::string& code) {
    ownAuthority_ = !plain && options_.certFile.empty();
    if (options_.pageWatcher) {
        log_("serving the page at " + address_);
        return Tell();
    }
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

PhoneServer::~PhoneServer() {
    Shutdown();
}

void PhoneServer::Shutdown() {
    // The handlers run below reach neither the owner's log nor its sink, which may be going too.
    log_ = [](const std::string&) {};
    phone_.Silence();  // no disconnect event: the host is stopping
    reception_.Close();
    endTimer_.cancel();
    networkTimer_.cancel();
    open_.CloseAll();
    // The closed connections' handlers end them; a handler may stop the context again.
    do {
        io_.restart();
    } while (io_.poll() > 0);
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
        code_ = code;
        {
            std::lock_guard<std::mutex> guard(addressMutex_);
            address_ = address_.substr(0, address_.rfind("code=") + 5) + code;
        }
        log_("forgot the phones that paired: they need the new code");
        phone_.LetGo();
        if (options_.pageWatcher)
            return Tell();
        log_("the new address:");
        LogCode();
    });
}

}  // namespace bowpad::phone
