/*
 * Sorts the addresses from InterfaceAddresses by Rank and writes them as dotted text. Both steps
 * take the top byte as the first number, so they depend on host byte order.
 */
#include "phone/trust/local_address.h"

#include <algorithm>

namespace bowpad::phone {
namespace {

int Rank(uint32_t address) {
    if ((address >> 16) == 0xC0A8)
        return 0;  // 192.168.0.0/16
    if ((address >> 24) == 0x0A)
        return 1;  // 10.0.0.0/8
    // The top 12 bits of 172.16 are 0xAC1, so 172.16 to 172.31 match and 172.32 (0xAC2) does not.
    if ((address >> 20) == (0xAC10 >> 4))
        return 2;  // 172.16.0.0/12, where containers live too
    return 3;
}

std::string DottedQuad(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

std::vector<std::string> LocalAddresses() {
    std::vector<uint32_t> found = InterfaceAddresses();
    // A stable sort keeps the OS's order among addresses of equal rank.
    std::stable_sort(found.begin(), found.end(),
                     [](uint32_t a, uint32_t b) { return Rank(a) < Rank(b); });
    std::vector<std::string> addresses;
    for (uint32_t address : found)
        addresses.push_back(DottedQuad(address));
    return addresses;
}

}  // namespace bowpad::phone
