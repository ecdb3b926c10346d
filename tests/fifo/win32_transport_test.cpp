// The Windows transport's own guarantee: raw pipe messages from a peer that does not play by the
// rules are dropped.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "fifo/fifo_library.h"

namespace {

using bowpad::fifo::kMaxMessageChars;
using bowpad::fifo::kStatusConnected;
using fifotest::Endpoint;
using fifotest::FifoLibrary;
using Role = fifotest::Endpoint::Role;

// A client that writes whatever bytes it likes as one pipe message each.
class RawPeer {
  public:
    explicit RawPeer(const std::wstring& name) {
        pipe_ = CreateFileW((L"\\\\.\\pipe\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (pipe_ != INVALID_HANDLE_VALUE)
            SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
    }
    ~RawPeer() {
        if (pipe_ != INVALID_HANDLE_VALUE)
            CloseHandle(pipe_);
    }
    bool Open() const { return pipe_ != INVALID_HANDLE_VALUE; }
    bool Send(const void* bytes, size_t size) {
        DWORD written = 0;
        return WriteFile(pipe_, bytes, static_cast<DWORD>(size), &written, nullptr) &&
               written == size;
    }
    bool Send(const std::wstring& text) { return Send(text.data(), text.size() * sizeof(wchar_t)); }

  private:
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

class Win32TransportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()); }

    FifoLibrary library;
    std::wstring name = fifotest::UniqueChannelName();
};

TEST_F(Win32TransportTest, UntrustedMessagesAreDroppedWholeAndThePeerStays) {
    Endpoint server(library, Role::Server, name);
    ASSERT_TRUE(server.Open());
    RawPeer peer(name);
    ASSERT_TRUE(peer.Open());
    ASSERT_EQ(server.NextStatus(), kStatusConnected);

    const std::wstring longest(kMaxMessageChars, L'a');
    ASSERT_TRUE(peer.Send(std::wstring(3000, L'a')));  // longer than a message: dropped whole
    ASSERT_TRUE(peer.Send(longest + L"a"));            // one character too many: dropped
    ASSERT_TRUE(peer.Send("Sce", 3));                  // half a character: dropped
    ASSERT_TRUE(peer.Send(std::wstring(L"Scene\0Lift", 10)));  // a zero inside: dropped
    ASSERT_TRUE(peer.Send(nullptr, 0));                        // empty: dropped
    ASSERT_TRUE(peer.Send(longest));
    ASSERT_TRUE(peer.Send(L"Scene:Lift"));

    EXPECT_EQ(server.Next(), longest);
    EXPECT_EQ(server.Next(), L"Scene:Lift");
    EXPECT_EQ(server.Next(200), std::nullopt);
    EXPECT_EQ(server.Status(), kStatusConnected);
}

}  // namespace
