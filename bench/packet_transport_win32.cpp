#include <windows.h>

#include <thread>

#include <boost/asio.hpp>

#include "common/wide_text.h"
#include "packet_transport.h"
#include "wine/pipe_names.h"

namespace bench {

namespace asio = boost::asio;

struct PacketTransport::Ends {
    explicit Ends(asio::io_context& context) : io(context) {}
    ~Ends() {
        // The reader is blocked in its read; the baseline ends with its process.
        if (reader.joinable())
            reader.detach();
    }

    asio::io_context& io;
    HANDLE toGame = INVALID_HANDLE_VALUE;
    HANDLE fromGame = INVALID_HANDLE_VALUE;
    std::thread reader;
};

PacketTransport::PacketTransport() = default;
PacketTransport::~PacketTransport() = default;

bool PacketTransport::Open(const std::string& name, asio::io_context& io) {
    ends_ = std::make_unique<Ends>(io);
    const std::wstring base = bowpad::tools::Widen(name);
    ends_->toGame =
        CreateFileW(ToGamePipe(base).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ends_->fromGame = CreateFileW(FromGamePipe(base).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                  0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (ends_->toGame == INVALID_HANDLE_VALUE || ends_->fromGame == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = PIPE_READMODE_MESSAGE;  // one read per request the peer writes
    return SetNamedPipeHandleState(ends_->fromGame, &mode, nullptr, nullptr) != 0;
}

void PacketTransport::Forward(const void* data, size_t size) {
    DWORD written;
    WriteFile(ends_->toGame, data, static_cast<DWORD>(size), &written, nullptr);
}

// A pipe has no readiness to wait on in the io loop: a thread blocks in its read and hands each
// packet to the loop.
void PacketTransport::Listen(std::function<void()> onPacket) {
    Ends& ends = *ends_;
    ends.reader = std::thread([&ends, onPacket = std::move(onPacket)] {
        char packet[256];
        DWORD got;
        while (ReadFile(ends.fromGame, packet, sizeof packet, &got, nullptr) && got > 0)
            asio::post(ends.io, onPacket);
    });
}

}  // namespace bench
