// The page's certificate and the small certificate authority of this machine's own that issues
// it, both kept in the user's private configuration folder, never beside the sources.
//
// The authority (ECDSA P-256; CA:TRUE with pathlen:0; keyCertSign alone) carries critical name
// constraints that permit only what this machine is reached by: the private IPv4 ranges it has
// addresses in and its .local name. A phone that trusts it once trusts every page certificate it
// issues later, and nothing else. Its key never leaves the folder.
#pragma once

#include <string>
#include <vector>

namespace bowpad::phone {

// What the page's certificate is to name.
struct Reach {
    std::vector<std::string> addresses;  // this machine's IPv4 addresses, dotted
    std::string localName;               // its .local name; empty if it has none
    std::vector<std::string> printed;    // other names the page's address may carry
};

struct LocalTrust {
    std::string authorityFile;         // the authority's certificate alone, to copy to a phone
    std::string authorityName;         // its common name, which phones list it by
    std::string authorityPem;          // the authority's certificate
    std::string certificateFile;       // the page's certificate
    std::string keyFile;               // its key, readable by the user alone
    std::string certificatePem;        // what the server uses: read or made by this call, so that
    std::string keyPem;                // another host replacing the files cannot mismatch them
    std::vector<std::string> names;    // what the page's certificate names
    std::vector<std::string> leftOut;  // printed names it cannot name: phones will warn there
    bool authorityMade = false;        // a new authority: phones must trust it (again)
    bool certificateIssued = false;    // a new page certificate
    std::vector<std::string> notes;    // what this call repaired, for the user to read
};

// Makes sure folder holds an authority whose constraints cover reach and a page certificate it
// issued for exactly reach's names that lasts another month, making or replacing what does not
// fit. The folder is made private to the user (mode 0700; on Windows an access list that names
// the user alone), also when it was there already; a key that others could read is replaced,
// since it may have been copied. An authority is kept as long as it covers the names (so a new
// address in the same private range keeps it) and has a year left. Files that an earlier version
// left (a self-signed page certificate) are replaced. Paths are UTF-8. False with a reason on
// failure.
bool EnsureLocalTrust(const std::string& folder, const Reach& reach, LocalTrust& trust,
                      std::string& error);

// Whether nobody but the user (and the system's administrators) can read the key file.
bool KeyIsPrivate(const std::string& key);

}  // namespace bowpad::phone
