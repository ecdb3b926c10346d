#include <windows.h>

#include "reach.h"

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

}  // namespace bowpad::phone
