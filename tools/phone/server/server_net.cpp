/*
 * Turns peer addresses, without their port, and durations into short text.
 */
#include "phone/server/server_net.h"

namespace bowpad::phone {

std::string Describe(const tcp::endpoint& endpoint) {
    const asio::ip::address& address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

std::string DescribeSeconds(std::chrono::milliseconds length) {
    const auto ms = length.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros: 2050 ms gives "1050", then "050", then "05", so "2.05
        // s".
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace bowpad::phone
