// The host's own TLS certificate: self-signed, made on first use and kept in the user's
// configuration folder, never beside the sources.
#pragma once

#include <string>
#include <vector>

namespace bowpad::phone {

// Linux: $XDG_CONFIG_HOME/bowpad, else ~/.config/bowpad. Windows: %APPDATA%\bowpad. Empty when
// it cannot be told.
std::string DefaultConfigDirectory();

struct CertificateFiles {
    std::string certificate;         // PEM
    std::string key;                 // PEM, readable by the user alone
    bool created = false;            // made by this call
    std::vector<std::string> notes;  // what this call repaired, for the user to read
};

// Makes sure folder holds a certificate and key that belong together and stay valid for at least
// a day, creating the folder and replacing them when not. The folder is made private to the user
// (mode 0700; on Windows an access list that names the user alone), also when it was there
// already; a key that others could read is replaced, since it may have been copied. names are
// the subject's alternative names ("localhost", "192.168.1.20") for a new certificate. Paths are
// UTF-8. False with a reason on failure.
bool EnsureCertificate(const std::string& folder, const std::vector<std::string>& names,
                       CertificateFiles& files, std::string& error);

// Whether nobody but the user (and the system's administrators) can read the key file.
bool KeyIsPrivate(const std::string& key);

}  // namespace bowpad::phone
