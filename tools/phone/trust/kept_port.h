// The page's port, kept beside the pairing code when the host had to take another than its
// default, so that a page paired then finds the host at the same address at the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bowpad::phone {

// The port kept in folder; nothing when none is kept or the file is not a port.
std::optional<uint16_t> KeptPort(const std::string& folder);
// Keeps port in folder (made private like the code's); false with a reason.
bool KeepPort(const std::string& folder, uint16_t port, std::string& error);

}  // namespace bowpad::phone
