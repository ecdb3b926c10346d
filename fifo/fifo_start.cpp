// The start functions of FifoInt.dll, the same over both transports: the caller learns only that
// there is no channel, so a start that fails says why on standard error, once.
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
    return OpenAndSayWhyNot(&bowpad::fifo::StartServer, name, timeoutMs, statusEvent, readEvent);
}

void* FifoClnStart(const wchar_t* name, int timeoutMs, void** statusEvent, void** readEvent) {
    return OpenAndSayWhyNot(&bowpad::fifo::StartClient, name, timeoutMs, statusEvent, readEvent);
}

}  // extern "C"
