// The phone server against strangers who keep at it: connections opened faster than they can
// wait, wrong codes from many addresses, junk where a TLS handshake should be, and a page that
// asks for pongs it never reads. Each time the phone gets in, or the cost stays bounded.
#include <cstdlib>
#include <fstream>

#include <openssl/ssl.h>

#include "server_harness.h"

namespace {

using namespace phone_testing;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32
// Strangers on addresses 127.0.1.1 and up, from a child process: perSecond times a second the
// next together of the addresses in turn (all of them unless told) each open a connection and
// say nothing on it, holding it open until the server closes it.
class ChurningFlood {
  public:
    ChurningFlood(const tcp::endpoint& to, int addresses, int perSecond, int together = 0) {
        int done[2];
        if (pipe2(done, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0)
            Run(to.port(), addresses, perSecond, together > 0 ? together : addresses, done[0]);
        close(done[0]);
        done_ = done[1];
    }
    ~ChurningFlood() {
        if (pid_ <= 0)
            return;
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ChurningFlood(const ChurningFlood&) = delete;
    ChurningFlood& operator=(const ChurningFlood&) = delete;

  private:
    static constexpr int kMostOpen = 8192;

    static int64_t NowMs() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
    }

    // The child: system calls alone, since it is a copy of a process with threads.
    [[noreturn]] static void Run(uint16_t port, int addresses, int perSecond, int together,
                                 int done) {
        close_range(3, done - 1, 0);  // nothing of the parent's, its server sockets least of all
        close_range(done + 1, ~0U, 0);
        RaiseDescriptorLimit();
        const sockaddr_in server = LoopbackAddress(port);
        static pollfd open[kMostOpen + 1];
        open[0] = pollfd{done, POLLIN, 0};
        int count = 0;
        const int64_t start = NowMs();
        int a = 0;
        for (int64_t tick = 0;; ++tick) {
            for (int n = 0; n < together && count < kMostOpen; ++n, a = (a + 1) % addresses) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | (1u + a));
                if (fd < 0)
                    continue;
                if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                    (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
                     errno != EINPROGRESS)) {
                    close(fd);
                    continue;
                }
                open[++count] = pollfd{fd, POLLIN, 0};
            }
            // Until the next round, closing those the server closed.
            const int64_t next = start + (tick + 1) * 1000 / perSecond;
            for (int64_t now = NowMs(); now < next; now = NowMs()) {
                if (poll(open, count + 1, static_cast<int>(next - now)) <= 0)
                    continue;
                if (open[0].revents != 0)
                    _exit(0);
                for (int i = count; i >= 1; --i) {
                    if (open[i].revents == 0)
                        continue;
                    close(open[i].fd);
                    open[i] = open[count--];
                }
            }
        }
    }

    pid_t pid_ = -1;
    int done_ = -1;
};

// 64 addresses each open a hundred connections a second and hold them: as many addresses as
// there are slots for connections that wait for the code. A phone on an address of its own sends
// its request 30 ms after it connects, as a phone's browser on a network may.
TEST_F(PhoneServerTest, APhoneGetsInWhileEveryWaitingSlotIsFloodedFromAnAddressOfItsOwn) {
    Serve(OnLocalhost());
    ChurningFlood flood(Endpoint(), 64, 100);
    ASSERT_TRUE(
        Eventually([&] { return Logged("too many connections wait for the code"); }, kPatience));
    int admitted = 0;
    constexpr int kTries = 10;
    for (int i = 0; i < kTries; ++i) {
        asio::io_context io;
        tcp::socket phone = SocketFrom(io, "127.0.0.200");
        phone.connect(Endpoint());
        std::this_thread::sleep_for(30ms);
        const Reply reply =
            Exchange(std::move(phone), GetRequest("/link?code=" + address.code, address.host));
        admitted += reply.status == 200;
    }
    EXPECT_EQ(admitted, kTries);
    TestPhone phone(address, "127.0.0.200");
    EXPECT_EQ(phone.Open(address.code), 101);
}

