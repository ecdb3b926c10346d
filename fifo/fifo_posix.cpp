// The Linux transport: a SOCK_SEQPACKET Unix socket named after the channel, in a folder that only
// this user can enter. Each channel has one thread that accepts peers and receives their packets.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

#include "fifo_core.h"
#include "platform/posix/descriptor.h"
#include "platform/thread.h"
#include "platform/utf8.h"

namespace bowpad::fifo {
namespace {

constexpr int kListenBacklog = 4;
// Packets taken per wake-up, so that a flooding peer cannot keep FifoStop waiting.
constexpr int kPacketsPerWakeUp = 64;
constexpr long kConnectRetryNs = 10 * 1000 * 1000;

// The channel's send (ChannelBase::Send), below.
bool SendToPeer(ChannelBase& base, const unsigned char* packet, size_t size);

struct Channel : ChannelBase {
    Channel() : ChannelBase(&SendToPeer) {}

    int listenFd = -1;       // server only
    int peerFd = -1;         // the peer; only the channel's thread changes it, under writeLock
    int wakeFd = -1;         // FifoStop signals it to end the thread
    int timeoutMs = 0;       // how long a write may wait for room
    std::string socketPath;  // server only; removed at stop while it is still this socket
    struct stat socketFile {};
    platform::Handle thread = nullptr;
};

// Every descriptor of the library is kept above 2: a socket on descriptor 1 of a host that runs
// with its standard streams closed would take its console lines.
using platform::MoveAboveStandardStreams;

int64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What failed and the system's reason, for the line a failed start writes.
std::string Failed(const std::string& what, int error) {
    return what + ": " + strerror(error);
}

std::string OctalMode(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder may not hold this user's sockets; empty when it may.
std::string FolderProblem(const std::string& directory, const struct stat& info, uid_t uid) {
    if (S_ISLNK(info.st_mode))
        return "the socket folder " + directory + " is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "the socket folder " + directory + " is not a folder";
    if (info.st_uid != uid) {
        return "the socket folder " + directory + " belongs to another user (uid " +
               std::to_string(info.st_uid) + ", not " + std::to_string(uid) + ")";
    }
    if ((info.st_mode & 0777) != 0700) {
        return "the socket folder " + directory + " has mode " + OctalMode(info.st_mode) +
               ", not 0700";
    }
    return {};
}

// $XDG_RUNTIME_DIR/bowpad, else /tmp/bowpad-<uid>: made with mode 0700 when missing, and refused
// unless it is a directory of this user that nobody else can enter. On failure, why says so.
bool SocketDirectory(std::string& directory, std::string& why) {
    const uid_t uid = geteuid();
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        directory = std::string(runtime) + "/bowpad";
    } else {
        directory = "/tmp/bowpad-" + std::to_string(uid);
    }
    if (mkdir(directory.c_str(), 0700) == 0) {
        // The umask may have taken bits away; only this user's three may stay.
        if (chmod(directory.c_str(), 0700) != 0) {
            why = Failed("cannot make the socket folder " + directory + " private", errno);
            return false;
        }
    } else if (errno != EEXIST) {
        why = Failed("cannot create the socket folder " + directory, errno);
        return false;
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0) {
        why = Failed("cannot look at the socket folder " + directory, errno);
        return false;
    }
    why = FolderProblem(directory, info, uid);
    return why.empty();
}

// The socket of a valid channel name.
bool SocketAddress(const wchar_t* name, sockaddr_un& address, std::string& path, std::string& why) {
    std::string directory;
    if (!SocketDirectory(directory, why))
        return false;
    char utf8[kMaxChannelNameChars * 4 + 1];
    platform::WideToUtf8(name, utf8, sizeof utf8);
    path = directory + "/" + utf8;
    if (path.size() >= sizeof address.sun_path) {
        why = "its socket path " + path + " is longer than " +
              std::to_string(sizeof address.sun_path - 1) + " bytes";
        return false;
    }
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

const sockaddr* AsAddress(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

bool IsSameUser(int fd) {
    ucred peer;
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// A socket file that nobody serves any longer (its server ended without removing it).
bool IsStale(const sockaddr_un& address) {
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    bool stale = connect(probe, AsAddress(address), sizeof address) != 0 &&
                 (errno == ECONNREFUSED || errno == ENOENT);
    close(probe);
    return stale;
}

int Listen(const sockaddr_un& address, std::string& why) {
    int fd =
        MoveAboveStandardStreams(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) {
        why = Failed("cannot create a socket", errno);
        return -1;
    }
    int error = bind(fd, AsAddress(address), sizeof address) == 0 ? 0 : errno;
    if (error == EADDRINUSE && IsStale(address)) {
        unlink(address.sun_path);
        error = bind(fd, AsAddress(address), sizeof address) == 0 ? 0 : errno;
    }
    if (error == 0 && listen(fd, kListenBacklog) != 0)
        error = errno;
    if (error != 0) {
        why = error == EADDRINUSE
                  ? "another server serves it already"
                  : Failed(std::string("cannot serve it at ") + address.sun_path, error);
        close(fd);
        return -1;
    }
    return fd;
}

// Connects, trying again until the server is there or timeoutMs has passed. why stays empty
// when no server came in time: the caller says that itself.
int Connect(const sockaddr_un& address, int timeoutMs, std::string& why) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = Failed("cannot create a socket", errno);
            return -1;
        }
        // A full backlog would otherwise block connect without limit.
        int64_t left = deadline - NowMs();
        timeval wait{static_cast<time_t>(left > 0 ? left / 1000 : 0),
                     static_cast<suseconds_t>(left > 0 ? left % 1000 * 1000 : 1000)};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (connect(fd, AsAddress(address), sizeof address) == 0)
            return MoveAboveStandardStreams(fd);
        int error = errno;
        close(fd);
        bool notYet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
        if (!notYet)
            why = Failed(std::string("cannot connect to ") + address.sun_path, error);
        if (!notYet || NowMs() >= deadline)
            return -1;
        timespec pause{0, kConnectRetryNs};
        nanosleep(&pause, nullptr);
    }
}

// Sends one packet whole, waiting up to timeoutMs for room at the peer.
bool SendPacket(int fd, const unsigned char* packet, size_t size, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        ssize_t sent = send(fd, packet, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<size_t>(sent) == size;
        if (errno == EINTR)
            continue;
        int64_t left = deadline - NowMs();
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0)
            return false;
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, static_cast<int>(left));
    }
}

