/*
 * Makes, keeps and checks the two secrets that let a page in: a short pairing code that a person
 * can type, and long random tokens of which only SHA-256 hashes are stored. KeepPairingCode reads
 * the code or makes a new one, and making one first clears the stored tokens. PairedTokens writes
 * to disk only after Load has given it a folder. The parsers for cookies and request targets
 * return views into the caller's text, which must outlive them.
 */
#include "phone/trust/pairing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/files.h"
#include "phone/trust/private_files.h"

namespace bowpad::phone {
namespace {

constexpr const char* kCodeFileName = "pairing-code";
constexpr const char* kTokensFileName = "paired-pages";

std::string Hex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

bool IsHash(std::string_view text) {
    // A SHA-256 hash is 32 bytes, hence 64 digits, and Hex writes them in lower case only.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string NewPairingCode() {
    unsigned char bytes[kCodeLength];
    // An empty result means failure, which KeepPairingCode turns into an error.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    std::string code;
    // The alphabet has 32 characters, so five bits per character keep the choice uniform.
    for (unsigned char byte : bytes)
        code += kCodeAlphabet[byte % kCodeAlphabet.size()];
    return code;
}

bool IsPairingCode(std::string_view text) {
    return text.size() == kCodeLength &&
           text.find_first_not_of(kCodeAlphabet) == std::string_view::npos;
}

bool KeepPairingCode(const std::string& folder, bool renew, KeptCode& kept, std::string& error) {
    kept = KeptCode{};
    std::string note;
    if (!files::IsAbsolute(folder)) {
        error = std::string("no configuration folder to keep the pairing code in (") +
                files::ConfigFolderHint() + ")";
        return false;
    }
    if (!files::MakePrivateFolder(folder, note, error))
        return false;
    if (!note.empty())
        kept.notes.push_back(note);
    const std::string path = tools::JoinPath(folder, kCodeFileName);
    std::string text;
    const bool there = tools::ReadWholeFile(path, text);
    if (there && !renew) {
        // Only the first line counts. Without a newline, find gives npos and substr takes the
        // whole text.
        const std::string_view code = std::string_view(text).substr(0, text.find('\n'));
        const char* why = !IsPairingCode(code)         ? "was unreadable"
                          : files::OthersCanRead(path) ? "could be read by others"
                                                       : nullptr;
        if (why == nullptr) {
            kept.code = std::string(code);
            return true;
        }
        kept.notes.push_back("the pairing code kept in " + path + " " + why + ": made a new one");
    }
    kept.code = NewPairingCode();
    if (kept.code.empty()) {
        error = "no randomness for the pairing code";
        return false;
    }
    kept.made = true;
    // Pages paired with the old code are no longer let in by their tokens either.
    PairedTokens tokens;
    // The tokens go before the new code is written: if they cannot be cleared, the call fails and
    // the old code stays in its file.
    tokens.Load(folder);
    if (tokens.Size() > 0 && !tokens.Forget(error))
        return false;
    if (there)
        return files::WriteReplacing(path, kept.code + "\n", true, error);
    // Two hosts starting at once on one folder agree on the first one's code.
    bool existed = false;
    if (!files::WriteNew(path, kept.code + "\n", true, existed, error))
        return false;
    // Another host created the file after the read above. Calling again without renew takes that
    // host's code, and the reset of kept at the start discards the one made here.
    if (existed)
        return KeepPairingCode(folder, false, kept, error);
    return true;
}

std::string NormalCode(std::string_view offered) {
    std::string code;
    // Up to one character more than a code has is collected, so an overlong offer stays too long
    // and fails in CodeMatches instead of being cut to fit, and a huge one is not copied.
    for (size_t i = 0; i < offered.size() && code.size() <= kCodeLength; ++i) {
        char c = offered[i];
        // A space typed in the address bar arrives as %20 or +.
        if (c == '%' && offered.substr(i, 3) == "%20") {
            // The loop's own step skips the third character: "ab%20cd-ef" becomes "ABCDEF".
            i += 2;
            continue;
        }
        if (c == ' ' || c == '-' || c == '+')
            continue;
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return code;
}

std::string NewPairingToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    std::string token = Hex(bytes, sizeof bytes);
    // Only the local bytes are wiped. The returned text, 64 hex digits, is in the caller's hands.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

std::string TokenHash(std::string_view token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return Hex(digest, size);
}

// An empty folder leaves the list in memory only, since Save then succeeds without writing. A
// missing file gives an empty list, and lines that are not hashes are skipped.
void PairedTokens::Load(const std::string& folder) {
    folder_ = folder;
    hashes_.clear();
    std::string text;
    if (folder_.empty() || !tools::ReadWholeFile(tools::JoinPath(folder_, kTokensFileName), text))
        return;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (IsHash(line) && hashes_.size() < kKeptTokens)
            hashes_.emplace_back(line);
        start = end + 1;
    }
}

bool PairedTokens::Holds(std::string_view token) const {
    if (token.empty())
        return false;
    const std::string hash = TokenHash(token);
    bool found = false;
    // The loop goes on after a match and CRYPTO_memcmp takes the same time whatever the contents,
    // so timing does not tell which hash matched or how nearly. The size test keeps the comparison
    // within both strings.
    for (const std::string& kept : hashes_)
        found |=
            kept.size() == hash.size() && CRYPTO_memcmp(kept.data(), hash.data(), hash.size()) == 0;
    return found;
}

bool PairedTokens::Add(std::string_view token, std::string& error) {
    hashes_.push_back(TokenHash(token));
    // New hashes go to the back, so the front one is the oldest and is dropped first. The change
    // in memory stays even if Save fails.
    if (hashes_.size() > kKeptTokens)
        hashes_.erase(hashes_.begin());
    return Save(error);
}

bool PairedTokens::Forget(std::string& error) {
    hashes_.clear();
    return Save(error);
}

bool PairedTokens::Save(std::string& error) const {
    if (folder_.empty())
        return true;
    std::string text;
    for (const std::string& hash : hashes_)
        text += hash + "\n";
    // The whole list is rewritten each time, so after Forget the file is left empty.
    return files::WriteReplacing(tools::JoinPath(folder_, kTokensFileName), text, true, error);
}

// The first pair with the name wins. For "a=1; b=2" and the name b, the first round cuts off "a=1"
// and the second strips the space and returns "2". Only the first equals sign splits a pair, so a
// value may contain more.
std::string_view CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t semicolon = header.find(';');
        std::string_view pair = header.substr(0, semicolon);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        if (semicolon == std::string_view::npos)
            break;
        header.remove_prefix(semicolon + 1);
    }
    return {};
}

bool CodeMatches(std::string_view offered, std::string_view code) {
    const std::string normal = NormalCode(offered);
    // The length is no secret: every code has kCodeLength characters.
    if (code.empty() || normal.size() != code.size())
        return false;
    return CRYPTO_memcmp(normal.data(), code.data(), code.size()) == 0;
}

// "ABCDEFGH" becomes "ABCD EFGH". NormalCode drops the spaces again, so a code typed as shown
// still matches.
std::string SpokenCode(std::string_view code) {
    std::string spoken;
    for (size_t i = 0; i < code.size(); ++i)
        spoken += std::string(i > 0 && i % 4 == 0 ? " " : "") + code[i];
    return spoken;
}

std::string_view TargetPath(std::string_view target) {
    // Without a question mark, find gives npos and the whole target is the path.
    return target.substr(0, target.find('?'));
}

// The value comes back as it was sent, with no percent-decoding: "/?a=1&b=x%20y" gives "x%20y" for
// b. A name that is absent and one with an empty value both give an empty view.
std::string_view QueryValue(std::string_view target, std::string_view name) {
    size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace bowpad::phone
