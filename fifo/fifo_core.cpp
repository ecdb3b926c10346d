#include "fifo_core.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/utf8.h"

namespace bowpad::fifo {

std::string OpenFailureLine(const wchar_t* name, std::string_view why) {
    if (const char* problem = ChannelNameProblem(name))
        return std::string("FifoInt: cannot open a channel: ") + problem + "\n";
    char utf8[kMaxChannelNameChars * 4 + 1];
    platform::WideToUtf8(name, utf8, sizeof utf8);
    return "FifoInt: cannot open the channel \"" + std::string(utf8) + "\": " + std::string(why) +
           "\n";
}

std::string ArgumentProblem(const wchar_t* name, void** statusEvent, void** readEvent) {
    if (statusEvent == nullptr || readEvent == nullptr)
        return "no place for its events was given";
    if (const char* problem = ChannelNameProblem(name))
        return problem;
    return {};
}

ChannelCore* CoreOfChannel(void* fifo) {
    return fifo == nullptr ? nullptr : &ChannelOf(fifo)->core;
}

int WriteToChannel(void* fifo, const wchar_t* message) {
    if (fifo == nullptr)
        return 0;
    unsigned char packet[kMaxPacketBytes];
    size_t size = EncodePacket(message, packet);
    if (size == 0)
        return 0;
    ChannelBase& channel = *ChannelOf(fifo);
    platform::LockGuard guard(channel.writeLock);
    return channel.send(channel, packet, size) ? 1 : 0;
}

ChannelCore::~ChannelCore() {
    platform::CloseEvent(statusEvent_);
    platform::CloseEvent(readEvent_);
}

bool ChannelCore::CreateEvents() {
    statusEvent_ = platform::CreateAutoResetEvent();
    readEvent_ = platform::CreateCountingEvent();
    return statusEvent_ != nullptr && readEvent_ != nullptr;
}

void ChannelCore::SetStatus(int status) {
    if (status_.exchange(status) != status)
        platform::SignalEvent(statusEvent_);
}

bool ChannelCore::Full() {
    platform::LockGuard guard(inboxLock_);
    return inbox_.size() >= kMaxPendingMessages;
}

void ChannelCore::Deliver(const wchar_t* message) {
    {
        platform::LockGuard guard(inboxLock_);
        if (inbox_.size() >= kMaxPendingMessages)
            return;  // the transports wait before this
        inbox_.emplace_back(message);
    }
    platform::SignalEvent(readEvent_);
}

bool ChannelCore::Take(wchar_t* out) {
    platform::LockGuard guard(inboxLock_);
    if (inbox_.empty())
        return false;
    const std::wstring& message = inbox_.front();
    std::memcpy(out, message.c_str(), (message.size() + 1) * sizeof(wchar_t));
    inbox_.pop_front();
    return true;
}

namespace {

struct ServerList {
    platform::Lock lock;
    std::vector<std::pair<std::wstring, const ChannelCore*>> servers;
};

// At namespace scope, made when the library loads: a function's static would take a guard that
// the win32 thread model's runtime makes handles for, left behind at every unload.
ServerList gServers;

ServerList& Servers() {
    return gServers;
}

}  // namespace

void ListServer(const wchar_t* name, ChannelCore* core) {
    ServerList& list = Servers();
    platform::LockGuard guard(list.lock);
    list.servers.emplace_back(name, core);
}

void UnlistServer(const ChannelCore* core) {
    ServerList& list = Servers();
    platform::LockGuard guard(list.lock);
    auto& servers = list.servers;
    servers.erase(std::remove_if(servers.begin(), servers.end(),
                                 [core](const auto& server) { return server.second == core; }),
                  servers.end());
}

int ListedServerStatus(const wchar_t* name) {
    if (name == nullptr)
        return -1;
    ServerList& list = Servers();
    platform::LockGuard guard(list.lock);
    for (const auto& [listed, core] : list.servers) {
        if (listed == name)
            return core->Status();
    }
    return -1;
}

int ReadMessage(ChannelCore* core, wchar_t* buffer) {
    if (core == nullptr || buffer == nullptr)
        return 0;
    return core->Take(buffer) ? 1 : 0;
}

int StatusOf(const ChannelCore* core) {
    return core == nullptr ? kStatusWaiting : core->Status();
}

}  // namespace bowpad::fifo
