#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "common/wide_text.h"
#include "phone/trust/private_files.h"
#include "platform_support.h"

namespace phone_testing {
namespace {

using bowpad::tools::Narrow;

// The object's access list in SDDL ("D:P(A;;FA;;;S-1-5-21-…)"), and whether it is protected.
std::string Sddl(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(bowpad::tools::Widen(path).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return "";
    }
    wchar_t* text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = Narrow(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

std::string UserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD size = sizeof buffer;
    std::string sid;
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        sid = Narrow(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

bool SetAccess(const std::string& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    // A handle with backup semantics serves folders too (Wine ignores a folder's name).
    HANDLE object = CreateFileW(bowpad::tools::Widen(path).c_str(), READ_CONTROL | WRITE_DAC,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool ok = object != INVALID_HANDLE_VALUE &&
              SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, descriptor);
    if (object != INVALID_HANDLE_VALUE)
        CloseHandle(object);
    LocalFree(descriptor);
    return ok;
}

}  // namespace

bool OnlyUserCanAccess(const std::string& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(bowpad::tools::Widen(path).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    PSID user = nullptr;
    ConvertStringSidToSidW(bowpad::tools::Widen(UserSid()).c_str(), &user);
    // Entries that allow, for the user and for the system alone (Wine adds the system's to
    // what it reads back); the user's among them.
    bool userFound = false, othersFound = acl == nullptr || user == nullptr;
    for (DWORD i = 0; acl != nullptr && user != nullptr && i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        GetAce(acl, i, reinterpret_cast<void**>(&header));
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        if (EqualSid(sid, user))
            userFound = true;
        else if (!IsWellKnownSid(sid, WinLocalSystemSid))
            othersFound = true;
    }
    LocalFree(user);
    LocalFree(descriptor);
    return userFound && !othersFound;
}

bool OpenToOthers(const std::string& path) {
    const std::wstring user = bowpad::tools::Widen(UserSid());
    return SetAccess(path, L"D:P(A;;FA;;;" + user + L")(A;;FR;;;WD)");
}

std::string AccessOf(const std::string& path) {
    return "access list " + Sddl(path) + ", user " + UserSid();
}

bool ReadQrCode(const std::string& image, std::string& text, std::string& why) {
    // Wine starts a Unix program that CreateProcess is given, but neither hands it the pipes nor
    // tracks its end: a Unix shell runs zbarimg into a file and renames it when done, and that
    // file is awaited. Unix paths throughout, from Wine's own conversion.
    using UnixName = char* (*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const wchar_t* shell = L"Z:\\bin\\sh";
    if (unixName == nullptr ||
        GetFileAttributesW(L"Z:\\usr\\bin\\zbarimg") == INVALID_FILE_ATTRIBUTES) {
        why = "zbarimg is there only under Wine, from Debian's zbar-tools";
        return false;
    }
    auto toUnix = [&](const std::string& path) {
        char* name = unixName(bowpad::tools::Widen(path).c_str());
        std::string unix = name != nullptr ? name : "";
        HeapFree(GetProcessHeap(), 0, name);
        return unix;
    };
    const std::string result = image + ".txt";
    const std::string script = "zbarimg --quiet --raw '" + toUnix(image) + "' > '" +
                               toUnix(result) + ".part' 2>/dev/null; mv '" + toUnix(result) +
                               ".part' '" + toUnix(result) + "'";
    std::wstring commandLine = L"sh -c \"" + bowpad::tools::Widen(script) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        text = "(zbarimg could not be started: " + std::to_string(GetLastError()) + ")";
        return true;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // A generous bound: zbarimg takes a fraction of a second.
    constexpr int kPolls = 1200, kPollMs = 50;
    for (int i = 0; i < kPolls && GetFileAttributesW(bowpad::tools::Widen(result).c_str()) ==
                                      INVALID_FILE_ATTRIBUTES;
         ++i) {
        Sleep(kPollMs);
    }
    HANDLE file = CreateFileW(bowpad::tools::Widen(result).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        text = "(no answer from zbarimg within a minute)";
        return true;
    }
    text.clear();
    char buffer[512];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        text.append(buffer, count);
    CloseHandle(file);
    return true;
}

namespace {

TEST(ConfigDirectoryTest, IsBowpadInTheRoamingApplicationData) {
    wchar_t saved[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH + 1);
    SetEnvironmentVariableW(L"APPDATA", L"D:\\x\\Roaming \u5c04\u624b");
    EXPECT_EQ(bowpad::phone::DefaultConfigDirectory(),
              "D:\\x\\Roaming \xe5\xb0\x84\xe6\x89\x8b\\bowpad");
    // Without the variable, the shell's own folder.
    SetEnvironmentVariableW(L"APPDATA", nullptr);
    const std::string shell = bowpad::phone::DefaultConfigDirectory();
    EXPECT_GT(shell.size(), std::string("C:\\bowpad").size()) << shell;
    EXPECT_EQ(shell.substr(shell.size() - 7), "\\bowpad");
    SetEnvironmentVariableW(L"APPDATA", length > 0 && length <= MAX_PATH ? saved : nullptr);
}

}  // namespace
}  // namespace phone_testing
