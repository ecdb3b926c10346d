// A build without the phone's browser source: the options still parse, the phone never starts.
#include "host/phone_input.h"

namespace bowpad::host {

bool PhoneOptionsUsable(const phone::PhoneOptions&, std::string&) {
    return true;
}

struct PhoneInput::Parts {};

PhoneInput::PhoneInput() = default;
PhoneInput::~PhoneInput() = default;

bool PhoneInput::Start(const HostOptions&, const std::string&, ReferenceHost&, Console&, std::FILE*,
                       PlayerScreen*, std::string& error) {
    error = "--phone is not in this build (configured with BOWPAD_PHONE=OFF)";
    return false;
}

bool PhoneInput::Started() const {
    return false;
}

void PhoneInput::OnModuleLine(const std::string&) {}

int PhoneInput::Serve(SessionEnd&) {
    return 0;
}

}  // namespace bowpad::host
