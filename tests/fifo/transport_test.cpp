// FifoInt.dll over its real transport, both ends in this process: what the module (the server)
// and the game (the client) rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fifo/fifo_library.h"
#include "fifo_core.h"
#include "support/open_resources.h"

namespace {

using bowpad::fifo::kMaxMessageChars;
using bowpad::fifo::kStatusConnected;
using bowpad::fifo::kStatusPeerGone;
using bowpad::fifo::kStatusWaiting;
using fifotest::Endpoint;
using fifotest::FifoLibrary;
using Role = fifotest::Endpoint::Role;

class FifoTransportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()); }

    std::unique_ptr<Endpoint> Server() {
        return std::make_unique<Endpoint>(library, Role::Server, name);
    }
    std::unique_ptr<Endpoint> Client(int timeoutMs = 2000) {
        return std::make_unique<Endpoint>(library, Role::Client, name, timeoutMs);
    }
    // A server with a client connected, and the server's status event already taken.
    void Connect(std::unique_ptr<Endpoint>& server, std::unique_ptr<Endpoint>& client) {
        server = Server();
        ASSERT_TRUE(server->Open());
        client = Client();
        ASSERT_TRUE(client->Open());
        ASSERT_EQ(server->NextStatus(), kStatusConnected);
    }

    fifotest::RuntimeDirectory runtime;
    FifoLibrary library;
    std::wstring name = fifotest::UniqueChannelName();
};

// A host beside the server reads by name whether the game is there, and the server still gets
// every change on its own status event.
TEST_F(FifoTransportTest, PeerStatusFollowsTheServedChannelByNameAndLeavesItsEvents) {
    auto peerStatusBecomes = [this](int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (library.peerStatus(name.c_str()) != expected) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    EXPECT_EQ(library.peerStatus(name.c_str()), -1);
    EXPECT_EQ(library.peerStatus(nullptr), -1);
    auto server = Server();
    ASSERT_TRUE(server->Open());
    EXPECT_EQ(library.peerStatus(name.c_str()), kStatusWaiting);
    EXPECT_EQ(library.peerStatus((name + L"x").c_str()), -1);
    auto client = Client();
    ASSERT_TRUE(client->Open());
    EXPECT_TRUE(peerStatusBecomes(kStatusConnected));
    EXPECT_EQ(server->NextStatus(), kStatusConnected);
    client.reset();
    EXPECT_TRUE(peerStatusBecomes(kStatusPeerGone));
    EXPECT_EQ(server->NextStatus(), kStatusPeerGone);
    server.reset();
    EXPECT_EQ(library.peerStatus(name.c_str()), -1);
}

TEST_F(FifoTransportTest, MessagesTravelBothWaysOnceAPeerHasConnected) {
    auto server = Server();
    ASSERT_TRUE(server->Open());
    ASSERT_NE(server->StatusEvent(), nullptr);
    ASSERT_NE(server->ReadEvent(), nullptr);
    EXPECT_EQ(server->Status(), kStatusWaiting);
    EXPECT_FALSE(server->Write(L"RequestScene"));  // nobody to send to yet

    auto client = Client();
    ASSERT_TRUE(client->Open());
    EXPECT_EQ(client->NextStatus(), kStatusConnected);
    EXPECT_EQ(server->NextStatus(), kStatusConnected);

    EXPECT_TRUE(server->Write(L"RequestScene"));
    EXPECT_EQ(client->Next(), L"RequestScene");
    EXPECT_TRUE(client->Write(L"Scene:Lift"));
    EXPECT_EQ(server->Next(), L"Scene:Lift");
}

TEST_F(FifoTransportTest, TheReadEventCountsMessagesSoNoneIsStranded) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    for (const wchar_t* message : {L"DeviceType", L"DeviceStat", L"UserInfo"}) {
        ASSERT_TRUE(client->Write(message));
    }
    // Sent before the first is read: one signal and one read each, in order.
    EXPECT_EQ(server->Next(), L"DeviceType");
    EXPECT_EQ(server->Next(), L"DeviceStat");
    EXPECT_EQ(server->Next(), L"UserInfo");
    EXPECT_EQ(server->Next(200), std::nullopt);
    wchar_t buffer[bowpad::fifo::kReceiveBufferChars];
    EXPECT_EQ(library.read(server->Handle(), buffer), 0);
}

