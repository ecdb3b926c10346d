// The pairing code: what a phone must show to be served. It travels in the page's address
// ("/?code=...") and in the WebSocket's, and is never printed in a refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bowpad::phone {

// Characters that cannot be mistaken for one another when typed from the screen.
constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kCodeLength = 8;  // 40 random bits

// A fresh random code; empty if the system has no randomness to give.
std::string NewPairingCode();

// Whether text is a code as NewPairingCode makes them.
bool IsPairingCode(std::string_view text);

struct KeptCode {
    std::string code;
    bool made = false;               // new: pages opened with an earlier code are turned away
    std::vector<std::string> notes;  // what was repaired, for the user to read
};

// The code kept in folder (created private, as the certificate's), so that a phone paired once
// is served again after a restart. A new one is made, and kept, on first use, with renew, and
// when the kept one is unreadable or others could read it. False with a reason when there is no
// randomness or folder cannot hold the code.
bool KeepPairingCode(const std::string& folder, bool renew, KeptCode& kept, std::string& error);

// The long token of a page that paired: 32 random bytes as 64 hex digits, given to the page in
// a cookie and kept by the host only as a hash. Empty if the system has no randomness to give.
std::string NewPairingToken();
// The form a token is kept in: its SHA-256, in hex.
std::string TokenHash(std::string_view token);

// The hashes of the tokens of pages paired with the kept code, kept in folder beside it, the
// newest last and at most kKeptTokens. Renewing the code forgets them (KeepPairingCode).
constexpr size_t kKeptTokens = 16;
class PairedTokens {
  public:
    // Reads them from folder; an unreadable file is none. Empty folder: kept in memory only.
    void Load(const std::string& folder);
    bool Holds(std::string_view token) const;
    // Keeps the token's hash (the oldest goes past kKeptTokens); false with a reason when the
    // file cannot be written, the token then valid until the host stops.
    bool Add(std::string_view token, std::string& error);
    // Forgets them all, in the file too.
    bool Forget(std::string& error);
    size_t Size() const { return hashes_.size(); }

  private:
    bool Save(std::string& error) const;

    std::string folder_;
    std::vector<std::string> hashes_;
};

// The value of a cookie in a Cookie header ("a=1; b=2"); empty if absent.
std::string_view CookieValue(std::string_view header, std::string_view name);

// Compares in time that does not depend on where the texts differ.
// The offered code is taken as a person types it: in either case, with spaces or hyphens
// between its groups (NormalCode).
bool CodeMatches(std::string_view offered, std::string_view code);
std::string NormalCode(std::string_view offered);
// The code in groups of four, to read aloud and type ("ABCD EFGH").
std::string SpokenCode(std::string_view code);

// The path of a request target, without its query.
std::string_view TargetPath(std::string_view target);
// The value of one query parameter of a request target, undecoded; empty if absent.
std::string_view QueryValue(std::string_view target, std::string_view name);

}  // namespace bowpad::phone
