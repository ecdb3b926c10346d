// The few file operations of the certificate store, one implementation per OS
// (private_files_posix.cpp, private_files_win32.cpp); joining and reading are the tools' own
// (files.h). Paths are UTF-8.
//
// "Private" means readable by the user alone: mode 0700 or 0600 on POSIX, an access list that
// names only the user (protected from inheritance) on Windows.
#pragma once

#include <string>

namespace bowpad::phone {

// Linux: $XDG_CONFIG_HOME/bowpad, else ~/.config/bowpad. Windows: %APPDATA%\bowpad. Empty when
// it cannot be told.
std::string DefaultConfigDirectory();

}  // namespace bowpad::phone

namespace bowpad::phone::files {

bool IsAbsolute(const std::string& path);
// What tells DefaultConfigDirectory where the folder is, for the error when it cannot.
const char* ConfigFolderHint();

// Creates folder and its missing parents, the folder itself private. An existing folder that
// others may enter is made private; note then says so. False with a reason on failure.
bool MakePrivateFolder(const std::string& folder, std::string& note, std::string& error);

// Whether folder, if it is there, and everything in it are this user's own (the effective
// user's; on Windows owned by the user, the administrators or the system) and none of it a link
// (a reparse point on Windows): a folder of someone else's, or a file planted in it, could hand
// the host a code or an authority not its own. False with an error that names what is not.
bool CheckOwnFolder(const std::string& folder, std::string& error);

bool Exists(const std::string& path);

// Writes bytes beside path (under a name of this process's own, so that two hosts sharing the
// folder do not write into one file) and renames them over it, so that no half-written file is
// ever read. A private file is private from its creation on.
bool WriteReplacing(const std::string& path, const std::string& bytes, bool isPrivate,
                    std::string& error);
// The same for a file that is not there yet: when another process made it meanwhile, theirs is
// kept and existed says so.
bool WriteNew(const std::string& path, const std::string& bytes, bool isPrivate, bool& existed,
              std::string& error);

// Whether someone other than the user may read path; false for a file that is not there.
bool OthersCanRead(const std::string& path);

}  // namespace bowpad::phone::files
