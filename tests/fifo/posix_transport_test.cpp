// The Linux transport's own guarantees: the socket folder only this user can enter, peers of
// other users refused, and raw packets from a peer that does not play by the rules.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "common/wide_text.h"
#include "fifo/fifo_library.h"
#include "fifo_core.h"

namespace {

using bowpad::fifo::kStatusConnected;
using bowpad::fifo::kStatusWaiting;
using fifotest::Endpoint;
using fifotest::FifoLibrary;
using Role = fifotest::Endpoint::Role;
using bowpad::tools::Narrow;

// The unprivileged user of Debian ("nobody").
constexpr uid_t kOtherUser = 65534;

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

int ConnectRaw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class PosixTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded());
        ASSERT_FALSE(runtime.Path().empty());
    }
    std::string SocketPath() const { return runtime.SocketDirectory() + "/" + Narrow(name); }

    fifotest::RuntimeDirectory runtime;
    FifoLibrary library;
    std::wstring name = fifotest::UniqueChannelName();
};

TEST_F(PosixTransportTest, TheSocketLivesInAFolderOnlyThisUserEntersAndGoesAtStop) {
    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    struct stat folder;
    ASSERT_EQ(lstat(runtime.SocketDirectory().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, geteuid());
    struct stat socketFile;
    ASSERT_EQ(lstat(SocketPath().c_str(), &socketFile), 0);
    EXPECT_TRUE(S_ISSOCK(socketFile.st_mode));
    server.Stop();
    EXPECT_NE(lstat(SocketPath().c_str(), &socketFile), 0);
}

TEST_F(PosixTransportTest, WithoutARuntimeFolderTheSocketGoesToTmp) {
    unsetenv("XDG_RUNTIME_DIR");  // the fixture's RuntimeDirectory puts it back
    const std::string path = "/tmp/bowpad-" + std::to_string(geteuid()) + "/" + Narrow(name);
    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    struct stat socketFile;
    EXPECT_EQ(lstat(path.c_str(), &socketFile), 0);
    Endpoint client(library, Role::Client, name);
    EXPECT_TRUE(client.Open());
    client.Stop();
    server.Stop();
    EXPECT_NE(lstat(path.c_str(), &socketFile), 0);
}

TEST_F(PosixTransportTest, ASocketFileLeftByAServerThatEndedIsReplaced) {
    {
        Endpoint first(library, Role::Server, name);  // makes the folder
        ASSERT_TRUE(first.Open());
    }
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address = AddressOf(SocketPath());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);  // the file stays, nobody listens

    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    Endpoint client(library, Role::Client, name);
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(server.NextStatus(), kStatusConnected);
}

TEST_F(PosixTransportTest, ANameTooLongForASocketAddressIsRefused) {
    // Within the length any name may have, but not within sun_path with the folder before it.
    // The folder, '/' and the name must leave room for the terminator in 108 bytes.
    std::wstring longName(107 - runtime.SocketDirectory().size(), L'n');
    std::string said = fifotest::StandardErrorOf(
        [&] { EXPECT_FALSE(Endpoint(library, Role::Server, longName).Open()); });
    EXPECT_NE(said.find("is longer than 107 bytes\n"), std::string::npos) << said;
    Endpoint shorter(library, Role::Server, longName.substr(1));
    EXPECT_TRUE(shorter.Open());
}

TEST_F(PosixTransportTest, WithStandardInputClosedNothingOfTheLibraryLandsOnIt) {
    // A host may run so; a socket on a standard stream would take what is written there.
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    close(0);
    bool inputTaken = false;
    {
        Endpoint server(library, Role::Server, name);
        Endpoint client(library, Role::Client, name);
        EXPECT_TRUE(server.Open());
        EXPECT_TRUE(client.Open());
        EXPECT_EQ(server.NextStatus(), kStatusConnected);
        inputTaken = fcntl(0, F_GETFD) != -1;
    }
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_FALSE(inputTaken);
}