TEST_F(FifoTransportTest, WhenThePeerGoesTheServerWaitsForTheNextOne) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    client->Stop();
    EXPECT_EQ(server->NextStatus(), kStatusPeerGone);
    EXPECT_FALSE(server->Write(L"RequestScene"));

    auto next = Client();
    ASSERT_TRUE(next->Open());
    EXPECT_EQ(server->NextStatus(), kStatusConnected);
    EXPECT_TRUE(next->Write(L"Scene:Ready"));
    EXPECT_EQ(server->Next(), L"Scene:Ready");
    EXPECT_TRUE(server->Write(L"RequestScene"));
    EXPECT_EQ(next->Next(), L"RequestScene");
}

TEST_F(FifoTransportTest, TheClientSeesTheServerGo) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    ASSERT_EQ(client->NextStatus(), kStatusConnected);
    server->Stop();
    EXPECT_EQ(client->NextStatus(), kStatusPeerGone);
    EXPECT_FALSE(client->Write(L"Scene:Ready"));
}

TEST_F(FifoTransportTest, ASecondPeerIsTurnedAwayWhileOneIsServed) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    // Either it cannot connect at all, or it is hung up on at once. The status is the state now
    // and its event only says that it changed: the hang-up may come before the second looks,
    // and then it never sees its 1.
    auto second = Client(300);
    if (second->Open()) {
        std::optional<int> status = second->NextStatus();
        if (status == kStatusConnected)
            status = second->NextStatus();
        EXPECT_EQ(status, kStatusPeerGone);
        EXPECT_FALSE(second->Write(L"Scene:Lift"));
    }
    EXPECT_EQ(server->Status(), kStatusConnected);
    EXPECT_TRUE(client->Write(L"Scene:Target"));
    EXPECT_EQ(server->Next(), L"Scene:Target");
    EXPECT_EQ(server->NextStatus(200), std::nullopt);
}

TEST_F(FifoTransportTest, AClientWithoutAServerGivesUp) {
    // Quietly: the game says itself that no module serves the channel.
    EXPECT_EQ(fifotest::StandardErrorOf([&] { EXPECT_FALSE(Client(100)->Open()); }), "");
}

TEST_F(FifoTransportTest, ASecondServerOfTheSameNameIsRefused) {
    auto first = Server();
    ASSERT_TRUE(first->Open());
    std::string said = fifotest::StandardErrorOf([&] { EXPECT_FALSE(Server()->Open()); });
    EXPECT_EQ(said, "FifoInt: cannot open the channel \"" + std::string(name.begin(), name.end()) +
                        "\": another server serves it already\n");
    auto client = Client();
    ASSERT_TRUE(client->Open());
    EXPECT_TRUE(client->Write(L"Scene:Menu"));
    EXPECT_EQ(first->Next(), L"Scene:Menu");
}

TEST_F(FifoTransportTest, MessagesOverTheLimitAreRefusedWholeAndTheLongestArrivesWhole) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    // U+20AC takes three bytes of UTF-8 and one wide character everywhere.
    const std::wstring longest(kMaxMessageChars, L'\u20AC');
    EXPECT_FALSE(client->Write(longest + L"x"));
    EXPECT_FALSE(client->Write(L""));
    EXPECT_FALSE(server->Write(std::wstring(kMaxMessageChars + 1, L'y')));
    EXPECT_TRUE(client->Write(longest));
    EXPECT_TRUE(server->Write(std::wstring(kMaxMessageChars, L'y')));
    EXPECT_EQ(server->Next(), longest);
    EXPECT_EQ(client->Next(), std::wstring(kMaxMessageChars, L'y'));
    EXPECT_EQ(server->Next(200), std::nullopt);
    EXPECT_EQ(client->Next(200), std::nullopt);
}

TEST_F(FifoTransportTest, TextBeyondAsciiSurvivesTheRoundTrip) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    // Latin, Cyrillic, CJK and a character outside the BMP (a pair of UTF-16 units on Windows).
    const std::wstring text =
        L"UserInfo:Zo\u00eb\t\u043f\u0430\u0440\u043e\u043b\u044c\t7\t"
        L"\u5f13\u9053 \U0001F3F9";
    EXPECT_TRUE(client->Write(text));
    EXPECT_EQ(server->Next(), text);
    EXPECT_TRUE(server->Write(text));
    EXPECT_EQ(client->Next(), text);
}

