// What this machine is reached by on a home or office network, and so what the local authority
// may vouch for: its addresses in the private ranges, and its .local name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bowpad::phone {

// One of the private IPv4 ranges (10/8, 172.16/12, 192.168/16), in host byte order.
struct PrivateBlock {
    uint32_t base = 0;
    uint32_t mask = 0;
    bool operator==(const PrivateBlock& other) const {
        return base == other.base && mask == other.mask;
    }
};

// The private range that holds a dotted IPv4 address; nothing for any other text or address
// (loopback, link-local, public, IPv6).
std::optional<PrivateBlock> PrivateBlockOf(std::string_view address);

// "192.168.0.0/255.255.0.0", as OpenSSL's name constraints are written.
std::string ConstraintText(const PrivateBlock& block);

// The name mDNS answers for a host name: its first label in lower case, then ".local" ("MyPC"
// and "mypc.example.org" give "mypc.local"). Empty when the label is no plain DNS label (letters,
// digits and inner hyphens, at most 63) or is "localhost".
std::string LocalNetworkName(std::string_view hostName);

// What the page's certificate names, given the machine's addresses, its .local name and the
// other names the host prints the page at (--phone-host, a bind address): each private address
// and the .local name once, in that order; the rest, which the authority may not vouch for, in
// leftOut.
struct CertificateNames {
    std::vector<std::string> names;
    std::vector<std::string> leftOut;
};
CertificateNames NamesWithinReach(const std::vector<std::string>& addresses,
                                  const std::string& localName,
                                  const std::vector<std::string>& printed);

}  // namespace bowpad::phone
