// The source's operations, each posted to the server's thread from whichever thread calls it.
#include "phone/phone_source.h"

#include <cstdio>

#include "phone/server/phone_server.h"

namespace bowpad::phone {

bool CheckPhoneOptions(const PhoneOptions& options, std::string& error) {
    if (options.certFile.empty() != options.keyFile.empty()) {
        error = "--cert and --key go together";
        return false;
    }
    ErrorCode ec;
    const std::string bindText = BindAddress(options);
    const asio::ip::address bind = asio::ip::make_address(bindText, ec);
    if (ec) {
        error = "the phone's listening address " + bindText + " is not an IP address";
        return false;
    }
    if (options.insecureLocalhost && !bind.is_loopback()) {
        error =
            "plain HTTP is for this machine alone; --insecure-localhost needs a loopback "
            "address, not " +
            bindText;
        return false;
    }
    return true;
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
    server_->io_.restart();
    server_->io_.run();
}

void PhoneSource::Stop() {
    asio::post(server_->io_, [&server = *server_] {
        server.networkTimer_.cancel();
        server.reception_.Close();
        server.phone_.Stop();
        server.io_.stop();
    });
}

void PhoneSource::End(const std::string& why) {
    asio::post(server_->io_, [&server = *server_, why] {
        server.networkTimer_.cancel();
        server.reception_.Close();
        auto stop = [&server] {
            server.phone_.Stop();
            server.io_.stop();
        };
        // Up to a second for the page to take in why.
        if (!server.phone_.End(why, stop))
            return stop();
        server.endTimer_.expires_after(std::chrono::seconds(1));
        server.endTimer_.async_wait([stop](ErrorCode ec) {
            if (!ec)
                stop();
        });
    });
}

void PhoneSource::SetGamePresent(bool present) {
    asio::post(server_->io_, [&phone = server_->phone_, present] { phone.ShowGame(present); });
}

void PhoneSource::SetGameOver() {
    asio::post(server_->io_, [&phone = server_->phone_] { phone.ShowGameOver(); });
}

void PhoneSource::SetLocalAddresses(std::vector<std::string> addresses) {
    server_->SetLocalAddresses(std::move(addresses));
}

void PhoneSource::ShowAddress() {
    asio::post(server_->io_, [&server = *server_] {
        if (server.options_.pageWatcher)
            return server.Tell();
        if (server.phone_.Connected())
            return server.log_("a phone is connected; the address is shown again once it has gone");
        server.log_("the address again:");
        server.LogCode();
    });
}

void PhoneSource::ForgetPhones() {
    server_->ForgetPhones();
}

void PhoneSource::Vibrate() {
    asio::post(server_->io_, [&phone = server_->phone_] { phone.Vibrate(); });
}

void PhoneSource::Shake(int level) {
    asio::post(server_->io_, [&phone = server_->phone_, level] { phone.Shake(level); });
}

void PhoneSource::SetScene(const std::string& scene) {
    asio::post(server_->io_, [&phone = server_->phone_, scene] { phone.ShowScene(scene); });
}

}  // namespace bowpad::phone
