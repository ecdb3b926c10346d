// The phone source against a client that speaks to it as the page does: over loopback, plain and
// TLS, with the pairing code and without.
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "server_harness.h"

#include <cctype>

namespace {

using namespace phone_testing;
using Clock = std::chrono::steady_clock;

TEST_F(PhoneServerTest, LocalhostIsServedPlainAndThePageNeedsTheCode) {
    Serve(OnLocalhost());
    EXPECT_EQ(address.scheme, "http");
    EXPECT_EQ(address.host, "127.0.0.1");
    std::string body;
    EXPECT_EQ(Get("/?code=" + address.code, &body), 200);
    EXPECT_NE(body.find("DeviceMotionEvent.requestPermission"), std::string::npos);

    std::string wrong = address.code;
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    // Without the code, or with another, the page opens on its join screen; nothing else is served.
    for (const std::string& target : {"/?code=" + wrong, std::string("/")}) {
        std::string join;
        EXPECT_EQ(Get(target, &join), target == "/" ? 200 : 403) << target;
        EXPECT_NE(join.find("data-entry=\"join\""), std::string::npos) << target;
    }
    EXPECT_NE(body.find("data-entry=\"paired\""), std::string::npos);
    EXPECT_EQ(Get("/favicon.ico"), 403);
    EXPECT_EQ(Get("/link?code=" + wrong), 403);
    // The code as a person types it.
    std::string typed = address.code;
    for (char& c : typed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Get("/link?code=" + typed.substr(0, 4) + "%20" + typed.substr(4)), 200);
    EXPECT_EQ(Get("/other?code=" + address.code), 404);
    ASSERT_TRUE(WaitFor([&] { return Logged("refused a connection from 127.0.0.1"); }));

    // The code shows in the address lines only, never in a refusal.
    for (const std::string& line : Log()) {
        if (line.find("refused") != std::string::npos) {
            EXPECT_EQ(line.find(address.code), std::string::npos) << line;
            EXPECT_EQ(line.find(wrong), std::string::npos) << line;
        }
    }
}

TEST_F(PhoneServerTest, ThePairedPhonesInputReachesTheSinkAndVibrationReachesThePhone) {
    Serve(OnLocalhost());
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    phone.Send(R"({"motion":[0,4.903325,-9.80665]})");
    phone.Send(R"({"alive":1})");
    phone.Send(R"({"touch":{"phase":0,"count":1,"time":3.5,"x":40,"y":700}})");
    phone.Send("not json");
    ASSERT_TRUE(WaitFor([&] { return sink.Touches().size() == 1; }));
    ASSERT_EQ(sink.Accels().size(), 1u);
    EXPECT_DOUBLE_EQ(sink.Accels()[0][1], 0.5);
    EXPECT_DOUBLE_EQ(sink.Accels()[0][2], -1.0);
    PhoneTouch touch = sink.Touches()[0];
    EXPECT_EQ(touch.phase, 0);
    EXPECT_EQ(touch.count, 1);
    EXPECT_DOUBLE_EQ(touch.time, 3.5);
    EXPECT_EQ(touch.x, 40);
    EXPECT_EQ(touch.y, 700);
    EXPECT_TRUE(WaitFor([&] { return Logged("ignoring messages"); }));

    source->Vibrate();
    EXPECT_EQ(phone.Read(), R"({"vibrate":200})");
    EXPECT_TRUE(sink.Events().empty());

    // Refused messages are counted, and the count told when the phone goes.
    phone.Send(R"({"motion":[1e308,0,0]})");
    phone.Close();
    EXPECT_TRUE(WaitFor([&] {
        return Logged("phone gone (the page was closed; 2 of its messages could not be read)");
    })) << "log:\n"
        << testing::PrintToString(Log());
}

TEST_F(PhoneServerTest, OnePhoneAtATimeAndTheCodeIsNeededForTheSocketToo) {
    Serve(OnLocalhost());
    TestPhone stranger(address);
    EXPECT_EQ(stranger.Open("WRONGONE"), 403);

    TestPhone first(address), second(address);
    ASSERT_EQ(first.Open(address.code), 101);
    ASSERT_TRUE(WaitFor([&] { return Logged("phone connected"); }));
    EXPECT_EQ(second.Open(address.code), 409);
    EXPECT_TRUE(Logged("a phone is already connected"));

    // Closing the page is the disconnect event; then the next phone gets in.
    first.Close();
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    EXPECT_EQ(sink.Events(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(Logged("phone gone (the page was closed)"));
    TestPhone third(address);
    EXPECT_EQ(third.Open(address.code), 101);
}

// The host ending the session closes the phone's link: that is no phone going away.
TEST_F(PhoneServerTest, StoppingWithAPhoneConnectedGivesNoDisconnectEvent) {
    Serve(OnLocalhost());
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    ASSERT_TRUE(WaitFor([&] { return Logged("phone connected"); }));
    source->Stop();
    serving.join();
    source.reset();  // whatever is still pending ends with it
    EXPECT_TRUE(sink.Events().empty());
    EXPECT_FALSE(Logged("phone gone"));
}

TEST_F(PhoneServerTest, APhoneSilentForTheLimitIsGoneAndOneThatSaysAliveStays) {
    const PhoneOptions options = OnLocalhostQuickly();
    const auto limit = options.timings.silenceLimit;
    Serve(options);
    TestPhone talking(address);
    ASSERT_EQ(talking.Open(address.code), 101);
    // Heartbeats for longer than the limit, so the limit must restart with each.
    Clock::time_point lastSent = Clock::now();
    Clock::duration longestGap{};
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(limit / 10);
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - lastSent);
        lastSent = now;
        talking.Send(R"({"alive":1})");
    }
    // A sleep overrun by most of the limit is silence: only a machine that kept the pace judges.
    if (longestGap >= limit * 3 / 4)
        GTEST_SKIP() << "the heartbeats fell behind by "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()
                     << " ms, too near the limit to tell a lost phone from a slow machine";
    EXPECT_TRUE(sink.Events().empty());

    // Now silent, like a phone whose network went away. The limit runs from the last message
    // the server read, which it cannot have read before it was sent.
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    EXPECT_GE(Clock::now() - lastSent, limit);
    EXPECT_EQ(sink.Events(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(Logged("phone gone (no message for 1 s)"));
}

TEST_F(PhoneServerTest, AnyOtherAddressIsServedOverTlsWithTheHostsOwnCertificate) {
    PhoneOptions options;
    options.bind = "127.0.0.2";  // loopback, but not localhost: no plain HTTP
    Serve(options);
    EXPECT_EQ(address.scheme, "https");
    EXPECT_TRUE(fs::exists(configFolder + "/phone-key.pem"));
    EXPECT_TRUE(Logged("made this machine's certificate authority in " + configFolder));

    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
    // Plain HTTP to the same port gets no page, but a plain word to use https, with nothing of
    // the request in it.
    Reply plain = Fetch("/?code=" + address.code);
    EXPECT_EQ(plain.status, 400);
    EXPECT_NE(plain.body.find("https://"), std::string::npos) << plain.body;
    EXPECT_EQ(plain.body.find(address.code), std::string::npos) << plain.body;
    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
}

// A response that ends its connection over TLS is followed by the TLS end (close_notify):
// before, only TCP was shut down, which a client cannot tell from a cut connection.
TEST_F(PhoneServerTest, AConnectionEndedOverTlsIsToldItsEnd) {
    PhoneOptions options;
    options.bind = "127.0.0.2";
    Serve(options);
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    beast::get_lowest_layer(stream).expires_after(kPatience);
    beast::get_lowest_layer(stream).connect(Endpoint());
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::empty_body> request(http::verb::get, "/?code=" + address.code, 11);
    request.set(http::field::host, address.host);
    request.keep_alive(false);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200);
    // The paired page's token travels over TLS alone, as the page does.
    EXPECT_NE(response[http::field::set_cookie].find("; Secure"), beast::string_view::npos);
    char byte;
    beast::error_code end;
    stream.read_some(asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, asio::error::eof) << end.message();
}

TEST_F(PhoneServerTest, AGivenCertificateIsServedEvenOnLocalhostAndNoneIsMade) {
    LocalTrust given;
    std::string error;
    ASSERT_TRUE(EnsureLocalTrust(configFolder + "/given", {{"192.168.1.20"}, "", {}}, given, error))
        << error;
    PhoneOptions options = OnLocalhost();
    options.certFile = given.certificateFile;
    options.keyFile = given.keyFile;
    Serve(options);
    EXPECT_EQ(address.scheme, "https");
    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
    EXPECT_FALSE(fs::exists(configFolder + "/phone-key.pem"));
    EXPECT_FALSE(Logged("certificate authority"));
}

#ifndef _WIN32
TEST_F(PhoneServerTest, AFloodOfSilentConnectionsNeitherStarvesThePairedPhoneNorANewOne) {
    Serve(OnLocalhost());
    TestPhone paired(address, "127.0.0.2");
    ASSERT_EQ(paired.Open(address.code), 101);
    // The new phone's socket is made first: the test's own descriptors are not what is tried.
    asio::io_context io;
    tcp::socket newcomer = SocketFrom(io, "127.0.0.3");
    {
        Heartbeat heart(paired);
        // Far fewer descriptors than the flood has connections, and more than the server's
        // limits on them need.
        DescriptorLimit limit(160);
        Flood flood(Endpoint(), 600, 40);
        EXPECT_EQ(flood.Opened(), 600);

        // A new phone's page, from an address of its own, while the flood is still open.
        newcomer.connect(Endpoint());
        Reply page =
            Exchange(std::move(newcomer), GetRequest("/?code=" + address.code, address.host));
        EXPECT_EQ(page.status, 200);
        // The paired phone's input goes on arriving.
        const size_t before = sink.Accels().size();
        EXPECT_TRUE(Eventually([&] { return sink.Accels().size() >= before + 5; }, kPatience));
    }
    EXPECT_TRUE(sink.Events().empty()) << "the paired phone was dropped";
    EXPECT_TRUE(Logged("too many connections wait for the code"));
}

TEST_F(PhoneServerTest, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndRecovers) {
    Serve(OnLocalhost());
    asio::io_context io;
    tcp::socket client = SocketFrom(io, "127.0.0.4");  // its descriptor taken before they run out
    {
        DescriptorLimit limit(16);
        AllDescriptors none;
        // Complete in the kernel, but the server has no descriptor to accept it with.
        client.connect(Endpoint());
        EXPECT_TRUE(Eventually([&] { return Logged("cannot accept connections"); }, kPatience));

        const auto cpuBefore = ServerCpuTime();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s);
        const auto cpu = ServerCpuTime() - cpuBefore;
        const auto wall = std::chrono::steady_clock::now() - wallBefore;
        EXPECT_LT(cpu, wall / 4) << "the server spins on accept";
    }
    // With descriptors back, the connection that waited is served.
    EXPECT_EQ(
        Exchange(std::move(client), GetRequest("/?code=" + address.code, address.host)).status,
        200);
    EXPECT_EQ(CountLogged("cannot accept connections"), 1u);
}

#endif  // _WIN32

TEST_F(PhoneServerTest, AConnectionWithoutTheCodeIsClosedLongBeforeOneThatShowedIt) {
    Serve(OnLocalhostQuickly());
    asio::io_context io;
    beast::tcp_stream shown(SocketFrom(io, "127.0.0.1"));
    shown.connect(Endpoint());
    http::request<http::empty_body> request(http::verb::get, "/?code=" + address.code, 11);
    request.set(http::field::host, address.host);
    http::write(shown, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(shown, buffer, response);
    ASSERT_EQ(response.result(), http::status::ok);
    ASSERT_TRUE(response.keep_alive());

    // A connection that never says a word, opened after the one that stays open for more.
    tcp::socket silent = SocketFrom(io, "127.0.0.1");
    silent.connect(Endpoint());
    char byte;
    std::optional<beast::error_code> closed;
    silent.async_read_some(asio::buffer(&byte, 1),
                           [&](beast::error_code ec, size_t) { closed = ec; });
    io.run_for(kPatience);
    ASSERT_TRUE(closed.has_value()) << "still open";
    EXPECT_EQ(*closed, asio::error::eof) << closed->message();

    beast::error_code open;
    shown.socket().non_blocking(true);
    shown.socket().read_some(asio::buffer(&byte, 1), open);
    EXPECT_EQ(open, asio::error::would_block) << "the connection that showed the code went first";
}

// A keep-alive connection that showed the code and then says nothing is closed after the idle
// time, long before the request timeout that held it before.
TEST_F(PhoneServerTest, AnIdleKeptAliveConnectionIsClosedAfterTheIdleTime) {
    PhoneOptions options = OnLocalhost();
    options.timings.keepAliveIdle = std::chrono::seconds(1);
    options.timings.requestTimeout = std::chrono::seconds(120);
    Serve(options);
    asio::io_context io;
    beast::tcp_stream shown(SocketFrom(io, "127.0.0.1"));
    shown.connect(Endpoint());
    http::request<http::empty_body> request(http::verb::get, "/link?code=" + address.code, 11);
    request.set(http::field::host, address.host);
    http::write(shown, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(shown, buffer, response);
    ASSERT_TRUE(response.keep_alive());
    char byte;
    std::optional<beast::error_code> closed;
    shown.socket().async_read_some(asio::buffer(&byte, 1),
                                   [&](beast::error_code ec, size_t) { closed = ec; });
    io.run_for(std::chrono::seconds(60));
    ASSERT_TRUE(closed.has_value()) << "still open";
    EXPECT_EQ(*closed, asio::error::eof) << closed->message();
}

// Forgetting the phones: the connected one is let go, and neither its token nor the old code
// lets a page in; the new address does.
TEST_F(PhoneServerTest, ForgottenPhonesNeedTheNewCode) {
    Serve(OnLocalhost());
    const Reply paired = Fetch("/?code=" + address.code);
    ASSERT_EQ(paired.status, 200);
    const std::string cookie = CookieOf(paired.cookie);
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    source->ForgetPhones();
    ASSERT_TRUE(Eventually([&] { return !sink.Events().empty(); }, kPatience)) << "let go";
    EXPECT_TRUE(Logged("forgot the phones that paired"));
    EXPECT_EQ(Send(GetRequestWithCookie("/?code=" + address.code, address.host, cookie)).status,
              403);
    const Address renewed = SplitAddress(source->PageAddress());
    EXPECT_NE(renewed.code, address.code);
    EXPECT_EQ(Get("/?code=" + renewed.code), 200);
    EXPECT_TRUE(Logged(renewed.code));
}

TEST_F(PhoneServerTest, WrongCodesFromOneAddressAreSlowedAndToldBrieflyWhileAnotherIsServed) {
    Serve(OnLocalhost());
    const auto start = std::chrono::steady_clock::now();
    const std::string wrong = WrongCode(address.code);
    int refused = 0;
    Reply slowed;
    for (int i = 0; i < 20 && slowed.status != 429; ++i) {
        Reply reply = Fetch("/?code=" + wrong, "127.0.0.5");
        if (reply.status == 403)
            ++refused;
        else
            slowed = reply;
    }
    EXPECT_GE(refused, 5) << "a few wrong codes are free";
    ASSERT_EQ(slowed.status, 429);
    EXPECT_GE(std::stoi(slowed.retryAfter), 1);

    // The phone on another address is served at once, page and socket.
    EXPECT_EQ(Fetch("/?code=" + address.code, "127.0.0.1").status, 200);
    TestPhone phone(address, "127.0.0.1");
    EXPECT_EQ(phone.Open(address.code), 101);

    // A hundred more: one line at once, then one for each period of five seconds at most.
    for (int i = 0; i < 100; ++i)
        Fetch("/?code=" + wrong, "127.0.0.5");
    ASSERT_TRUE(Eventually([&] { return Logged("more connections from 127.0.0.5"); }, kPatience));
    const auto periods = (std::chrono::steady_clock::now() - start) / 5s + 1;
    EXPECT_LE(CountLogged("127.0.0.5"), static_cast<size_t>(1 + periods + 1));
    EXPECT_TRUE(Logged("too many wrong pairing codes"));
}

TEST_F(PhoneServerTest, TheSocketNeedsBothThePairingCodeAndThePagesOwnOrigin) {
    Serve(OnLocalhost());
    struct Case {
        std::string origin;
        std::string code;
    };
    for (const Case& refused : {Case{"https://elsewhere.example", address.code},
                                Case{"", address.code}, Case{"http://127.0.0.1:1", address.code},
                                Case{OwnOrigin(address), WrongCode(address.code)}}) {
        TestPhone phone(address, "127.0.0.1", refused.origin);
        EXPECT_EQ(phone.Open(refused.code), 403) << refused.origin << " " << refused.code;
    }
    EXPECT_TRUE(Logged("a socket opened by another page"));
    // A page elsewhere whose name was made to point here names itself in Host and Origin alike.
    const std::string elsewhere = "evil.example:" + address.port;
    EXPECT_EQ(
        Send("GET /ws?code=" + address.code + " HTTP/1.1\r\nHost: " + elsewhere +
             "\r\nOrigin: http://" + elsewhere +
             "\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            .status,
        403);
    TestPhone phone(address, "127.0.0.1", OwnOrigin(address));
    EXPECT_EQ(phone.Open(address.code), 101);
}

TEST_F(PhoneServerTest, ABinaryMessageEndsTheSocketAndIsNoInput) {
    Serve(OnLocalhost());
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    phone.SendBinary(R"({"motion":[0,0,9.80665]})");
    beast::error_code ec;
    phone.Read(&ec);
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    EXPECT_EQ(phone.CloseReason().code, websocket::close_code::unknown_data);
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    EXPECT_EQ(sink.Events(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(sink.Accels().empty());
    EXPECT_TRUE(Logged("phone gone (it sent binary data"));
}

struct MalformedCase {
    const char* name;
    std::string request;  // CODE stands for the pairing code
    int status;
};

void PrintTo(const MalformedCase& malformed, std::ostream* out) {
    *out << malformed.name;
}

class MalformedRequestTest : public PhoneServerTest,
                             public testing::WithParamInterface<MalformedCase> {};

// Even with the right code, what the page never sends is answered with a status and closed.
TEST_P(MalformedRequestTest, IsAnsweredWithAClientErrorBeforeTheClose) {
    Serve(OnLocalhost());
    std::string request = GetParam().request;
    request.replace(request.find("CODE"), 4, address.code);
    Reply reply = Send(request);
    EXPECT_EQ(reply.status, GetParam().status) << reply.body;
    EXPECT_TRUE(WaitFor([&] { return Logged("a malformed request"); }));
    EXPECT_EQ(Get("/?code=" + address.code), 200) << "the server goes on serving";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    testing::Values(
        MalformedCase{"HeaderOver8KB",
                      "GET /?code=CODE HTTP/1.1\r\nHost: h\r\nX-Filler: " + std::string(8300, 'x') +
                          "\r\n\r\n",
                      431},
        MalformedCase{"ABody",
                      "GET /?code=CODE HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 413},
        MalformedCase{"AChunkedBody",
                      "POST /?code=CODE HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n0\r\n\r\n",
                      413},
        MalformedCase{"ContentLengthNotANumber",
                      "GET /?code=CODE HTTP/1.1\r\nHost: h\r\nContent-Length: five\r\n\r\n", 400},
        MalformedCase{"TwoContentLengths",
                      "GET /?code=CODE HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                      "Content-Length: 7\r\n\r\n",
                      400},
        MalformedCase{"NoHttpVersion", "GET /?code=CODE HTTP/9\r\nHost: h\r\n\r\n", 400},
        MalformedCase{"NoHost", "GET /?code=CODE HTTP/1.1\r\n\r\n", 400},
        MalformedCase{"NoHostInHttp10", "GET /?code=CODE HTTP/1.0\r\n\r\n", 400}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Many short header lines, the request line ending at each of eight byte offsets, sent in
// pieces: Boost's own limit leaves out the fields it has taken, and 10,000 headers got 200 at 3
// of the 8 offsets.
TEST_F(PhoneServerTest, TheHeaderLimitHoldsForManyShortFieldsAtEveryAlignment) {
    Serve(OnLocalhost());
    std::string fields;
    for (int i = 0; i < 10000; ++i)
        fields += "X: yyy\r\n";  // 8 bytes: each piece ends at the same place in a line
    for (size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        const std::string request = "GET /?code=" + address.code +
                                    "&pad=" + std::string(offset, 'p') +
                                    " HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n";
        // In pieces, as a network brings them: each read then holds less than the limit.
        asio::io_context io;
        tcp::socket socket = SocketFrom(io, "127.0.0.1");
        socket.connect(Endpoint());
        socket.set_option(tcp::no_delay(true));
        beast::error_code ec;
        constexpr size_t kPiece = 4096;
        for (size_t at = 0; at + kPiece < request.size() && !ec; at += kPiece) {
            asio::write(socket, asio::buffer(request.data() + at, kPiece), ec);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(
            Exchange(std::move(socket), request.substr(request.size() / kPiece * kPiece)).status,
            431);
    }
    // Just under the limit is still served.
    std::string under;
    while (under.size() < 7000)
        under += "X: y\r\n";
    EXPECT_EQ(
        Send("GET /?code=" + address.code + " HTTP/1.1\r\nHost: h\r\n" + under + "\r\n").status,
        200);
}

#ifndef _WIN32
// Eight connections at once, one at each alignment, send 10 MB of header lines each without the
// code, in pieces. Before, 50 MB on one grew the host from 22 to 502 MB, and four such left
// 1.1 GB after they closed.
TEST_F(PhoneServerTest, AHugeHeaderCostsTheHostNoMoreThanTheLimit) {
    Serve(OnLocalhost());
    const size_t before = ResidentBytes();
    constexpr size_t kPiece = 4096;
    std::string lines;
    while (lines.size() < 2 * kPiece)
        lines += "X: yyy\r\n";
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (int offset = 0; offset < 8; ++offset) {
        senders.emplace_back([&, offset] {
            asio::io_context io;
            tcp::socket socket = SocketFrom(io, "127.0.0." + std::to_string(20 + offset));
            socket.connect(Endpoint());
            socket.set_option(tcp::no_delay(true));
            const int fd = socket.native_handle();
            // Written and read at once: the answer comes while the header is still being sent.
            std::thread writer([&] {
                const std::string head =
                    "GET /?pad=" + std::string(offset, 'p') + " HTTP/1.1\r\nHost: h\r\n";
                // The head, then lines without end, cut every kPiece bytes: after the first,
                // every piece is the same.
                const std::string first = (head + lines).substr(0, kPiece);
                const std::string next = lines.substr((kPiece - head.size()) % 8, kPiece);
                bool sent = send(fd, first.data(), kPiece, MSG_NOSIGNAL) > 0;
                for (int n = 1; sent && n < 10 * 256; ++n) {
                    std::this_thread::sleep_for(1ms);
                    sent = send(fd, next.data(), kPiece, MSG_NOSIGNAL) > 0;
                }
                shutdown(fd, SHUT_WR);
            });
            std::string got;
            char part[4096];
            for (ssize_t n; got.size() < 12 && (n = recv(fd, part, sizeof part, 0)) > 0;)
                got.append(part, static_cast<size_t>(n));
            shutdown(fd, SHUT_RDWR);  // the writer stops here at the latest
            writer.join();
            answered += got.rfind("HTTP/1.1 431", 0) == 0;
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(answered, 8);
    EXPECT_LT(ResidentBytes(), before + (20 << 20)) << "from " << before;
    EXPECT_EQ(Get("/?code=" + address.code), 200);
}
#endif  // _WIN32

TEST_F(PhoneServerTest, APortInUseLeavesNoCertificateBehind) {
    asio::io_context io;
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    PhoneOptions options;
    options.bind = "127.0.0.2";  // served over TLS: the host would make its own certificate
    options.port = taken.local_endpoint().port();
    options.configDirectory = configFolder;
    PhoneSource busy(options, sink, [](const std::string&) {});
    std::string error;
    EXPECT_FALSE(busy.Start(error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(configFolder + "/phone-key.pem"));
    EXPECT_FALSE(fs::exists(configFolder + "/phone-cert.pem"));
}

// Another program that asks to share the port is turned away while the host listens, as is the
// reverse (the listener once set SO_REUSEADDR, with which Windows shares a port).
TEST_F(PhoneServerTest, AnotherSocketCannotShareTheListeningPort) {
    Serve(OnLocalhost());
    asio::io_context io;
    tcp::acceptor other(io);
    other.open(tcp::v4());
    other.set_option(tcp::acceptor::reuse_address(true));
    beast::error_code ec;
    other.bind(Endpoint(), ec);
    if (!ec)
        other.listen(asio::socket_base::max_listen_connections, ec);
    EXPECT_TRUE(ec) << "bound and listened beside the host";
    EXPECT_EQ(Get("/?code=" + address.code), 200);
}

// What the page needs besides its input: the game's scene, answers to its pings, its keys, and
// why its socket failed.
TEST_F(PhoneServerTest, ThePageIsToldTheSceneAndAnsweredAndItsKeysArrive) {
    Serve(OnLocalhost());
    source->SetScene("Menu");
    EXPECT_EQ(Get("/link?code=" + address.code), 200);
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    // The scene set before the phone came: it is told on arrival.
    EXPECT_EQ(phone.Read(), R"({"scene":"Menu"})");
    source->SetScene("Target");
    EXPECT_EQ(phone.Read(), R"({"scene":"Target"})");
    phone.Send(R"({"ping":3})");
    EXPECT_EQ(phone.Read(), R"({"pong":3.0})");
    phone.Send(R"({"key":[0,1]})");
    phone.Send(R"({"key":[0,0]})");
    ASSERT_TRUE(WaitFor([&] { return sink.Keys().size() == 2; }));
    EXPECT_EQ(sink.Keys(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));

    std::string body;
    EXPECT_EQ(Get("/link?code=" + address.code, &body), 409);  // taken, by this phone
    EXPECT_EQ(body, R"({"phone":true})");
    EXPECT_EQ(Get("/link?code=WRONGONE", &body), 403);
    EXPECT_NE(body.find("out of date"), std::string::npos) << body;
    EXPECT_EQ(Get("/certificate?code=" + address.code), 404);  // plain HTTP: none to offer
}

TEST_F(PhoneServerTest, TheCertificateIsOfferedToAPairedPhoneOnly) {
    PhoneOptions options;
    options.bind = "127.0.0.2";
    Serve(options);
    EXPECT_EQ(GetOverTls("/certificate"), 403);
    std::string body;
    EXPECT_EQ(GetOverTls("/certificate?code=" + address.code, &body), 200);
    EXPECT_EQ(body.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << body;
}

#ifndef _WIN32
// A configuration folder, or a file in it, that is not the user's own, or a link: the host stops
// and names it. Before, run as root, a folder of another user's (mode 0777) was made 0700 but
// stayed theirs, and a pairing code or authority planted there was used.
TEST_F(PhoneServerTest, AConfigurationFolderNotTheUsersOwnStopsTheHost) {
    const std::string planted = configFolder + "/planted";
    ASSERT_TRUE(fs::create_directory(planted));
    std::ofstream(planted + "/pairing-code") << "ABCDEFGH\n";
    struct Case {
        const char* name;
        std::string folder;
        std::function<bool()> prepare;  // false: cannot be made here
        std::string named;              // in the error
    };
    const std::string linked = configFolder + "/linked", own = configFolder + "/own",
                      foreign = configFolder + "/foreign";
    const std::vector<Case> cases = {
        {"the folder is a link", linked,
         [&] { return symlink(planted.c_str(), linked.c_str()) == 0; }, linked},
        {"the code is a link", own,
         [&] {
             return mkdir(own.c_str(), 0700) == 0 && symlink((planted + "/pairing-code").c_str(),
                                                             (own + "/pairing-code").c_str()) == 0;
         },
         own + "/pairing-code"},
        {"the folder is another user's", foreign,
         [&] {
             return mkdir(foreign.c_str(), 0777) == 0 && chmod(foreign.c_str(), 0777) == 0 &&
                    chown(foreign.c_str(), 65534, 65534) == 0;
         },
         foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == foreign && geteuid() != 0)
            continue;  // only root can give a folder away
        ASSERT_TRUE(c.prepare());
        PhoneOptions options = OnLocalhost();
        options.port = 0;
        options.configDirectory = c.folder;
        PhoneSource refused(options, sink, [](const std::string&) {});
        std::string error;
        EXPECT_FALSE(refused.Start(error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(refused.PageAddress().find("ABCDEFGH"), std::string::npos);
    }
}
#endif  // _WIN32

struct OptionsCase {
    const char* name;
    const char* bind;
    bool insecure;
    const char* cert;
    const char* key;
    const char* error;  // a part of the reason
};

class PhoneOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(PhoneOptionsTest, RefusesToStart) {
    PhoneOptions options;
    options.bind = GetParam().bind;
    options.insecureLocalhost = GetParam().insecure;
    options.certFile = GetParam().cert;
    options.keyFile = GetParam().key;
    options.port = 0;
    RecordingSink sink;
    PhoneSource source(options, sink, [](const std::string&) {});
    std::string error;
    EXPECT_FALSE(source.Start(error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneOptionsTest,
    testing::Values(
        OptionsCase{"PlainHttpOnAllInterfaces", "0.0.0.0", true, "", "", "--insecure-localhost"},
        OptionsCase{"CertificateWithoutKey", "", false, "/nonexistent.pem", "", "--key"},
        OptionsCase{"UnreadableCertificate", "127.0.0.2", false, "/nonexistent/cert.pem",
                    "/nonexistent/key.pem", "/nonexistent/cert.pem"},
        OptionsCase{"NotAnAddress", "phone.local", false, "", "", "phone.local"}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

}  // namespace
