/*
 * Walks the list from getifaddrs and collects the IPv4 addresses of interfaces that are up and not
 * loopback, in host byte order.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "phone/trust/local_address.h"

namespace bowpad::phone {

std::vector<uint32_t> InterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<uint32_t> found;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before its family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        found.push_back(
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return found;
}

}  // namespace bowpad::phone
