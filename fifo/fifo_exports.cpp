// The entry points of FifoInt.dll, the same over both transports. The caller of a start learns
// only that there is no channel, so a start that fails says why on standard error, once.
#include "fifo_core.h"

namespace {

using Opener = void* (*)(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent,
                         std::string& why);

void* OpenAndSayWhyNot(Opener open, const wchar_t* name, int timeoutMs, void** statusEvent,
                       void** readEvent) {
    std::string why;
    void* channel = open(name, timeoutMs, statusEvent, readEvent, why);
    if (channel == nullptr && !why.empty())
        bowpad::fifo::WriteStandardError(bowpad::fifo::OpenFailureLine(name, why));
    return channel;
}

}  // namespace

extern "C" {

void* FifoSvrStart(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent) {
    void* channel =
        OpenAndSayWhyNot(&bowpad::fifo::StartServer, name, timeoutMs, statusEvent, readEvent);
    if (channel != nullptr)
        bowpad::fifo::ListServer(name, bowpad::fifo::CoreOfChannel(channel));
    return channel;
}

void* FifoClnStart(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent) {
    return OpenAndSayWhyNot(&bowpad::fifo::StartClient, name, timeoutMs, statusEvent, readEvent);
}

int FifoRead(void* fifo, wchar_t* buffer) {
    return bowpad::fifo::ReadMessage(fifo ? bowpad::fifo::CoreOfChannel(fifo) : nullptr, buffer);
}

int FifoWrite(void* fifo, const wchar_t* message) {
    return fifo == nullptr ? 0 : bowpad::fifo::WriteToChannel(fifo, message);
}

int FifoStop(void* fifo) {
    if (fifo == nullptr)
        return 0;
    bowpad::fifo::UnlistServer(bowpad::fifo::CoreOfChannel(fifo));
    bowpad::fifo::StopChannel(fifo);
    return 1;
}

int FifoStatus(void* fifo) {
    return bowpad::fifo::StatusOf(fifo ? bowpad::fifo::CoreOfChannel(fifo) : nullptr);
}

int FifoPeerStatus(const wchar_t* name) {
    return bowpad::fifo::ListedServerStatus(name);
}

}  // extern "C"
