/*
 * Brings the phone page's server up and takes it down. Start goes from the options to a listening
 * port, a pairing code, a TLS context unless the page is plain, and the printed address with its
 * QR code, and lets the reception hand sockets to Serve last. Each socket becomes an
 * HttpConnection, and these share context_. The certificate steps also leave certificatePem_,
 * profile_ and trustLines_ for later use by the connections and the log. Shutdown silences the log
 * and the phone first, closes everything, then runs the handlers left in io_.
 */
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

// The parameter log is moved from here, so phone_ is given the member log_, which is declared
// earlier and therefore already made.
PhoneServer::PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log)
    : options_(options), log_(std::move(log)), phone_(sink, log_) {
    // The code has scrolled away by then: the next phone needs it.
    phone_.OnLeft([this] {
        // LogCode reads address_ when the phone leaves, so the lines show the address as it is
        // then, not as it was at construction.
        log_("no phone is connected; the address again:");
        LogCode();
    });
}

std::string PhoneServer::ConfigFolder() const {
    return options_.configDirectory.empty() ? DefaultConfigDirectory() : options_.configDirectory;
}

// The code kept from the last start, so that a page opened then is served again; a folder that
// cannot keep it costs the player a scan at each start, not the session.
bool PhoneServer::TakeCode(std::string& code, std::string& error) {
    // Whatever KeepPairingCode reports in why is not an error of the start: it ends up in the log
    // line of the fallback below.
    KeptCode kept;
    std::string why;
    if (KeepPairingCode(ConfigFolder(), options_.newCode, kept, why)) {
        for (const std::string& note : kept.notes)
            log_(note);
        if (options_.newCode)
            log_("made a new pairing code: pages opened with the old one are turned away");
        code = kept.code;
        return true;
    }
    // This code lives for the session alone. An empty one means that no random bytes were to be
    // had, and then the start fails rather than go on without a code.
    code = NewPairingCode();
    if (code.empty()) {
        error = "no randomness for the pairing code";
        return false;
    }
    log_("cannot keep the pairing code (" + why + "): a phone must scan anew at each start");
    return true;
}

// Gets the page's certificate from the authority kept in the configuration folder, which
// EnsureLocalTrust makes or renews as needed. The page's pair goes out through the parameters for
// the TLS context; what a phone needs to trust it stays in the members.
bool PhoneServer::UseOwnCertificate(const std::vector<std::string>& local, const std::string& host,
                                    std::string& certificatePem, std::string& keyPem,
                                    std::string& error) {
    const std::string folder = ConfigFolder();
    // The printed host is passed apart from the machine's own addresses; a name the authority
    // cannot vouch for comes back in leftOut and gets its own warning line below.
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
    // The authority's certificate, not the page's: a phone that installs it also accepts page
    // certificates issued later by the same authority.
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
    // Comes before any file is read, so a key that others can read stops the start. The machine's
    // own key is treated differently: LoadCertificate turns it down and a new one is issued.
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
    // With no authority of this machine involved, the served certificates themselves are what a
    // phone is offered.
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
    // The certificate goes in before the key, because OpenSSL then compares the two when the key
    // is loaded, and a pair that does not match fails here instead of at the first handshake.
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
    // Built from certificatePem_, so it carries the authority when the certificate is this
    // machine's own, and the served certificates when they were given.
    profile_ = ec ? "" : AppleProfile(certificatePem_);
    return !ec;
}

// The order matters: the port, then the code, then the certificate, which needs the host chosen in
// between. A failure after Listen closes the reception again before returning false.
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
    if (!reception_.Listen(tcp::endpoint(bind, options_.port), bindText, error))
        return false;
    std::string code;
    if (!TakeCode(code, error)) {
        reception_.Close();
        return false;
    }
    reception_.SetCode(code);
    const std::vector<std::string> local =
        options_.localAddresses.empty() ? LocalAddresses() : options_.localAddresses;
    std::string host = options_.host;
    if (host.empty())
        host = !bind.is_unspecified() ? bindText : !local.empty() ? local.front() : "localhost";
    if (!plain && !PrepareTls(local, host, error)) {
        reception_.Close();
        return false;
    }
    // Here ec only tells a name from an address: a name does not parse, and then "localhost" alone
    // counts as loopback. It must come before the brackets are added, since "[::1]" would not
    // parse either.
    const asio::ip::address printed = asio::ip::make_address(host, ec);
    const bool loopback = ec ? host == "localhost" : printed.is_loopback();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 address
    address_ = (plain ? "http://" : "https://") + host + ":" + std::to_string(reception_.Port()) +
               "/?code=" + code;
    origins_ = OwnOrigins(!plain, OwnNames(bind, local, host), reception_.Port());

    LogAddress(plain, loopback, code);
    // Last, because Serve chooses by tls_, and the connections use origins_ and the certificate
    // through context_.
    reception_.Start([this](tcp::socket&& socket) { Serve(std::move(socket)); });
    return true;
}

// Every name this machine's page may be opened at: the printed one, the bound address, this
// machine's addresses and its .local name, and loopback for a browser on this machine.
std::vector<std::string> PhoneServer::OwnNames(const asio::ip::address& bind,
                                               const std::vector<std::string>& local,
                                               const std::string& printed) const {
    // Neither repeats nor an empty options_.host are dropped here; OwnOrigins receives the list as
    // it is.
    std::vector<std::string> names = {printed,     options_.host,
                                      "localhost", "127.0.0.1",
                                      "::1",       LocalNetworkName(MachineHostName())};
    if (!bind.is_unspecified())
        names.push_back(bind.to_string());
    names.insert(names.end(), local.begin(), local.end());
    return names;
}

// Only PrepareTls fills tls_, so its presence tells the two kinds apart. The shared pointer is not
// kept here: the connection has to hold itself from Start on.
void PhoneServer::Serve(tcp::socket&& socket) {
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
    // Empty for a certificate of the user's own, as UseOwnCertificate alone fills these lines.
    if (!plain) {
        for (const std::string& line : trustLines_)
            log_(line);
    }
}

// The address ends in the pairing code, so a scan both opens the page and hands over the code.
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
    // A cancelled wait still delivers its handler, which the loop below runs.
    endTimer_.cancel();
    open_.CloseAll();
    // The closed connections' handlers end them; a handler may stop the context again.
    do {
        // A stopped context runs nothing until it is restarted, so each round restarts it. The
        // loop ends with the first round that finds no handler ready: rounds of 3, 1 and 0
        // handlers make three passes.
        io_.restart();
    } while (io_.poll() > 0);
}

}  // namespace bowpad::phone