// A phone's visit, each request on a connection of its own as a browser may open them, each
// sent 30 ms after its connection opens, as on a network: the page, /link, the socket, /link
// again, 50 ms apart; true for each that was served.
std::vector<bool> Visit(const tcp::endpoint& to, const Address& address, const std::string& from) {
    std::vector<bool> served;
    const auto ask = [&](const std::string& request, int status) {
        asio::io_context io;
        tcp::socket socket = SocketFrom(io, from);
        beast::error_code ec;
        socket.connect(to, ec);
        std::this_thread::sleep_for(30ms);
        served.push_back(!ec && Exchange(std::move(socket), request).status == status);
        std::this_thread::sleep_for(50ms);
    };
    ask(GetRequest("/?code=" + address.code, address.host), 200);
    ask(GetRequest("/link?code=" + address.code, address.host), 200);
    ask("GET /ws?code=" + address.code + " HTTP/1.1\r\nHost: " + address.host +
            "\r\nOrigin: " + OwnOrigin(address) +
            "\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        101);
    ask(GetRequest("/link?code=" + address.code, address.host), 200);
    return served;
}

// 64 addresses in turn open 100 connections a second together and hold them, each address
// quieter than a phone; phones visit from ten fresh addresses, and one reloads its page every
// 0.3 s. Before, the visits got 19 of 40 requests through (the socket, the third connection,
// closed every time) and the reloads 2 of 20: the phone's own burst made its address the
// busiest of all.
TEST_F(PhoneServerTest, APhonesVisitAndItsReloadsAreServedWhileQuietAddressesFloodTheSlots) {
    Serve(OnLocalhost());
    ChurningFlood flood(Endpoint(), 64, 100, 1);
    ASSERT_TRUE(
        Eventually([&] { return Logged("too many connections wait for the code"); }, kPatience));
    int served = 0, asked = 0;
    for (int visit = 0; visit < 10; ++visit) {
        for (bool one : Visit(Endpoint(), address, "127.0.0." + std::to_string(200 + visit))) {
            served += one;
            ++asked;
        }
    }
    int reloads = 0;
    for (int reload = 0; reload < 20; ++reload) {
        asio::io_context io;
        tcp::socket socket = SocketFrom(io, "127.0.0.199");
        beast::error_code ec;
        socket.connect(Endpoint(), ec);
        std::this_thread::sleep_for(30ms);
        reloads +=
            !ec && Exchange(std::move(socket), GetRequest("/?code=" + address.code, address.host))
                           .status == 200;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_GE(served, asked - 4) << "of " << asked;
    EXPECT_GE(reloads, 18) << "of 20";
}

// The first bytes a TLS client sends (its ClientHello), made once: replaying them costs a
// stranger nothing, and the server a handshake's work each time.
std::string CannedClientHello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_connect(ssl);  // wants to read: the hello is written
    std::string hello(static_cast<size_t>(BIO_pending(out)), '\0');
    BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

// From a child process: processes x each keeping perProcess connections from 127.0.0.7 that
// send the canned hello, read the server's answer and start again, until it goes.
class HandshakeFlood {
  public:
    HandshakeFlood(const tcp::endpoint& to, int processes, int perProcess) {
        const std::string hello = CannedClientHello();
        for (int p = 0; p < processes; ++p) {
            int done[2];
            if (pipe2(done, O_CLOEXEC) != 0)
                return;
            const pid_t pid = fork();
            if (pid == 0)
                Run(to.port(), hello, perProcess, done[0]);
            close(done[0]);
            children_.emplace_back(pid, done[1]);
        }
    }
    ~HandshakeFlood() {
        for (auto [pid, done] : children_) {
            close(done);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    HandshakeFlood(const HandshakeFlood&) = delete;
    HandshakeFlood& operator=(const HandshakeFlood&) = delete;

  private:
    [[noreturn]] static void Run(uint16_t port, const std::string& hello, int count, int done) {
        close_range(3, done - 1, 0);
        close_range(done + 1, ~0U, 0);
        RaiseDescriptorLimit();
        const sockaddr_in server = LoopbackAddress(port);
        std::vector<pollfd> open(static_cast<size_t>(count) + 1);
        open[0] = pollfd{done, POLLIN, 0};
        const auto connectOne = [&] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | 7u);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
                (void)!send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                return fd;
            }
            if (fd >= 0)
                close(fd);
            return -1;
        };
        for (int i = 1; i <= count; ++i)
            open[static_cast<size_t>(i)] = pollfd{connectOne(), POLLIN, 0};
        char scratch[16384];
        for (;;) {
            if (poll(open.data(), open.size(), 100) < 0)
                continue;
            if (open[0].revents != 0)
                _exit(0);
            for (size_t i = 1; i < open.size(); ++i) {
                if (open[i].fd >= 0 && open[i].revents == 0)
                    continue;
                if (open[i].fd >= 0) {
                    (void)!recv(open[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
                    close(open[i].fd);
                }
                open[i].fd = connectOne();
                open[i].revents = 0;
            }
        }
    }

    std::vector<std::pair<pid_t, int>> children_;
};

// A paired phone over TLS pings while one address replays a canned ClientHello from 4
// processes x 50 connections. Before, the phone had 2 of 30 answers within a second, the host
// at 100 % CPU, every handshake on its one thread.
TEST_F(PhoneServerTest, AHandshakeFloodLeavesThePairedPhoneItsRoundTrip) {
    PhoneOptions options;
    options.bind = "127.0.0.2";
    Serve(options);
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
    beast::get_lowest_layer(ws).socket() = SocketFrom(io, "127.0.0.1");
    beast::get_lowest_layer(ws).connect(Endpoint());
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        request.set(http::field::origin, OwnOrigin(address));
    }));
    ws.handshake(address.host + ":" + address.port, "/ws?code=" + address.code);

    HandshakeFlood flood(Endpoint(), 4, 50);
    std::this_thread::sleep_for(1s);
    int answered = 0;
    ws.text(true);
    for (int ping = 1; ping <= 30; ++ping) {
        ws.write(asio::buffer(R"({"ping":)" + std::to_string(ping) + "}"));
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
        io.restart();
        io.run_for(1s);
        answered += result && !*result;
        if (!result) {
            io.restart();
            io.run_for(kPatience);  // the late answer, so that the next is the next ping's
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(answered, 24) << "of 30 within a second";

    // And a new phone's page, over a handshake of its own, from addresses of their own.
    int pages = 0;
    for (int i = 0; i < 10; ++i) {
        asio::io_context pageIo;
        beast::ssl_stream<beast::tcp_stream> page(pageIo, tls);
        beast::get_lowest_layer(page).socket() =
            SocketFrom(pageIo, "127.0.0." + std::to_string(30 + i));
        beast::get_lowest_layer(page).expires_after(1s);
        beast::error_code ec;
        beast::get_lowest_layer(page).connect(Endpoint(), ec);
        if (!ec)
            page.handshake(asio::ssl::stream_base::client, ec);
        http::request<http::empty_body> request(http::verb::get, "/?code=" + address.code, 11);
        request.set(http::field::host, address.host);
        if (!ec)
            http::write(page, request, ec);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        if (!ec)
            http::read(page, buffer, response, ec);
        pages += !ec && response.result_int() == 200;
    }
    EXPECT_GE(pages, 8) << "of 10 within a second";
}

// A code seen once: keep-alive connections from addresses 127.0.5.1 and up, each showing the
// code at once and asking again every two seconds, until the flood goes.
Flood::Asking CodeHolders(const Address& address) {
    return {"GET /link?code=" + address.code + " HTTP/1.1\r\nHost: " + address.host + "\r\n\r\n",
            5};
}

// 994 keep-alive connections that showed the code, from 100 addresses, each asking every two
// seconds, against a host with a few hundred descriptors. Before, they were all kept: the host
// logged "cannot accept" and a phone got in 0 of 30 times.
TEST_F(PhoneServerTest, ConnectionsThatShowedTheCodeCannotTakeEveryDescriptor) {
    Serve(OnLocalhost());
    // The phones' sockets are made first: the test's own descriptors are not what is tried.
    asio::io_context io;
    std::vector<tcp::socket> phones;
    for (int i = 0; i < 10; ++i)
        phones.push_back(SocketFrom(io, "127.0.0." + std::to_string(100 + i)));
    DescriptorLimit limit(300);
    Flood flood(Endpoint(), 994, 100, CodeHolders(address));
    EXPECT_GT(flood.Opened(), 900);
    std::this_thread::sleep_for(1s);  // for the server to take what it takes of them
    int served = 0;
    for (tcp::socket& phone : phones) {
        beast::error_code ec;
        phone.connect(Endpoint(), ec);
        served +=
            !ec &&
            Exchange(std::move(phone), GetRequest("/?code=" + address.code, address.host)).status ==
                200;
    }
    EXPECT_GE(served, 9) << "of 10";
}

// A paired page sends motion as fast as it can. Before, the host took 90-102 k messages a
// second from one link, at 190 % CPU.
TEST_F(PhoneServerTest, ALinkPastItsMessageRateIsDroppedAndSlowedAndTold) {
    Serve(OnLocalhost());
    TestPhone phone(address);
    ASSERT_EQ(phone.Open(address.code), 101);
    const auto cpuBefore = ServerCpuTime();
    const auto start = Clock::now();
    std::thread sender([&] {
        try {
            for (int i = 0; i < 1000; ++i)
                phone.Send(R"({"motion":[0,0,9.80665]})");
        } catch (const std::exception&) {
        }
    });
    sender.join();
    // Closed after its last message: once the host has heard it go, it has read them all.
    phone.Close();
    ASSERT_TRUE(Eventually([&] { return !sink.Events().empty(); }, kPatience));
    const auto wall = Clock::now() - start;
    const auto cpu = ServerCpuTime() - cpuBefore;
    const double seconds = std::chrono::duration<double>(wall).count();
    // The burst, then a hundred a second, with room for a slow machine's clock.
    EXPECT_LE(sink.Accels().size(), static_cast<size_t>(100 + 110 * (seconds + 1)));
    EXPECT_LT(cpu, wall) << "more than a core";
    EXPECT_TRUE(Eventually([&] { return Logged("a second, were dropped"); }, kPatience));
}

// A code holder pairs and leaves 40 times in a row. Before, each time added a connect line, a
// leave line and the whole QR code (1,500 times in 10 s: 5-6 MB of log).
TEST_F(PhoneServerTest, PairingAndLeavingOverAndOverTellsOfItFewTimes) {
    Serve(OnLocalhost());
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        TestPhone phone(address, "127.0.0." + std::to_string(1 + i % 8));
        ASSERT_EQ(phone.Open(address.code), 101);
        phone.Close();
        ASSERT_TRUE(Eventually([&] { return sink.Events().size() == static_cast<size_t>(i + 1); },
                               kPatience));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(CountLogged("phone connected from") + CountLogged("phone gone"),
              static_cast<size_t>(4 + seconds / 3 + 1));
    EXPECT_LE(CountLogged("the address again"), static_cast<size_t>(1 + seconds / 10 + 1));
    EXPECT_EQ(sink.Events().size(), 40u) << "the module hears of every one";
}

#endif  // _WIN32

// Requests with wrong codes, from count addresses 127.0.3.1 and up in turn, as fast as two
// threads send them, for as long as it lives.
class Guessers {
  public:
    Guessers(const tcp::endpoint& to, const Address& address, int count) {
        for (int t = 0; t < 2; ++t) {
            threads_.emplace_back([this, to, count, t,
                                   request = GetRequest("/link?code=" + WrongCode(address.code),
                                                        address.host)] {
                asio::io_context io;
                for (int n = t; going_; n += 2) {
                    beast::error_code ec;
                    tcp::socket socket = SocketFrom(io, "127.0.3." + std::to_string(1 + n % count));
                    socket.connect(to, ec);
                    if (!ec)
                        asio::write(socket, asio::buffer(request), ec);
                    std::array<char, 512> response;
                    while (!ec)
                        socket.read_some(asio::buffer(response), ec);
                }
            });
        }
    }
    ~Guessers() {
        going_ = false;
        for (std::thread& thread : threads_)
            thread.join();
    }

  private:
    std::atomic<bool> going_{true};
    std::vector<std::thread> threads_;
};

// The page of a phone, left open with yesterday's code, tries it twice; then the phone gets the
// right one, while strangers on 20 other addresses go on guessing fast.
TEST_F(PhoneServerTest, AStaleCodeWaitsOnlyForItsOwnRecordWhileStrangersGuessFast) {
    Serve(OnLocalhost());
    Guessers strangers(Endpoint(), address, 20);
    ASSERT_TRUE(Eventually([&] { return Logged("too many wrong pairing codes"); }, kPatience));
    const std::string phone = "127.0.0.200";
    const auto triesUntil = [&](const std::string& code, int status) {
        const auto deadline = Clock::now() + kPatience;
        for (Reply reply; Clock::now() < deadline;) {
            reply = Fetch("/link?code=" + code, phone);
            if (reply.status == status)
                return true;
            if (reply.status != 429)
                return false;
            std::this_thread::sleep_for(std::chrono::seconds(std::stoi(reply.retryAfter)));
        }
        return false;
    };
    ASSERT_TRUE(triesUntil(WrongCode(address.code), 403));
    ASSERT_TRUE(triesUntil(WrongCode(address.code), 403));
    ASSERT_TRUE(triesUntil(address.code, 200));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Fetch("/link?code=" + address.code, phone).status, 200);
}

// Guessers that each look like a phone: count addresses 127.0.4.1 and up, each asking about once
// a second with a wrong code, in turn, for as long as it lives.
class SlowGuessers {
  public:
    SlowGuessers(const tcp::endpoint& to, const Address& address, int count)
        : thread_([this, to, count,
                   request = GetRequest("/?code=" + WrongCode(address.code), address.host)] {
              const auto step = std::chrono::duration_cast<Clock::duration>(1s) / count;
              auto next = Clock::now();
              for (int n = 0; going_; ++n) {
                  asio::io_context io;
                  tcp::socket socket = SocketFrom(io, "127.0.4." + std::to_string(1 + n % count));
                  beast::error_code ec;
                  socket.connect(to, ec);
                  if (!ec)
                      Exchange(std::move(socket), request);
                  next += step;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~SlowGuessers() {
        going_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> going_{true};
    std::thread thread_;
};

// Slow guessers on 25 addresses take every wrong code as the budget refills. A page that paired
// before reloads with its token, and phones come for their first pairing, each from an address
// of its own. Before, a phone with the right code got in 3 of 30 times beside them (and 1 of 30
// beside 100 addresses, none beside 2,000), and its 429 said the wrong codes were its own.
TEST_F(PhoneServerTest, SlowGuessersNeitherKeepAPairedPageOutNorAFirstPairing) {
    Serve(OnLocalhost());
    const Reply paired = Fetch("/?code=" + address.code, "127.0.0.150");
    ASSERT_EQ(paired.status, 200);
    EXPECT_NE(paired.cookie.find("HttpOnly"), std::string::npos) << paired.cookie;
    EXPECT_NE(paired.cookie.find("SameSite=Strict"), std::string::npos) << paired.cookie;
    const std::string cookie = CookieOf(paired.cookie);
    ASSERT_GE(cookie.size(), std::string("bowpad_pair=").size() + 32) << "128 bits or more";
    EXPECT_FALSE(Logged(cookie.substr(cookie.find('=') + 1))) << "a token is a secret";

    SlowGuessers guessers(Endpoint(), address, 25);
    ASSERT_TRUE(Eventually([&] { return Logged("too many wrong pairing codes"); }, kPatience));
    std::this_thread::sleep_for(2s);
    int reloads = 0, firsts = 0;
    std::string refusal;
    for (int i = 0; i < 10; ++i) {
        asio::io_context io;
        tcp::socket page = SocketFrom(io, "127.0.0.150");
        page.connect(Endpoint());
        reloads += Exchange(std::move(page),
                            GetRequestWithCookie("/?code=" + address.code, address.host, cookie))
                       .status == 200;
        const Reply first = Fetch("/?code=" + address.code, "127.0.0." + std::to_string(160 + i));
        firsts += first.status == 200;
        if (first.status == 429)
            refusal = first.body;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(reloads, 10);
    EXPECT_GE(firsts, 8) << "of 10";
    EXPECT_EQ(refusal.find("this address"), std::string::npos) << refusal;
}

// More than a TCP connection here holds between a sender and a receiver that reads nothing: the
// most the sender's buffer grows to, and the receiver's buffer as it starts.
size_t MoreThanTheSocketsHold() {
    size_t least = 0, usual = 0, most = 4 << 20;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> usual >> most;
    size_t received = 128 << 10;
    std::ifstream("/proc/sys/net/ipv4/tcp_rmem") >> least >> received;
    return 2 * (std::max<size_t>(most, 4 << 20) + received);
}

// A page that sends pings and reads nothing: the pongs wait behind a scene larger than the
// sockets hold, which the server writes first when the phone pairs.
TEST_F(PhoneServerTest, APageThatNeverReadsItsPongsHasOnlyTheNewestWaitForIt) {
    PhoneOptions options = OnLocalhost();
    options.timings.silenceLimit = std::chrono::seconds(60);  // for a slow machine's reading
    Serve(options);
    const std::string scene(MoreThanTheSocketsHold(), 'S');
    source->SetScene(scene);
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).socket() = SocketFrom(io, "127.0.0.1");
    beast::get_lowest_layer(ws).connect(Endpoint());
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        request.set(http::field::origin, OwnOrigin(address));
    }));
    ws.read_message_max(scene.size() + 64);
    ws.handshake(address.host + ":" + address.port, "/ws?code=" + address.code);
    constexpr int kPings = 90;  // within a burst of the messages a link may send
    ws.text(true);
    for (int n = 1; n <= kPings; ++n)
        ws.write(asio::buffer(R"({"ping":)" + std::to_string(n) + "}"));
    ws.write(asio::buffer(std::string(R"({"key":[0,1]})")));
    ASSERT_TRUE(Eventually([&] { return !sink.Keys().empty(); }, kPatience))
        << "the pings were all read";

    beast::get_lowest_layer(ws).expires_after(kPatience);
    std::vector<std::string> messages;
    for (beast::error_code ec; !ec && messages.size() < 3;) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws.async_read(buffer, [&](beast::error_code read, size_t) { result = read; });
        io.restart();
        io.run_for(kPatience);
        if (!result)
            break;
        ec = *result;
        if (!ec)
            messages.push_back(beast::buffers_to_string(buffer.data()));
        if (messages.size() == 2)
            beast::get_lowest_layer(ws).expires_after(1s);  // whatever else has come by then
    }
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), scene.size() + 12);
    EXPECT_EQ(messages[1], R"({"pong":)" + std::to_string(kPings) + ".0}");
    EXPECT_EQ(messages.size(), 2u) << "more pongs than the newest: " << messages[2];
}

