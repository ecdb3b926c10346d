/*
 * Sorts addresses and names into those kept for a certificate and those left out. PrivateBlockOf
 * parses an address into 32 bits and looks it up in kPrivateBlocks; NamesWithinReach keeps the
 * addresses that pass, adds the local name, and checks the printed names against the result.
 * ConstraintText turns a block back into text, and LocalNetworkName derives a .local name from a
 * host name.
 */
#include "phone/trust/reach.h"

#include <algorithm>
#include <cctype>

namespace bowpad::phone {
namespace {

constexpr PrivateBlock kPrivateBlocks[] = {
    {0x0A000000u, 0xFF000000u},  // 10.0.0.0/8
    {0xAC100000u, 0xFFF00000u},  // 172.16.0.0/12
    {0xC0A80000u, 0xFFFF0000u},  // 192.168.0.0/16
};
constexpr size_t kLongestLabel = 63;

// Four decimal parts of 0 to 255, nothing else: the only form the page's address uses.
std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        size_t digits = 0;
        unsigned value = 0;
        // Up to four digits are read, one more than allowed, so that 1234 is seen as too long
        // while value cannot grow past 9999.
        while (digits < text.size() && digits < 4 &&
               std::isdigit(static_cast<unsigned char>(text[digits]))) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        // A leading zero is refused because some parsers read 010 as octal 8; a lone 0 passes.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0'))
            return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(digits);
    }
    if (!text.empty())
        return std::nullopt;
    return address;
}

std::string DottedQuad(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

void AddOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

}  // namespace

std::optional<PrivateBlock> PrivateBlockOf(std::string_view address) {
    const std::optional<uint32_t> value = ParseDottedQuad(address);
    if (!value)
        return std::nullopt;
    for (const PrivateBlock& block : kPrivateBlocks) {
        if ((*value & block.mask) == block.base)
            return block;
    }
    return std::nullopt;
}

std::string ConstraintText(const PrivateBlock& block) {
    return DottedQuad(block.base) + "/" + DottedQuad(block.mask);
}

std::string LocalNetworkName(std::string_view hostName) {
    // Only the part before the first dot counts, so Desk-PC.example gives desk-pc.local; without a
    // dot substr takes the whole name.
    std::string label(hostName.substr(0, hostName.find('.')));
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lower-casing has to come first, as only a to z pass here. An underscore or a non-ASCII byte
    // makes the result empty.
    const bool plain = !label.empty() && label.size() <= kLongestLabel && label.front() != '-' &&
                       label.back() != '-' &&
                       std::all_of(label.begin(), label.end(), [](unsigned char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                       });
    if (!plain || label == "localhost")
        return {};
    return label + ".local";
}

CertificateNames NamesWithinReach(const std::vector<std::string>& addresses,
                                  const std::string& localName,
                                  const std::vector<std::string>& printed) {
    CertificateNames result;
    for (const std::string& address : addresses) {
        if (PrivateBlockOf(address))
            AddOnce(result.names, address);
    }
    if (!localName.empty())
        AddOnce(result.names, localName);
    for (const std::string& name : printed) {
        if (name.empty())
            continue;
        // A private address the machine does not hold itself is no more its own than a public one.
        const bool within =
            std::find(result.names.begin(), result.names.end(), name) != result.names.end();
        if (!within)
            AddOnce(result.leftOut, name);
    }
    return result;
}

}  // namespace bowpad::phone
