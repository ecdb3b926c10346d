// The address by which a phone on the same network reaches this machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bowpad::phone {

// This machine's IPv4 addresses on interfaces that are up, loopback left out, the likeliest
// home or office network first (192.168/16, then 10/8, then 172.16/12, then the rest).
std::vector<std::string> LocalAddresses();

// The same addresses as the OS lists them, in host byte order (local_address_posix.cpp,
// local_address_win32.cpp).
std::vector<uint32_t> InterfaceAddresses();

}  // namespace bowpad::phone
