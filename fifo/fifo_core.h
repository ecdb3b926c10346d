// What both transports of FifoInt.dll share: the status and the received messages, and the two
// events that announce them.
//
// The start functions' timeoutMs is how long a write may wait for the peer to take it; the
// client also waits that long for the server to be there.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "bowpad/fifo_api.h"
#include "packet.h"
#include "platform/handle.h"
#include "platform/lock.h"

namespace bowpad::fifo {

// Received messages kept for FifoRead. While that many wait, the transports stop receiving, so a
// peer that outruns the reader finds its writes waiting, then failing, and loses nothing unseen.
constexpr size_t kMaxPendingMessages = 256;
// How often a transport that stopped receiving looks whether the reader has caught up.
constexpr int kFullInboxPollMs = 10;

// The line that a start function which returns null writes to standard error, once: the caller
// only learns that there is no channel. "FifoInt: cannot open the channel "Name": why"; a name
// that is not valid is not repeated, and the line says what is wrong with it instead of why.
std::string OpenFailureLine(const wchar_t* name, std::string_view why);
// Writes such a line whole to the process's standard error (each transport has its own).
void WriteStandardError(const std::string& line);
// Why the arguments of a start function cannot open a channel, which both transports look at
// first: no place for the events, then a name that is not valid; empty when they can.
std::string ArgumentProblem(const wchar_t* name, void** statusEvent, void** readEvent);
// What each transport supplies to the entry points (fifo_exports.cpp). Its opening of a channel
// as the server or as a client: Null, with why, when the channel cannot be opened; a client that
// found no server within timeoutMs leaves why empty, since its caller says so itself.
void* StartServer(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why);
void* StartClient(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                  std::string& why);
// And its end of a channel it opened (never null), which releases it.
void StopChannel(void* fifo);

// The status with its event, and the received messages with their counting event.
class ChannelCore {
  public:
    ChannelCore() = default;
    ~ChannelCore();  // closes both events
    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;

    // Creates the two events; false when one cannot be created.
    bool CreateEvents();
    platform::Handle StatusEvent() const { return statusEvent_; }
    platform::Handle ReadEvent() const { return readEvent_; }

    int Status() const { return status_.load(); }
    // Stores the status and signals the status event when it changed.
    void SetStatus(int status);

    // True while kMaxPendingMessages wait to be read.
    bool Full();
    // Keeps one message and signals the read event once for it.
    void Deliver(const wchar_t* message);
    // Takes the oldest message into out (kReceiveBufferChars); false when there is none.
    bool Take(wchar_t* out);

  private:
    std::atomic<int> status_{kStatusWaiting};
    platform::Handle statusEvent_ = nullptr;
    platform::Handle readEvent_ = nullptr;
    platform::Lock inboxLock_;
    std::deque<std::wstring> inbox_;
};

// What every transport's channel is first: the library's handle points at it.
struct ChannelBase {
    // The transport's send of one packet, called under writeLock: true when the peer took it
    // whole, false at once while no peer is there.
    using Send = bool (*)(ChannelBase& channel, const unsigned char* packet, size_t size);
    explicit ChannelBase(Send transportSend) : send(transportSend) {}

    ChannelCore core;
    const Send send;
    platform::Lock writeLock;
};

// The library's handle of a channel, and the channel of a handle.
inline void* HandleOf(ChannelBase* channel) {
    return channel;
}
inline ChannelBase* ChannelOf(void* fifo) {
    return static_cast<ChannelBase*>(fifo);
}
// The core of a channel; null for no handle.
ChannelCore* CoreOfChannel(void* fifo);
// FifoWrite, the same for every transport: nothing without a channel or for a message that has
// no wire form; else the packet goes out through the transport's send, under the channel's write
// lock. 1 when the peer took it.
int WriteToChannel(void* fifo, const wchar_t* message);

// The channels this process serves, by name, for FifoPeerStatus: a server is listed from its
// start until its stop, which takes it off before the channel goes.
void ListServer(const wchar_t* name, ChannelCore* core);
void UnlistServer(const ChannelCore* core);
int ListedServerStatus(const wchar_t* name);  // -1: none of that name

// FifoRead and FifoStatus, the same for every transport: no channel reads nothing and waits.
int ReadMessage(ChannelCore* core, wchar_t* buffer);
int StatusOf(const ChannelCore* core);
}  // namespace bowpad::fifo
