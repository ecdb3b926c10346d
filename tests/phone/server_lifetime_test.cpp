// The server's end: every connection it has open is closed, and ends, before the server goes.
#include "phone/server/open_connections.h"
#include "server_harness.h"

namespace {

using namespace phone_testing;
using bowpad::phone::OpenConnections;

TEST(OpenConnectionsTest, ClosesEachOpenConnectionOnceAndForgetsThem) {
    OpenConnections open;
    std::vector<int> closed;
    const OpenConnections::Id first = open.Add([&closed] { closed.push_back(1); });
    const OpenConnections::Id second = open.Add([&closed] { closed.push_back(2); });
    open.Add([&closed] { closed.push_back(3); });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    open.Remove(second);
    open.Remove(12345);  // unknown: ignored
    EXPECT_EQ(open.Count(), 2u);
    open.CloseAll();
    EXPECT_EQ(closed, (std::vector<int>{1, 3}));
    EXPECT_EQ(open.Count(), 0u);
    open.CloseAll();  // nothing is closed twice
    open.Remove(first);
    EXPECT_EQ(closed.size(), 2u);
}

// True when the peer closes the socket within kPatience.
bool ClosedByPeer(tcp::socket& socket, asio::io_context& io) {
    char byte = 0;
    std::optional<beast::error_code> result;
    socket.async_read_some(asio::buffer(&byte, 1),
                           [&result](beast::error_code ec, size_t) { result = ec; });
    io.restart();
    io.run_for(kPatience);
    return result.has_value() && *result;
}

TEST_F(PhoneServerTest, ItsEndClosesThePhonesSocketAndAHalfRequestWithoutADisconnect) {
    Serve(OnLocalhost());
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    asio::io_context io;
    tcp::socket waiting = SocketFrom(io, "127.0.0.1");
    waiting.connect(Endpoint());
    asio::write(waiting, asio::buffer(std::string("GET / HTTP/1.1\r\n")));  // it waits for more
    source->Stop();
    serving.join();
    const size_t logged = Log().size();
    source.reset();  // both connections still open until here
    EXPECT_EQ(Log().size(), logged) << "the log heard of the end: " << Log().back();

    EXPECT_TRUE(ClosedByPeer(waiting, io));
    beast::error_code error;
    phone.Read(&error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(sink.Events().empty()) << "a host stopping is no phone going away";
}

}  // namespace
