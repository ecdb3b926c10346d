/*
 * Keeps one port number as a line of decimal text in a private folder and reads it back. KeepPort
 * replaces the file as a whole, and KeptPort treats a missing or malformed file as no port.
 */
#include "phone/trust/kept_port.h"

#include <cstdlib>

#include "common/files.h"
#include "phone/trust/private_files.h"

namespace bowpad::phone {
namespace {

constexpr const char* kPortFileName = "phone-port";

}  // namespace

std::optional<uint16_t> KeptPort(const std::string& folder) {
    std::string text;
    if (!files::IsAbsolute(folder) ||
        !tools::ReadWholeFile(tools::JoinPath(folder, kPortFileName), text))
        return std::nullopt;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // The number must end its line: "8443\n" passes, while "8443x", "0" and "70000" do not. A
    // number too large for long is clamped by strtol and fails the range check.
    if (end == text.c_str() || (*end != '\n' && *end != '\0') || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

bool KeepPort(const std::string& folder, uint16_t port, std::string& error) {
    std::string note;
    if (!files::IsAbsolute(folder)) {
        error = std::string("no configuration folder (") + files::ConfigFolderHint() + ")";
        return false;
    }
    return files::MakePrivateFolder(folder, note, error) &&
           files::WriteReplacing(tools::JoinPath(folder, kPortFileName),
                                 std::to_string(port) + "\n", true, error);
}

}  // namespace bowpad::phone
