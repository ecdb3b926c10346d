// What the OS tells of this machine for the page's address, one implementation per OS
// (machine_posix.cpp, machine_win32.cpp).
#pragma once

#include <string>

namespace bowpad::phone {

// The OS's host name; empty if it has none.
std::string MachineHostName();

// What to say before listening on the network where the OS asks the user whether the host may
// (Windows Defender Firewall asks at the first start); null where it does not ask.
const char* FirewallNote();

}  // namespace bowpad::phone
