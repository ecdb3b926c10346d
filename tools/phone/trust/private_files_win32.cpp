/*
 * Keeps files and folders private on Windows by means of access lists written as SDDL text.
 * UserSid feeds PrivateDescriptor, whose result WriteBeside and MakePrivateFolder hand over at
 * creation, and which MakePrivate puts on an existing folder once ExposedToOthers has found
 * another reader. CheckOwnFolder inspects owners and links and changes nothing. Both write
 * functions fill a temporary file first and then move it to its name, with or without leave to
 * replace what is there. Paths come in as UTF-8 and are widened for the system calls.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <memory>

#include "common/wide_text.h"
#include "phone/trust/private_files.h"

namespace bowpad::phone {
namespace {

using tools::Narrow;
using tools::Widen;

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and stores its address in
    // text, hence the cast; LocalFree is the matching release and accepts the null left by a
    // failure.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // System messages tend to end in a full stop and a line break, which would break up the
    // sentence they are put into: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'.' || message.back() == L' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Narrow(message);
}

// The security calls here return memory that must go back through LocalFree, so unique_ptr needs
// this in place of delete.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// The user that runs this process, as a SID string ("S-1-5-21-…"); empty if it cannot be told.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // The first call is expected to fail and only reports in size how many bytes the user record
    // needs, its SID included. The second fills a buffer of that size; if it fails too, text stays
    // empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size > 0 ? size : 1]);
    std::wstring text;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// An access list that grants the user everything and nobody else anything, protected from the
// folder's inherited entries; a folder's entry is inherited by what is made in it.
SecurityDescriptor PrivateDescriptor(bool folder) {
    const std::wstring sid = UserSid();
    if (sid.empty())
        return nullptr;
    // A folder gets D:P(A;OICI;FA;;;SID) and a file D:P(A;;FA;;;SID), with the user's own SID at
    // the end. P blocks inherited entries, OICI hands the entry on to files and subfolders, and FA
    // is full access.
    const std::wstring sddl =
        std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return nullptr;
    }
    return SecurityDescriptor(descriptor);
}

// The descriptor as it is, on a handle of its own: the advapi calls merge in the parent's
// inherited entries under Wine whatever the protection asks, and a handle opened with backup
// semantics serves files and folders alike.
bool MakePrivate(const std::wstring& path, bool folder) {
    SecurityDescriptor descriptor = PrivateDescriptor(folder);
    if (!descriptor)
        return false;
    HANDLE object = CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (object == INVALID_HANDLE_VALUE)
        return false;
    const bool set = SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, descriptor.get());
    // CloseHandle may change the last error, so the reason is saved and put back for
    // MakePrivateFolder, which builds its message from GetLastError.
    const DWORD code = GetLastError();
    CloseHandle(object);
    SetLastError(code);
    return set;
}

// Whether an entry of the object's access list lets anyone but the user, the system or the
// administrators (who can take any file anyway) read it. No access list at all lets everyone.
bool ExposedToOthers(const std::wstring& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &raw) != ERROR_SUCCESS) {
        return false;  // not there, or not ours to ask about
    }
    // acl points into this block, so the holder has to live until the loop over the entries is
    // done.
    SecurityDescriptor descriptor(raw);
    if (acl == nullptr)
        return true;
    const std::wstring userText = UserSid();
    PSID user = nullptr;
    // Without the user's SID no entry can be recognised as theirs, so the answer is that the
    // object is exposed.
    if (userText.empty() || !ConvertStringSidToSidW(userText.c_str(), &user))
        return true;
    std::unique_ptr<void, LocalFreer> userHolder(user);
    constexpr DWORD kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
    // One reading entry for anyone else settles it. Deny entries are passed over and not weighed
    // against an allow, so an object that both allows and denies a group still counts as exposed.
    // Inherit-only entries apply to what is made inside a folder, not to the folder itself.
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The SID is stored inline, beginning at SidStart and running on past the declared end of
        // the struct, so the address of that field is the SID.
        PSID sid = &entry->SidStart;
        if ((entry->Mask & kReading) == 0 || EqualSid(sid, user) ||
            IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            continue;
        }
        return true;
    }
    return false;
}

}  // namespace

std::string DefaultConfigDirectory() {
    // %APPDATA% as the environment has it (it may be redirected), else the shell's own.
    wchar_t buffer[MAX_PATH + 1];
    // On success the length leaves out the terminator. For a value that does not fit, the call
    // returns the size it needs, which is above MAX_PATH, so the shell is asked instead, as it is
    // when the variable is unset and the length 0.
    DWORD length = GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH)
        return Narrow(std::wstring(buffer, length)) + "\\bowpad";
    wchar_t* known = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK)
        folder = Narrow(known) + "\\bowpad";
    // The string has to be freed whether or not the call succeeded; null is accepted.
    CoTaskMemFree(known);
    return folder;
}

namespace files {

bool IsAbsolute(const std::string& path) {
    // "C:\data" passes. "C:data" depends on that drive's current folder and "\data" on the current
    // drive, so neither does.
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    return drive || share;
}

const char* ConfigFolderHint() {
    return "set APPDATA";
}

bool MakePrivateFolder(const std::string& folder, std::string& note, std::string& error) {
    const std::wstring wide = Widen(folder);
    // Parents as they come; past the drive ("C:\") or the share ("\\server\share\").
    size_t start = wide.rfind(L'\\', 0) == 0 ? wide.find(L'\\', wide.find(L'\\', 2) + 1) : 3;
    // For C:\Users\a\bowpad the search starts at index 3 and makes C:\Users, then C:\Users\a. The
    // last part has no slash after it and is left to the call below, which carries the private
    // descriptor; the parents take inherited access.
    for (size_t slash = wide.find_first_of(L"\\/", start); slash != std::wstring::npos;
         slash = wide.find_first_of(L"\\/", slash + 1)) {
        const std::wstring part = wide.substr(0, slash);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cannot make " + Narrow(part) + ": " + SystemMessage(GetLastError());
            return false;
        }
    }
    SecurityDescriptor descriptor = PrivateDescriptor(true);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (CreateDirectoryW(wide.c_str(), descriptor ? &attributes : nullptr))
        return true;
    // Saved before GetFileAttributesW can replace it. ERROR_ALREADY_EXISTS comes for a file of
    // that name as well as for a folder, so the attributes decide which it is.
    DWORD code = GetLastError();
    DWORD type = GetFileAttributesW(wide.c_str());
    if (code != ERROR_ALREADY_EXISTS || type == INVALID_FILE_ATTRIBUTES ||
        (type & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = "cannot make " + folder + ": " +
                (code == ERROR_ALREADY_EXISTS ? std::string("not a folder") : SystemMessage(code));
        return false;
    }
    // Only a folder that was there before gets this far. Its access list is rewritten only when
    // someone else can read it; otherwise the list and note stay as they are.
    if (ExposedToOthers(wide)) {
        if (!MakePrivate(wide, true)) {
            error = "others can open " + folder +
                    " and its access cannot be limited to you: " + SystemMessage(GetLastError());
            return false;
        }
        note = "made " + folder + " private (others could open it; now only you can)";
    }
    return true;
}

namespace {

// Owned by the user, the administrators or the system, and no reparse point (a link); else false
// with why, naming path.
bool OwnAndNoLink(const std::wstring& path, DWORD attributes, std::string& error) {
    // The attributes come from the caller, who has them from GetFileAttributesW or the folder
    // search; both describe a link itself and not its target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = Narrow(path) + " is a link; the host follows none in its folder: remove it";
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS) {
        return true;  // no owner to be told: the access list is what keeps it
    }
    // owner points into this block and is valid only while the holder lives.
    SecurityDescriptor descriptor(raw);
    const std::wstring userText = UserSid();
    PSID user = nullptr;
    if (userText.empty() || !ConvertStringSidToSidW(userText.c_str(), &user))
        return true;
    std::unique_ptr<void, LocalFreer> userHolder(user);
    // What an elevated administrator creates may belong to the Administrators group and not to the
    // person, so that owner has to pass for the host's own files.
    if (owner == nullptr || EqualSid(owner, user) || IsWellKnownSid(owner, WinLocalSystemSid) ||
        IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        return true;
    }
    error = Narrow(path) +
            " belongs to another user, not to the one running the host: remove it, or give it "
            "to that user";
    return false;
}

}  // namespace

bool CheckOwnFolder(const std::string& folder, std::string& error) {
    const std::wstring wide = Widen(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;  // made by the host, its own
    if (!OwnAndNoLink(wide, attributes, error))
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = folder + " is not a folder";
        return false;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return true;
    bool own = true;
    // In a do loop continue goes to the condition, so passing over "." and ".." still fetches the
    // next entry. Both ways out of the loop reach FindClose.
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (!OwnAndNoLink(wide + L"\\" + name, found.dwFileAttributes, error)) {
            own = false;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return own;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Writes bytes to a new file beside path, named for this process and call; its name in
// temporary.
bool WriteBeside(const std::string& path, const std::string& bytes, bool isPrivate,
                 std::wstring& temporary, std::string& error) {
    static std::atomic<unsigned> calls{0};
    temporary = Widen(path) + L".new-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++calls);
    // Process ids are reused, so a file left by an earlier process may bear this name, and
    // CREATE_NEW below would fail on it.
    DeleteFileW(temporary.c_str());
    SecurityDescriptor descriptor = isPrivate ? PrivateDescriptor(false) : nullptr;
    if (isPrivate && !descriptor) {
        error = "cannot write " + path + ": no access list for the user alone";
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // A public file passes null and takes the entries inherited from its folder. Share mode 0
    // keeps others from opening the file until the handle is closed.
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, isPrivate ? &attributes : nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + Narrow(temporary) + ": " + SystemMessage(GetLastError());
        return false;
    }
    DWORD written = 0;
    // A step runs only if the one before it succeeded, so a short write skips the flush and counts
    // as a failure. The flush sends the bytes to disk before the caller moves the file to its
    // final name.
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(file);
    DWORD code = GetLastError();
    // CloseHandle stands first so that it runs even when ok is already false. The file was opened
    // without sharing, so DeleteFileW below could not remove it while the handle was open.
    ok = CloseHandle(file) && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + SystemMessage(code);
        DeleteFileW(temporary.c_str());
    }
    return ok;
}

}  // namespace

bool WriteReplacing(const std::string& path, const std::string& bytes, bool isPrivate,
                    std::string& error) {
    std::wstring temporary;
    if (!WriteBeside(path, bytes, isPrivate, temporary, error))
        return false;
    // The move stays within one folder, and write-through makes the call wait until it is done on
    // disk. It can fail while another program holds the target open without delete sharing; the
    // temporary file is then removed.
    if (!MoveFileExW(temporary.c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot write " + path + ": " + SystemMessage(GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteNew(const std::string& path, const std::string& bytes, bool isPrivate, bool& existed,
              std::string& error) {
    std::wstring temporary;
    existed = false;
    if (!WriteBeside(path, bytes, isPrivate, temporary, error))
        return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a file is there already.
    if (MoveFileExW(temporary.c_str(), Widen(path).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    // DeleteFileW may replace the last error, so it is read first. A name already taken is a
    // success with existed set: path then holds someone else's bytes, and the caller must read
    // those in place of its own.
    const DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    existed = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    if (!existed)
        error = "cannot write " + path + ": " + SystemMessage(code);
    return existed;
}

bool OthersCanRead(const std::string& path) {
    const std::wstring wide = Widen(path);
    return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES && ExposedToOthers(wide);
}

}  // namespace files
}  // namespace bowpad::phone
