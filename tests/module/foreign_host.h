// A host object as a third party builds it: its own declaration of the module's host interface,
// compiled without RTTI (foreign_host.cpp), so the module cannot know the object's dynamic type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace foreignhost {

class Host;

// What the module asked of the host so far.
struct Calls {
    int registrations = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    bool allCallbacks = false;  // the four callbacks of the last registration were set
    std::vector<std::wstring> settingsRead;
    int vibrations = 0;
    std::vector<std::wstring> commands;
};

// The one host object, answering "FifoSvrName" with serverName and no other setting.
Host* MakeHost(const std::wstring& serverName);
void DestroyHost(Host* host);
Calls Recorded(Host* host);

}  // namespace foreignhost