TEST_F(FifoTransportTest, SeveralThreadsCanWriteAtOnce) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    // Each thread's messages, long enough that torn or mixed packets would show.
    auto message = [](int thread, int index) {
        return L"Angle:" + std::to_wstring(thread) + L":" + std::to_wstring(index) + L":" +
               std::wstring(200, static_cast<wchar_t>(L'a' + thread));
    };
    std::vector<std::thread> writers;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                failures[t] += client->Write(message(t, i)) ? 0 : 1;
        });
    }
    // The reader runs alongside, as the module's worker would.
    std::map<int, int> nextIndex;
    for (int received = 0; received < kThreads * kEach; ++received) {
        auto text = server->Next();
        if (!text.has_value()) {
            ADD_FAILURE() << "nothing more after " << received << " messages";
            break;
        }
        int thread = std::stoi(text->substr(6, 1));
        int index = std::stoi(text->substr(8));
        EXPECT_EQ(*text, message(thread, index));
        EXPECT_EQ(index, nextIndex[thread]++) << "thread " << thread;
    }
    for (std::thread& writer : writers)
        writer.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(FifoTransportTest, AReaderThatFallsBehindLosesNothing) {
    std::unique_ptr<Endpoint> server, client;
    Connect(server, client);
    // More than the library keeps for a reader: the rest waits in the transport meanwhile.
    constexpr int kMessages = static_cast<int>(bowpad::fifo::kMaxPendingMessages) + 150;
    int failures = 0;
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i)
            failures += client->Write(std::to_wstring(i)) ? 0 : 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader is busy elsewhere
    for (int i = 0; i < kMessages; ++i) {
        auto text = server->Next();
        if (!text.has_value() || *text != std::to_wstring(i)) {
            ADD_FAILURE() << "message " << i << " is missing";
            break;
        }
    }
    writer.join();
    EXPECT_EQ(failures, 0);
}

// Names that could leave the socket folder or the pipe namespace, or that are no name at all.
struct BadName {
    const char* label;
    std::wstring name;
    const char* problem;  // what the library says, without the name
};
void PrintTo(const BadName& value, std::ostream* out) {
    *out << value.label;
}

class ChannelNameTest : public FifoTransportTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(ChannelNameTest, IsRefusedByBothEnds) {
    void* statusEvent = nullptr;
    void* readEvent = nullptr;
    const wchar_t* bad = GetParam().name.c_str();
    const std::string said =
        "FifoInt: cannot open a channel: " + std::string(GetParam().problem) + "\n";
    EXPECT_EQ(fifotest::StandardErrorOf([&] {
                  EXPECT_EQ(library.svrStart(bad, 500, &statusEvent, &readEvent), nullptr);
              }),
              said);
    EXPECT_EQ(fifotest::StandardErrorOf([&] {
                  EXPECT_EQ(library.clnStart(bad, 100, &statusEvent, &readEvent), nullptr);
              }),
              said);
    EXPECT_EQ(statusEvent, nullptr);
    EXPECT_EQ(readEvent, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChannelNameTest,
    ::testing::Values(
        BadName{"Empty", L"", "the name is empty"},
        BadName{"Dot", L".", "the name is \".\" or \"..\""},
        BadName{"DotDot", L"..", "the name is \".\" or \"..\""},
        BadName{"Slash", L"../escape", "the name holds a '/' or a '\\'"},
        BadName{"Backslash", L"..\\escape", "the name holds a '/' or a '\\'"},
        BadName{"ControlCharacter", L"tab\tname", "the name holds a control character"},
        BadName{"TooLong", std::wstring(201, L'n'), "the name is longer than 200 characters"}),
    [](const ::testing::TestParamInfo<BadName>& info) { return std::string(info.param.label); });

TEST_F(FifoTransportTest, AChannelsLifeLeavesNoDescriptorOrHandleBehind) {
    { Endpoint warmUp(library, Role::Server, name); }  // the folder, and what the C library keeps
    const int before = testing_support::OpenResourceCount();
    for (int cycle = 0; cycle < 10; ++cycle) {
        Endpoint server(library, Role::Server, name);
        ASSERT_TRUE(server.Open());
        Endpoint client(library, Role::Client, name);
        ASSERT_TRUE(client.Open());
        ASSERT_EQ(server.NextStatus(), kStatusConnected);
        ASSERT_TRUE(client.Write(L"Scene:Ready"));
        ASSERT_EQ(server.Next(), L"Scene:Ready");
    }
    EXPECT_EQ(testing_support::OpenResourceCount(), before);
}

TEST(FifoNullTest, EntryPointsGivenNoChannelDoNothing) {
    FifoLibrary library;
    ASSERT_TRUE(library.Loaded());
    wchar_t buffer[bowpad::fifo::kReceiveBufferChars];
    EXPECT_EQ(library.read(nullptr, buffer), 0);
    EXPECT_EQ(library.write(nullptr, L"Esc"), 0);
    EXPECT_EQ(library.stop(nullptr), 0);
    EXPECT_EQ(library.status(nullptr), kStatusWaiting);
    void* event = nullptr;
    EXPECT_EQ(library.svrStart(L"name", 500, nullptr, &event), nullptr);
}

}  // namespace
