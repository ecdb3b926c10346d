// The paired phone's link as the server sees it, whatever the stream under it.
#pragma once

#include <string>

#include "phone/server/outbox.h"

namespace bowpad::phone {

class Link {
  public:
    virtual ~Link() = default;
    virtual void Send(Outgoing kind, std::string message) = 0;
    virtual void Close() = 0;
    // Sends what is queued, then closes with a normal close frame.
    virtual void Finish() = 0;
};

}  // namespace bowpad::phone