// Records that start as a TLS handshake and go on as junk, many of them from one address.
TEST_F(PhoneServerTest, FailedTlsHandshakesAreSummedAsRefusals) {
    PhoneOptions options;
    options.bind = "127.0.0.2";
    Serve(options);
    // A handshake record holding a ClientHello, by its first nine bytes; the rest is junk.
    const std::string junk =
        std::string("\x16\x03\x01\x00\x40\x01\x00\x00\x3c", 9) + std::string(60, 'j');
    constexpr int kJunk = 40;
    const auto start = Clock::now();
    for (int i = 0; i < kJunk; ++i) {
        asio::io_context io;
        tcp::socket socket = SocketFrom(io, "127.0.0.7");
        socket.connect(Endpoint());
        asio::write(socket, asio::buffer(junk));
        // Until the server gives up on it.
        beast::error_code ec;
        std::array<char, 512> answer;
        while (!ec)
            socket.read_some(asio::buffer(answer), ec);
    }
    const auto toldOfHandshake = [&] {
        for (const std::string& line : Log()) {
            if (line.find("127.0.0.7") != std::string::npos &&
                line.find("TLS handshake") != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(Eventually(toldOfHandshake, kPatience));
    // One at once, then a sum for each period of five seconds at most.
    const auto periods = (Clock::now() - start) / 5s + 1;
    EXPECT_LE(CountLogged("127.0.0.7"), static_cast<size_t>(1 + periods));
    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
}

#ifndef _WIN32
// Not part of the test command (scripts/soak --floods runs it): every flood at once for
// BOWPAD_SOAK_SECONDS (600 unless told) while a paired phone pings; the phone is answered
// throughout, and the host's memory is back where it was once the floods have gone.
TEST_F(PhoneServerTest, DISABLED_EveryFloodAtOnceForMinutes) {
    const char* told = std::getenv("BOWPAD_SOAK_SECONDS");
    const auto length = std::chrono::seconds(told != nullptr ? std::atoi(told) : 600);
    PhoneOptions options = OnLocalhost();
    options.timings.silenceLimit = std::chrono::seconds(60);
    Serve(options);
    TestPhone phone(address, "127.0.0.250");
    ASSERT_EQ(phone.Open(address.code), 101);
    const auto ping = [&](int n) {
        phone.Send(R"({"ping":)" + std::to_string(n) + "}");
        beast::error_code ec;
        for (int tries = 0; tries < 3; ++tries) {
            if (phone.Read(&ec).find("pong") != std::string::npos)
                return !ec;
        }
        return false;
    };
    ASSERT_TRUE(ping(0));
    std::this_thread::sleep_for(2s);
    const size_t before = ResidentBytes();
    int answered = 0, asked = 0;
    {
        ChurningFlood quiet(Endpoint(), 64, 100, 1);
        ChurningFlood busy(Endpoint(), 64, 20);
        SlowGuessers slow(Endpoint(), address, 25);
        Guessers fast(Endpoint(), address, 20);
        Flood holders(Endpoint(), 300, 40, CodeHolders(address));
        EXPECT_GT(holders.Opened(), 0);
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            answered += ping(++asked);
            // A header flood and a page's reload now and then.
            Send("GET / HTTP/1.1\r\nHost: h\r\n" + std::string(20000, 'x') + "\r\n\r\n",
                 "127.0.0.251");
            std::this_thread::sleep_for(200ms);
        }
    }
    std::this_thread::sleep_for(10s);  // the floods' connections time out
    EXPECT_EQ(answered, asked) << "the paired phone went unanswered";
    EXPECT_TRUE(sink.Events().empty()) << "the paired phone was dropped";
    EXPECT_LT(ResidentBytes(), before + (16 << 20)) << "from " << before;
}
#endif  // _WIN32

}  // namespace
