// Who may open a file or folder, as the OS keeps it (file_access_posix.cpp, file_access_win32.cpp,
// which also hold each OS's test of where the configuration folder is).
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

}  // namespace phone_testing
