#include "phone/trust/pairing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/files.h"
#include "phone/trust/private_files.h"

namespace bowpad::phone {
namespace {

constexpr const char* kCodeFileName = "pairing-code";

}  // namespace

std::string NewPairingCode() {
    unsigned char bytes[kCodeLength];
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
    if (there)
        return files::WriteReplacing(path, kept.code + "\n", true, error);
    // Two hosts starting at once on one folder agree on the first one's code.
    bool existed = false;
    if (!files::WriteNew(path, kept.code + "\n", true, existed, error))
        return false;
    if (existed)
        return KeepPairingCode(folder, false, kept, error);
    return true;
}

std::string NormalCode(std::string_view offered) {
    std::string code;
    for (size_t i = 0; i < offered.size() && code.size() <= kCodeLength; ++i) {
        char c = offered[i];
        // A space typed in the address bar arrives as %20 or +.
        if (c == '%' && offered.substr(i, 3) == "%20") {
            i += 2;
            continue;
        }
        if (c == ' ' || c == '-' || c == '+')
            continue;
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return code;
}

bool CodeMatches(std::string_view offered, std::string_view code) {
    const std::string normal = NormalCode(offered);
    // The length is no secret: every code has kCodeLength characters.
    if (code.empty() || normal.size() != code.size())
        return false;
    return CRYPTO_memcmp(normal.data(), code.data(), code.size()) == 0;
}

std::string SpokenCode(std::string_view code) {
    std::string spoken;
    for (size_t i = 0; i < code.size(); ++i)
        spoken += std::string(i > 0 && i % 4 == 0 ? " " : "") + code[i];
    return spoken;
}

std::string_view TargetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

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