TEST_F(PosixTransportTest, UntrustedPacketsAreDroppedOrMendedAndThePeerStays) {
    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    int peer = ConnectRaw(SocketPath());
    ASSERT_GE(peer, 0);
    ASSERT_EQ(server.NextStatus(), kStatusConnected);

    auto sendRaw = [&](const std::string& bytes) {
        return send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    };
    ASSERT_TRUE(sendRaw(""));                              // empty: dropped
    ASSERT_TRUE(sendRaw(std::string(6000, 'a')));          // longer than any packet: dropped
    ASSERT_TRUE(sendRaw(std::string(1020, 'a')));          // one character too many: dropped
    ASSERT_TRUE(sendRaw(std::string("Scene\0Lift", 10)));  // a zero inside: dropped
    ASSERT_TRUE(
        sendRaw("Scene:\xff"
                "Lift"));  // invalid UTF-8: mended
    ASSERT_TRUE(sendRaw("Scene:Lift"));

    EXPECT_EQ(server.Next(), L"Scene:\uFFFDLift");
    EXPECT_EQ(server.Next(), L"Scene:Lift");
    EXPECT_EQ(server.Next(200), std::nullopt);
    EXPECT_EQ(server.Status(), kStatusConnected);
    EXPECT_TRUE(server.Write(L"RequestScene"));
    char reply[64];
    ssize_t size = recv(peer, reply, sizeof reply, 0);
    EXPECT_EQ(std::string(reply, size > 0 ? static_cast<size_t>(size) : 0), "RequestScene");
    close(peer);
}

// The socket folder is checked before it is used.
struct FolderCase {
    const char* label;
    void (*spoil)(const std::string& folder);
    const char* said;  // what the library says after the folder's path
};
void PrintTo(const FolderCase& value, std::ostream* out) {
    *out << value.label;
}

class RefusedFolderTest : public PosixTransportTest,
                          public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RefusedFolderTest, StartsNeitherEnd) {
    const std::string folder = runtime.SocketDirectory();
    GetParam().spoil(folder);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Once for each start, with the reason.
    const std::string line = "FifoInt: cannot open the channel \"" + Narrow(name) +
                             "\": the socket folder " + folder + GetParam().said + "\n";
    EXPECT_EQ(fifotest::StandardErrorOf(
                  [&] { EXPECT_FALSE(Endpoint(library, Role::Server, name).Open()); }),
              line);
    EXPECT_EQ(fifotest::StandardErrorOf(
                  [&] { EXPECT_FALSE(Endpoint(library, Role::Client, name, 100).Open()); }),
              line);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedFolderTest,
    ::testing::Values(FolderCase{"OpenToOthers",
                                 [](const std::string& folder) {
                                     ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                                     ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
                                 },
                                 " has mode 0755, not 0700"},
                      FolderCase{"ASymbolicLink",
                                 [](const std::string& folder) {
                                     ASSERT_EQ(mkdir((folder + "-real").c_str(), 0700), 0);
                                     ASSERT_EQ(symlink((folder + "-real").c_str(), folder.c_str()),
                                               0);
                                 },
                                 " is a symbolic link"},
                      FolderCase{"NotAFolder",
                                 [](const std::string& folder) {
                                     FILE* file = fopen(folder.c_str(), "w");
                                     ASSERT_NE(file, nullptr);
                                     fclose(file);
                                 },
                                 " is not a folder"},
                      FolderCase{"OwnedByAnotherUser",
                                 [](const std::string& folder) {
                                     if (geteuid() != 0)
                                         GTEST_SKIP() << "needs root to give a folder away";
                                     ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
                                     ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
                                 },
                                 " belongs to another user (uid 65534, not 0)"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

// What the child of the test below reports in its exit status.
enum PeerOutcome { kHungUpOn = 0, kNoSwitch = 10, kNoReach = 11, kServed = 12 };

// Runs as another user: connects, sends a message and waits to be hung up on.
[[noreturn]] void RunForeignPeer(const std::string& path) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        _exit(kNoSwitch);
    int fd = ConnectRaw(path);
    if (fd < 0)
        _exit(kNoReach);
    send(fd, "Scene:Lift", 10, MSG_NOSIGNAL);
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    ssize_t got = recv(fd, &byte, 1, 0);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? kHungUpOn : kServed);
}

TEST_F(PosixTransportTest, APeerOfAnotherUserIsRefusedEvenWhenItReachesTheSocket) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    // As a careless system might leave them: the folders and the socket open to everyone, so
    // that only the peer check stands between the other user and the channel.
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(runtime.SocketDirectory().c_str(), 0711), 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0777), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunForeignPeer(SocketPath());
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the other user's peer was neither served nor hung up on";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kHungUpOn) << "kNoSwitch 10, kNoReach 11, kServed 12";
    EXPECT_EQ(server.NextStatus(200), std::nullopt);
    EXPECT_EQ(server.Status(), kStatusWaiting);
    EXPECT_EQ(server.Next(200), std::nullopt);

    // The same user is still served, once the folder is private again.
    ASSERT_EQ(chmod(runtime.SocketDirectory().c_str(), 0700), 0);
    Endpoint client(library, Role::Client, name);
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(server.NextStatus(), kStatusConnected);
}

}  // namespace
