#include "phone_server.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "certificate.h"
#include "http_connection.h"
#include "local_address.h"
#include "pairing.h"
#include "qr_text.h"
#include "tls_policy.h"

namespace bowpad::phone {

PhoneServer::PhoneServer(const PhoneOptions& options, InputSink& sink, LogLine log)
    : options_(options), log_(std::move(log)), phone_(sink, log_) {
    // The code has scrolled away by then: the next phone needs it.
    phone_.OnLeft([this] {
        log_("no phone is connected; the address again:");
        LogCode();
    });
}

bool PhoneServer::PrepareTls(std::string& error) {
    CertificateFiles files{options_.certFile, options_.keyFile, false, {}};
    if (files.certificate.empty()) {
        std::vector<std::string> names = {"localhost", "127.0.0.1"};
        for (const std::string& local : LocalAddresses())
            names.push_back(local);
        if (!options_.host.empty())
            names.push_back(options_.host);
        const std::string folder =
            options_.configDirectory.empty() ? DefaultConfigDirectory() : options_.configDirectory;
        if (!EnsureCertificate(folder, names, files, error))
            return false;
        for (const std::string& note : files.notes)
            log_(note);
        if (files.created)
            log_("made a self-signed certificate in " + folder);
    } else if (!KeyIsPrivate(files.key)) {
        error = "others can read the key " + files.key + "; make it readable by you alone";
        return false;
    }
    tls_.emplace(ssl::context::tls_server);
    if (!ApplyServerTlsPolicy(tls_->native_handle())) {
        error = "OpenSSL refused the server's TLS versions or suites";
        return false;
    }
    ErrorCode ec;
    tls_->use_certificate_chain_file(files.certificate, ec);
    if (ec) {
        error = "cannot use the certificate " + files.certificate + ": " + ec.message();
        return false;
    }
    tls_->use_private_key_file(files.key, ssl::context::pem, ec);
    if (ec) {
        error = "cannot use the key " + files.key + ": " + ec.message();
        return false;
    }
    std::ifstream certificate(files.certificate);
    std::ostringstream pem;
    pem << certificate.rdbuf();
    certificatePem_ = pem.str();
    return true;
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
    const std::string code = NewPairingCode();
    if (code.empty()) {
        error = "no randomness for the pairing code";
        return false;
    }
    reception_.SetCode(code);
    // The port first: one in use must not leave a new certificate behind.
    if (!reception_.Listen(tcp::endpoint(bind, options_.port), bindText, error))
        return false;
    if (!plain && !PrepareTls(error)) {
        reception_.Close();
        return false;
    }
    std::string host = options_.host;
    if (host.empty()) {
        std::vector<std::string> local = LocalAddresses();
        host = !bind.is_unspecified() ? bindText : !local.empty() ? local.front() : "localhost";
    }
    const asio::ip::address printed = asio::ip::make_address(host, ec);
    const bool loopback = ec ? host == "localhost" : printed.is_loopback();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";  // an IPv6 address
    address_ = (plain ? "http://" : "https://") + host + ":" + std::to_string(reception_.Port()) +
               "/?code=" + code;

    LogAddress(plain, loopback, code);
    reception_.Start([this](tcp::socket&& socket) { Serve(std::move(socket)); });
    return true;
}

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
    if (!plain && options_.certFile.empty()) {
        log_("the certificate is self-signed, so the phone's browser warns once:");
        log_("  Chrome, Edge, Samsung Internet: tap Advanced, then Proceed to the address");
        log_("  Safari: tap Show Details, then visit this website, then Visit Website");
        log_("  Firefox: tap Advanced, then Accept the Risk and Continue");
        log_("if the page then says it cannot connect, it shows how to install the certificate");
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
    return server_->PageAddress();
}

void PhoneSource::Run() {
    server_->Run();
}

void PhoneSource::Stop() {
    server_->Stop();
}

void PhoneSource::End(const std::string& why) {
    server_->End(why);
}

void PhoneSource::SetGamePresent(bool present) {
    server_->SetGamePresent(present);
}

void PhoneSource::ShowAddress() {
    server_->ShowAddress();
}

void PhoneSource::Vibrate() {
    server_->Vibrate();
}

void PhoneSource::SetScene(const std::string& scene) {
    server_->SetScene(scene);
}

}  // namespace bowpad::phone