bool HasHungUp(int fd) {
    pollfd state{fd, POLLRDHUP, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Delivers what the peer has sent; false once it has gone.
bool ReceivePackets(Channel& channel) {
    unsigned char packet[kMaxPacketBytes + 1];
    wchar_t message[kReceiveBufferChars];
    for (int taken = 0; taken < kPacketsPerWakeUp && !channel.core.Full(); ++taken) {
        // MSG_TRUNC: the size of a longer packet is its whole size; its rest is discarded.
        ssize_t size = recv(channel.peerFd, packet, sizeof packet, MSG_DONTWAIT | MSG_TRUNC);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // An empty packet reads like the end of the connection; only the end shows as a hang-up.
        if (size == 0) {
            if (HasHungUp(channel.peerFd))
                return false;
            continue;
        }
        if (static_cast<size_t>(size) > kMaxPacketBytes)
            continue;
        if (DecodePacket(packet, static_cast<size_t>(size), message))
            channel.core.Deliver(message);
    }
    return true;
}

void DropPeer(Channel& channel) {
    {
        platform::LockGuard guard(channel.writeLock);
        close(channel.peerFd);
        channel.peerFd = -1;
    }
    channel.core.SetStatus(kStatusPeerGone);
}

// One peer at a time, and of this user only: any other is hung up on at once.
void AcceptPeer(Channel& channel) {
    int fd = MoveAboveStandardStreams(
        accept4(channel.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd < 0)
        return;
    if (channel.peerFd >= 0 || !IsSameUser(fd)) {
        close(fd);
        return;
    }
    {
        platform::LockGuard guard(channel.writeLock);
        channel.peerFd = fd;
    }
    channel.core.SetStatus(kStatusConnected);
}

unsigned RunChannel(void* argument) {
    Channel& channel = *static_cast<Channel*>(argument);
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {channel.wakeFd, POLLIN, 0};
        // While the reader is behind, the peer's packets wait in the socket.
        const bool full = channel.core.Full();
        const nfds_t peerSlot = channel.peerFd >= 0 && !full ? count : 0;
        if (peerSlot != 0)
            fds[count++] = {channel.peerFd, POLLIN, 0};
        const nfds_t listenSlot = channel.listenFd >= 0 ? count : 0;
        if (listenSlot != 0)
            fds[count++] = {channel.listenFd, POLLIN, 0};
        if (poll(fds, count, full ? kFullInboxPollMs : -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents != 0)
            return 0;
        // The old peer's end before the next peer's arrival: status 2, then 1.
        if (peerSlot != 0 && fds[peerSlot].revents != 0 && !ReceivePackets(channel)) {
            DropPeer(channel);
        }
        if (listenSlot != 0 && (fds[listenSlot].revents & POLLIN) != 0)
            AcceptPeer(channel);
    }
}

void Release(Channel* channel) {
    if (channel->listenFd >= 0)
        close(channel->listenFd);
    if (channel->peerFd >= 0)
        close(channel->peerFd);
    if (channel->wakeFd >= 0)
        close(channel->wakeFd);
    // Another server may have replaced a socket file that was taken for stale.
    struct stat now;
    if (!channel->socketPath.empty() && lstat(channel->socketPath.c_str(), &now) == 0 &&
        now.st_dev == channel->socketFile.st_dev && now.st_ino == channel->socketFile.st_ino) {
        unlink(channel->socketPath.c_str());
    }
    delete channel;
}

bool SendToPeer(ChannelBase& base, const unsigned char* packet, size_t size) {
    Channel& channel = static_cast<Channel&>(base);
    return channel.peerFd >= 0 && SendPacket(channel.peerFd, packet, size, channel.timeoutMs);
}

// What both starts do first: the arguments checked and the channel's socket address made.
bool OpenArguments(const wchar_t* name, void** statusEvent, void** readEvent, sockaddr_un& address,
                   std::string& path, std::string& why) {
    why = ArgumentProblem(name, statusEvent, readEvent);
    return why.empty() && SocketAddress(name, address, path, why);
}

Channel* NewChannel(int timeoutMs, std::string& why) {
    auto* channel = new (std::nothrow) Channel;
    if (channel == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    channel->timeoutMs = timeoutMs > 0 ? timeoutMs : 0;
    return channel;
}

// Creates the events and starts the thread of a channel whose socket is ready; on failure the
// channel is released.
void* Launch(Channel* channel, void** statusEvent, void** readEvent, std::string& why) {
    channel->wakeFd = MoveAboveStandardStreams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (channel->wakeFd >= 0 && channel->core.CreateEvents()) {
        if (channel->peerFd >= 0)
            channel->core.SetStatus(kStatusConnected);
        channel->thread = platform::StartThread(&RunChannel, channel);
    }
    if (channel->thread == nullptr) {
        why = "cannot create its events or its thread";
        Release(channel);
        return nullptr;
    }
    *statusEvent = channel->core.StatusEvent();
    *readEvent = channel->core.ReadEvent();
    return HandleOf(channel);
}

}  // namespace

void* StartServer(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why) {
    sockaddr_un address;
    std::string path;
    if (!OpenArguments(name, statusEvent, readEvent, address, path, why))
        return nullptr;
    Channel* channel = NewChannel(timeoutMs, why);
    if (channel == nullptr)
        return nullptr;
    channel->listenFd = Listen(address, why);
    if (channel->listenFd < 0 || lstat(path.c_str(), &channel->socketFile) != 0) {
        if (why.empty())
            why = Failed("cannot look at its socket " + path, errno);
        Release(channel);
        return nullptr;
    }
    channel->socketPath = path;
    return Launch(channel, statusEvent, readEvent, why);
}

void* StartClient(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why) {
    sockaddr_un address;
    std::string path;
    if (!OpenArguments(name, statusEvent, readEvent, address, path, why))
        return nullptr;
    int fd = Connect(address, timeoutMs > 0 ? timeoutMs : 0, why);
    if (fd < 0)
        return nullptr;
    // A server of another user could only be an impostor.
    if (!IsSameUser(fd)) {
        why = "its server runs as another user";
        close(fd);
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        why = Failed("cannot make its socket non-blocking", errno);
        close(fd);
        return nullptr;
    }
    Channel* channel = NewChannel(timeoutMs, why);
    if (channel == nullptr) {
        close(fd);
        return nullptr;
    }
    channel->peerFd = fd;
    return Launch(channel, statusEvent, readEvent, why);
}

// One write call, so that the line stays whole beside other threads' output.
void WriteStandardError(const std::string& line) {
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere left to say it.
    }
}

void StopChannel(void* fifo) {
    auto* channel = static_cast<Channel*>(ChannelOf(fifo));
    const uint64_t one = 1;
    while (write(channel->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    platform::JoinThread(channel->thread);
    Release(channel);
}

}  // namespace bowpad::fifo
