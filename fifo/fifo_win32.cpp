// The Windows transport: a message-mode named pipe \\.\pipe\<name> that only local processes can
// open. Each channel has one thread that waits for peers and receives their messages.
#include <windows.h>

#include <new>
#include <string>

#include "fifo_core.h"
#include "platform/thread.h"

namespace bowpad::fifo {
namespace {

constexpr DWORD kPipeBufferBytes = 4096;
// A server that keeps failing to wait for a peer must not spin.
constexpr DWORD kConnectRetryMs = 10;

// The channel's send (ChannelBase::Send), below.
bool SendToPeer(ChannelBase& base, const unsigned char* packet, size_t size);

struct Channel : ChannelBase {
    Channel() : ChannelBase(&SendToPeer) {}

    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool connected = false;      // a peer is there to write to; under writeLock
    HANDLE stopEvent = nullptr;  // FifoStop sets it to end the thread
    HANDLE ioDone = nullptr;     // the thread's overlapped connects and reads
    HANDLE writeDone = nullptr;  // the writers' overlapped writes, under writeLock
    DWORD timeoutMs = 0;         // how long a write may wait for the peer to take it
    platform::Handle thread = nullptr;
};

std::wstring PipePath(const wchar_t* name) {
    return std::wstring(L"\\\\.\\pipe\\") + name;
}

HANDLE CreateManualEvent() {
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Runs one overlapped operation of the channel's thread to its end: error is ERROR_SUCCESS or
// what failed. False when FifoStop came first; the operation is then cancelled.
template <typename Start>
bool RunIo(Channel& channel, Start start, DWORD& bytes, DWORD& error) {
    OVERLAPPED io{};
    io.hEvent = channel.ioDone;
    ResetEvent(io.hEvent);
    bytes = 0;
    if (!start(io)) {
        error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return true;
        HANDLE handles[2] = {io.hEvent, channel.stopEvent};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(channel.pipe, &io);
            GetOverlappedResult(channel.pipe, &io, &bytes, TRUE);
            return false;
        }
    }
    error = GetOverlappedResult(channel.pipe, &io, &bytes, FALSE) ? ERROR_SUCCESS : GetLastError();
    return true;
}

// Delivers the peer's messages until it goes (true) or FifoStop comes (false).
bool ReceiveUntilGone(Channel& channel) {
    unsigned char packet[kMaxPacketBytes];
    wchar_t message[kReceiveBufferChars];
    bool overLong = false;  // the rest of a message too long to keep is still coming
    for (;;) {
        // While the reader is behind, the peer's messages wait in the pipe.
        while (channel.core.Full()) {
            if (WaitForSingleObject(channel.stopEvent, kFullInboxPollMs) == WAIT_OBJECT_0)
                return false;
        }
        DWORD bytes;
        DWORD error;
        auto read = [&](OVERLAPPED& io) {
            return ReadFile(channel.pipe, packet, sizeof packet, nullptr, &io);
        };
        if (!RunIo(channel, read, bytes, error))
            return false;
        if (error == ERROR_MORE_DATA) {
            overLong = true;
            continue;
        }
        if (error != ERROR_SUCCESS)
            return true;  // broken pipe: the peer has gone
        if (!overLong && DecodePacket(packet, bytes, message))
            channel.core.Deliver(message);
        overLong = false;
    }
}

void SetConnected(Channel& channel, bool connected) {
    platform::LockGuard guard(channel.writeLock);
    channel.connected = connected;
    if (!connected)
        DisconnectNamedPipe(channel.pipe);
}

// The server: one peer at a time; when it goes, status 2 until the next one comes.
unsigned RunServer(void* argument) {
    Channel& channel = *static_cast<Channel*>(argument);
    for (;;) {
        DWORD bytes;
        DWORD error;
        auto connect = [&](OVERLAPPED& io) { return ConnectNamedPipe(channel.pipe, &io); };
        if (!RunIo(channel, connect, bytes, error))
            return 0;
        if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) {
            // ERROR_NO_DATA: a peer came and went before it was seen.
            DisconnectNamedPipe(channel.pipe);
            if (WaitForSingleObject(channel.stopEvent, kConnectRetryMs) == WAIT_OBJECT_0)
                return 0;
            continue;
        }
        SetConnected(channel, true);
        channel.core.SetStatus(kStatusConnected);
        bool stopping = !ReceiveUntilGone(channel);
        SetConnected(channel, false);
        if (stopping)
            return 0;
        channel.core.SetStatus(kStatusPeerGone);
    }
}

// The client: connected from the start, and done once the server goes.
unsigned RunClient(void* argument) {
    Channel& channel = *static_cast<Channel*>(argument);
    if (ReceiveUntilGone(channel)) {
        {
            platform::LockGuard guard(channel.writeLock);
            channel.connected = false;
        }
        channel.core.SetStatus(kStatusPeerGone);
    }
    return 0;
}

// What failed with the system's error code, for the line a failed start writes.
std::string Failed(const char* what, DWORD error) {
    return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

// Opens the server's pipe, trying again until it is there and free or timeoutMs has passed. why
// stays empty when no server came in time: the caller says that itself.
HANDLE OpenPipe(const std::wstring& path, DWORD timeoutMs, std::string& why) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Identification only: the server may learn who connects, never act as them.
        HANDLE pipe = CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return pipe;
        DWORD error = GetLastError();
        ULONGLONG now = GetTickCount64();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) {
            why = error == ERROR_ACCESS_DENIED ? "its server's pipe does not let this user in"
                                               : Failed("cannot open its pipe", error);
            return INVALID_HANDLE_VALUE;
        }
        if (now >= deadline)
            return INVALID_HANDLE_VALUE;
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
        } else {
            Sleep(kConnectRetryMs);
        }
    }
}

