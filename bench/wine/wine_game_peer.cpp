#include "wine/wine_game_peer.h"

#include <cstdio>
#include <functional>
#include <thread>

#include "bench_clock.h"
#include "peer_channels.h"
#include "wine/pipe_names.h"

namespace bench {
namespace {

constexpr int kFifoTimeoutMs = 10000;
constexpr int kPipeBufferBytes = 1 << 16;

int PeerFails(const char* why) {
    std::fprintf(stderr, "game peer: %s (error %lu)\n", why, GetLastError());
    return 1;
}

// The bare baseline's packets, taken by a thread of their own blocked in its read.
void ReadPackets(HANDLE fromBaseline, HANDLE toBaseline, PeerShared& shared) {
    ConnectNamedPipe(toBaseline, nullptr);
    ConnectNamedPipe(fromBaseline, nullptr);
    char packet[4096];
    DWORD got;
    while (ReadFile(fromBaseline, packet, sizeof packet, &got, nullptr) && got > 0)
        TakePacket(shared, packet, got, NowNs());
}

}  // namespace

int RunWineGamePeer(DWORD benchPid, const std::wstring& moduleChannel,
                    const std::wstring& sameShapeChannel) {
    HANDLE mapping =
        OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, SharedMemoryName(benchPid).c_str());
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    HANDLE vibrate = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE,
                                    VibrateSemaphoreName(benchPid).c_str());
    if (view == nullptr || vibrate == nullptr)
        return PeerFails("cannot open the benchmark's shared memory or semaphore");
    PeerShared& shared = *static_cast<PeerShared*>(view);
    const std::wstring base = PipeBase(moduleChannel);
    HANDLE fromBaseline = CreateNamedPipeW(ToGamePipe(base).c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                           kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    HANDLE toBaseline = CreateNamedPipeW(FromGamePipe(base).c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_MESSAGE | PIPE_WAIT, 1, kPipeBufferBytes,
                                         kPipeBufferBytes, 0, nullptr);
    if (fromBaseline == INVALID_HANDLE_VALUE || toBaseline == INVALID_HANDLE_VALUE)
        return PeerFails("cannot make the bare baseline's pipes");
    PeerChannels channels(shared);
    std::string error;
    if (!channels.Connect(moduleChannel, sameShapeChannel, kFifoTimeoutMs, error))
        return PeerFails(error.c_str());
    // Blocked in a pipe's read until the process ends.
    std::thread(ReadPackets, fromBaseline, toBaseline, std::ref(shared)).detach();
    shared.ready.store(1);
    auto sendPacket = [toBaseline](const char* bytes, size_t size) {
        DWORD written;
        WriteFile(toBaseline, bytes, static_cast<DWORD>(size), &written, nullptr);
    };
    HANDLE waited[3] = {static_cast<HANDLE>(channels.Module().ReadEvent()),
                        static_cast<HANDLE>(channels.SameShape().ReadEvent()), vibrate};
    while (shared.stop.load() == 0) {
        const DWORD woken = WaitForMultipleObjects(3, waited, FALSE, 100);
        if (woken == WAIT_OBJECT_0) {
            channels.TakeModuleMessage();
        } else if (woken == WAIT_OBJECT_0 + 1) {
            channels.TakeSameShapeMessage();
        } else if (woken == WAIT_OBJECT_0 + 2) {
            channels.WriteVibration(sendPacket);
        }
    }
    return 0;
}

}  // namespace bench
