// What a connection, and the phone's link it may become, use of the server that accepted it.
#pragma once

#include <string>
#include <vector>

#include "phone/admission/admission.h"
#include "phone/admission/reception.h"
#include "phone/phone_source.h"
#include "phone/server/paired_phone.h"

namespace bowpad::phone {

struct ConnectionContext {
    const PhoneTimings& timings;
    WaitingConnections& waiting;
    WaitingConnections& served;  // connections that showed the code, the phone's link aside
    HandshakeTurns& handshakes;
    Reception& reception;
    PairedPhone& phone;
    const std::string& certificatePem;        // certificates alone; empty: served plain
    const std::string& profile;               // the same for iOS; empty: none to offer
    const std::vector<std::string>& origins;  // the pages this host serves, for the socket
    const LogLine& log;
    const LogLine& presenceLog;  // a phone connected or gone: a few lines at most
};

}  // namespace bowpad::phone
