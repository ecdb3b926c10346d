#include <windows.h>

#include "phone/trust/machine.h"

namespace bowpad::phone {

std::string MachineHostName() {
    // The DNS host name, which is what Windows answers mDNS for (not the NetBIOS name).
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length))
        return {};
    // Only a plain ASCII label becomes a .local name, so a narrowing copy loses nothing needed.
    std::string text;
    for (DWORD i = 0; i < length; ++i)
        text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    return text;
}

const char* FirewallNote() {
    return "Windows may ask now whether bowpad-host may communicate on networks: allow it on "
           "private networks (your home Wi-Fi); if it may not, the phone's page says \"Host "
           "unreachable\"";
}

}  // namespace bowpad::phone
