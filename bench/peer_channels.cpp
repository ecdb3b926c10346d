#include "peer_channels.h"

#include <cstring>
#include <cwchar>

#include "bench_clock.h"
#include "loader/program_directory.h"
#include "stress/game_messages.h"

namespace bench {
namespace {

// The module's reply to a request for the user's details, which the benchmarks' hosts leave
// empty: its keyword and three tabs.
constexpr const wchar_t* kUserInfoReply = L"UserInfo:\t\t\t";

// A page's keep-alive, which a baseline forwards like any other message, stands for no input.
constexpr char kAlive[] = "{\"alive\"";

}  // namespace

bool PeerChannels::Connect(const std::wstring& moduleChannel, const std::wstring& sameShapeChannel,
                           int timeoutMs, std::string& error) {
    const std::wstring library = bowpad::loader::ProgramDirectory() + L"FifoInt.dll";
    if (!module_.Load(library) || (!sameShapeChannel.empty() && !sameShape_.Load(library))) {
        error = "cannot load FifoInt.dll";
        return false;
    }
    if (!module_.Connect(moduleChannel, timeoutMs)) {
        error = "no connection to the host's module";
        return false;
    }
    if (!sameShapeChannel.empty() && !sameShape_.Connect(sameShapeChannel, timeoutMs)) {
        error = "no connection to the same-shape baseline";
        return false;
    }
    module_.Write(L"Scene:Target");
    return true;
}

void PeerChannels::TakeModuleMessage() {
    wchar_t message[bowpad::fifo::kReceiveBufferChars];
    if (!module_.Read(message))
        return;
    const int64_t now = NowNs();
    switch (stress::ClassifyMessage(message, kUserInfoReply)) {
        case stress::MessageKind::Angle:
            StampReceipt(shared_.angles, shared_.angleStamps, now);
            return;
        case stress::MessageKind::Shoot:
            StampReceipt(shared_.shoots, shared_.shootStamps, now);
            return;
        case stress::MessageKind::RequestScene:
            module_.Write(L"Scene:Target");
            return;
        case stress::MessageKind::Malformed:
            shared_.malformed.fetch_add(1);
            return;
        default:
            return;
    }
}

void PeerChannels::TakeSameShapeMessage() {
    wchar_t message[bowpad::fifo::kReceiveBufferChars];
    if (!sameShape_.Read(message))
        return;
    const int64_t now = NowNs();
    if (std::wcsncmp(message, L"{\"alive\"", sizeof kAlive - 1) != 0)
        StampReceipt(shared_.forwarded, shared_.forwardedStamps, now);
}

void TakePacket(PeerShared& shared, const char* bytes, size_t size, int64_t now) {
    if (size >= sizeof kAlive - 1 && std::memcmp(bytes, kAlive, sizeof kAlive - 1) == 0)
        return;
    StampReceipt(shared.packets, shared.packetStamps, now);
}

void PeerChannels::StampVibration() {
    StampReceipt(shared_.vibrations, shared_.vibrationStamps, NowNs());
}

}  // namespace bench