void Release(Channel* channel) {
    if (channel->pipe != INVALID_HANDLE_VALUE)
        CloseHandle(channel->pipe);
    for (HANDLE event : {channel->stopEvent, channel->ioDone, channel->writeDone}) {
        if (event != nullptr)
            CloseHandle(event);
    }
    delete channel;
}

// Creates the events and starts the thread of a channel whose pipe is open.
void* Launch(Channel* channel, platform::ThreadFunction run, void** statusEvent, void** readEvent) {
    channel->stopEvent = CreateManualEvent();
    channel->ioDone = CreateManualEvent();
    channel->writeDone = CreateManualEvent();
    if (channel->stopEvent == nullptr || channel->ioDone == nullptr ||
        channel->writeDone == nullptr || !channel->core.CreateEvents()) {
        Release(channel);
        return nullptr;
    }
    if (channel->connected)
        channel->core.SetStatus(kStatusConnected);
    channel->thread = platform::StartThread(run, channel);
    if (channel->thread == nullptr) {
        Release(channel);
        return nullptr;
    }
    *statusEvent = channel->core.StatusEvent();
    *readEvent = channel->core.ReadEvent();
    return HandleOf(channel);
}

DWORD Timeout(int timeoutMs) {
    return timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
}

bool SendToPeer(ChannelBase& base, const unsigned char* packet, size_t size) {
    Channel& channel = static_cast<Channel&>(base);
    if (!channel.connected)
        return false;
    OVERLAPPED io{};
    io.hEvent = channel.writeDone;
    ResetEvent(io.hEvent);
    if (!WriteFile(channel.pipe, packet, static_cast<DWORD>(size), nullptr, &io)) {
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        // A peer that does not read holds the write up to the timeout; then it is withdrawn.
        if (WaitForSingleObject(io.hEvent, channel.timeoutMs) != WAIT_OBJECT_0) {
            CancelIoEx(channel.pipe, &io);
        }
    }
    DWORD written = 0;
    return GetOverlappedResult(channel.pipe, &io, &written, TRUE) && written == size;
}

}  // namespace

void* StartServer(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why) {
    why = ArgumentProblem(name, statusEvent, readEvent);
    if (!why.empty())
        return nullptr;
    auto* channel = new (std::nothrow) Channel;
    if (channel == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    channel->timeoutMs = Timeout(timeoutMs);
    // The first instance or none: a pipe of that name already served belongs to someone else.
    channel->pipe = CreateNamedPipeW(
        PipePath(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    if (channel->pipe == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        why = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                  ? "another server serves it already"
                  : Failed("cannot create its pipe", error);
        Release(channel);
        return nullptr;
    }
    void* started = Launch(channel, &RunServer, statusEvent, readEvent);
    if (started == nullptr)
        why = "cannot create its events or its thread";
    return started;
}

void* StartClient(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why) {
    why = ArgumentProblem(name, statusEvent, readEvent);
    if (!why.empty())
        return nullptr;
    HANDLE pipe = OpenPipe(PipePath(name), Timeout(timeoutMs), why);
    if (pipe == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        why = Failed("cannot read its pipe by message", GetLastError());
        CloseHandle(pipe);
        return nullptr;
    }
    auto* channel = new (std::nothrow) Channel;
    if (channel == nullptr) {
        why = "out of memory";
        CloseHandle(pipe);
        return nullptr;
    }
    channel->pipe = pipe;
    channel->timeoutMs = Timeout(timeoutMs);
    channel->connected = true;
    void* started = Launch(channel, &RunClient, statusEvent, readEvent);
    if (started == nullptr)
        why = "cannot create its events or its thread";
    return started;
}

// One write, so that the line stays whole beside other threads' output.
void WriteStandardError(const std::string& line) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void StopChannel(void* fifo) {
    auto* channel = static_cast<Channel*>(ChannelOf(fifo));
    SetEvent(channel->stopEvent);
    platform::JoinThread(channel->thread);
    Release(channel);
}

}  // namespace bowpad::fifo
