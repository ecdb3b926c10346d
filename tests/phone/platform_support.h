// What the phone tests ask of the OS (platform_support_posix.cpp, platform_support_win32.cpp,
// which also hold each OS's test of where the configuration folder is): who may open a file or
// folder, and a QR code read back from a picture.
#pragma once

#include <string>

namespace phone_testing {

// Mode 0700 or 0600; on Windows an access list that names the user alone and inherits nothing.
bool OnlyUserCanAccess(const std::string& path);
// Lets every user read (and enter) it: mode 0755 or 0644; on Windows an access list that grants
// Everyone read access besides the user.
bool OpenToOthers(const std::string& path);
// What OnlyUserCanAccess looked at, for a failure's message.
std::string AccessOf(const std::string& path);

// The text of the QR code in the picture (PBM) at image, as zbarimg (Debian's zbar-tools) reads
// it: on Linux directly, from the Windows build under Wine through Wine's Unix side. False, with
// why, when there is no zbarimg to ask; a zbarimg that fails gives a text that says so.
bool ReadQrCode(const std::string& image, std::string& text, std::string& why);

}  // namespace phone_testing
