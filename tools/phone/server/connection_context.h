// What a connection, and the phone's link it may become, use of the server that accepted it. The
// server's shutdown closes every open connection and runs their last handlers before any of this
// goes, so that no connection outlives what it refers to.
#pragma once

#include <string>
#include <vector>

#include "phone/admission/admission.h"
#include "phone/admission/reception.h"
#include "phone/phone_source.h"
#include "phone/server/open_connections.h"
#include "phone/server/paired_phone.h"

namespace bowpad::phone {

struct ConnectionContext {
    const PhoneTimings& timings;
    WaitingConnections& waiting;
    OpenConnections& open;       // each connection is in it from its start to its end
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
