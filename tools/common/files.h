// The tools' files: paths and texts are UTF-8 throughout, on every platform.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace bowpad::tools {

// Joins a folder and a file name with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

bool FileExists(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string& text);
// Opens a file (not a folder) to be read as it comes; false when it cannot.
bool OpenForReading(const std::string& path, std::ifstream& in);
// Opens a file to be written from its start. On Linux it is this user's alone (mode 0600; the
// log holds the pairing code): a new file is made so, an existing one made so before it is
// emptied, and another user's or one that cannot be made so is refused (null, with errno). A
// device or a pipe (/dev/null, /dev/stdout) is written as it is. A path whose last part is a
// symbolic link is refused (ELOOP), but for a link to one of the process's own descriptors
// (/dev/stdout, /dev/fd/1). Windows files keep the folder's permissions; a link is refused there
// too.
std::FILE* OpenFileForWriting(const std::string& path);

}  // namespace bowpad::tools
