#include "phone/phone_source.h"

#include <cstdio>

#include "server/phone_server.h"

namespace bowpad::phone {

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

void PhoneSource::ForgetPhones() {
    server_->ForgetPhones();
}

void PhoneSource::Vibrate() {
    server_->Vibrate();
}

void PhoneSource::SetScene(const std::string& scene) {
    server_->SetScene(scene);
}

}  // namespace bowpad::phone
