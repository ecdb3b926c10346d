/*
 * Asks Windows for its adapters and collects the IPv4 addresses of those that are up, in host byte
 * order. Any failure gives an empty list.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <memory>

#include "phone/trust/local_address.h"

namespace bowpad::phone {

std::vector<uint32_t> InterfaceAddresses() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    // The list grows between the call that sizes it and the one that fills it now and then.
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The starting value of result lets the first round run. When the buffer is too small the call
    // writes the needed size into size, so the next round allocates that much, and three rounds
    // bound the retries.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.reset(new unsigned char[size]);
        result = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != NO_ERROR)
        return {};
    std::vector<uint32_t> found;
    // The adapters and their addresses are linked by pointers into buffer, which must stay alive
    // until the walk ends.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET)
                continue;
            uint32_t value = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            // Loopback addresses are dropped by value too, since one can sit on an adapter of
            // another type.
            if ((value >> 24) != 127)
                found.push_back(value);
        }
    }
    return found;
}

}  // namespace bowpad::phone
