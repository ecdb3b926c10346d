// The phone source against a client that speaks to it as the page does: over loopback, plain and
// TLS, with the pairing code and without.
#include <gtest/gtest.h>

#ifndef _WIN32  // descriptor limits, and a flood from a child process
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "certificate.h"
#include "phone_source.h"
#include "support/wait_for.h"
#include "temporary_folder.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using bowpad::phone::CertificateFiles;
using bowpad::phone::EnsureCertificate;
using bowpad::phone::InputSink;
using bowpad::phone::PhoneOptions;
using bowpad::phone::PhoneSource;
using bowpad::phone::PhoneTouch;
using testing_support::WaitFor;
using namespace std::chrono_literals;

// How long a test waits for what the server should do at once: generous, for loaded machines.
constexpr auto kPatience = std::chrono::seconds(30);

// Waits for predicate up to bound, for events that come later than WaitFor waits.
template <typename Predicate>
bool Eventually(Predicate predicate, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The server tells peers apart by address, and all of 127.0.0.0/8 is this machine: a client
// opens its socket from the loopback address it is to stand for.
tcp::socket SocketFrom(asio::io_context& io, const std::string& from) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    return socket;
}

std::string WrongCode(std::string code) {
    code.back() = code.back() == 'A' ? 'B' : 'A';
    return code;
}

struct Reply {
    int status = 0;  // 0: no response came
    std::string body;
    std::string retryAfter;
};

// Sends bytes on a connected socket and reads one response, within kPatience.
Reply Exchange(tcp::socket&& socket, const std::string& bytes) {
    auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(kPatience);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    Reply reply;
    asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code ec, size_t) {
        if (ec)
            return;
        http::async_read(stream, buffer, response, [&](beast::error_code ec, size_t) {
            if (ec)
                return;
            reply.status = response.result_int();
            reply.body = response.body();
            reply.retryAfter = std::string(response[http::field::retry_after]);
        });
    });
    io.restart();
    io.run();
    return reply;
}

std::string GetRequest(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

class RecordingSink final : public InputSink {
  public:
    void OnAccel(double x, double y, double z) override {
        std::lock_guard<std::mutex> guard(mutex_);
        accels_.push_back({x, y, z});
    }
    void OnTouch(const PhoneTouch& touch) override {
        std::lock_guard<std::mutex> guard(mutex_);
        touches_.push_back(touch);
    }
    void OnEvent(uint16_t type, int32_t value) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back({type, value});
    }
    void OnKey(uint16_t code, uint16_t state) override {
        std::lock_guard<std::mutex> guard(mutex_);
        keys_.push_back({code, state});
    }
    std::vector<std::pair<int, int>> Keys() {
        std::lock_guard<std::mutex> guard(mutex_);
        return keys_;
    }
    std::vector<std::array<double, 3>> Accels() {
        std::lock_guard<std::mutex> guard(mutex_);
        return accels_;
    }
    std::vector<PhoneTouch> Touches() {
        std::lock_guard<std::mutex> guard(mutex_);
        return touches_;
    }
    std::vector<std::pair<int, int>> Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::array<double, 3>> accels_;
    std::vector<PhoneTouch> touches_;
    std::vector<std::pair<int, int>> events_;
    std::vector<std::pair<int, int>> keys_;
};

struct Address {
    std::string scheme, host, port, code;
};

Address SplitAddress(const std::string& url) {
    Address address;
    size_t scheme = url.find("://");
    address.scheme = url.substr(0, scheme);
    size_t hostStart = scheme + 3, colon = url.find(':', hostStart), slash = url.find('/', colon);
    address.host = url.substr(hostStart, colon - hostStart);
    address.port = url.substr(colon + 1, slash - colon - 1);
    address.code = url.substr(url.find("code=") + 5);
    return address;
}

class PhoneServerTest : public testing::Test {
  protected:
    void SetUp() override {
        temporary = std::make_unique<phone_testing::TemporaryFolder>("bowpad-phone-server-");
        configFolder = temporary->Path();
        ASSERT_FALSE(configFolder.empty());
    }

    void TearDown() override {
        if (source) {
            source->Stop();
            serving.join();
        }
        temporary.reset();
    }

    // Starts the source on a free port of the address and serves it on a thread.
    void Serve(PhoneOptions options) {
        options.port = 0;
        options.configDirectory = configFolder;
        source = std::make_unique<PhoneSource>(options, sink, [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(logMutex);
            log.push_back(line);
        });
        std::string error;
        ASSERT_TRUE(source->Start(error)) << error;
        address = SplitAddress(source->PageAddress());
        serving = std::thread([this] { source->Run(); });
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> guard(logMutex);
        return log;
    }
    bool Logged(const std::string& part) {
        for (const std::string& line : Log()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    tcp::endpoint Endpoint() const {
        return tcp::endpoint(asio::ip::make_address(address.host),
                             static_cast<uint16_t>(std::stoi(address.port)));
    }

    // Connects from the address from and sends bytes; the response, within kPatience.
    Reply Send(const std::string& bytes, const std::string& from = "127.0.0.1") {
        asio::io_context io;
        tcp::socket socket = SocketFrom(io, from);
        socket.connect(Endpoint());
        return Exchange(std::move(socket), bytes);
    }
    Reply Fetch(const std::string& target, const std::string& from = "127.0.0.1") {
        return Send(GetRequest(target, address.host + ":" + address.port), from);
    }

    // One plain HTTP GET; the status, and the body in body.
    int Get(const std::string& target, std::string* body = nullptr) {
        Reply reply = Fetch(target);
        if (body != nullptr)
            *body = reply.body;
        return reply.status;
    }

    size_t CountLogged(const std::string& part) {
        size_t count = 0;
        for (const std::string& line : Log())
            count += line.find(part) != std::string::npos;
        return count;
    }

#ifndef _WIN32
    // The CPU time the server's thread has used.
    std::chrono::nanoseconds ServerCpuTime() {
        clockid_t clock{};
        EXPECT_EQ(pthread_getcpuclockid(serving.native_handle(), &clock), 0);
        timespec used{};
        EXPECT_EQ(clock_gettime(clock, &used), 0);
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }
#endif

    // One GET over TLS, without checking the certificate (the host's own is self-signed).
    int GetOverTls(const std::string& target, std::string* body = nullptr) {
        asio::io_context io;
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_verify_mode(asio::ssl::verify_none);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        beast::get_lowest_layer(stream).connect(tcp::endpoint(
            asio::ip::make_address(address.host), static_cast<uint16_t>(std::stoi(address.port))));
        stream.handshake(asio::ssl::stream_base::client);
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, address.host);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        if (body != nullptr)
            *body = response.body();
        return response.result_int();
    }

    std::unique_ptr<phone_testing::TemporaryFolder> temporary;
    std::string configFolder;
    RecordingSink sink;
    std::unique_ptr<PhoneSource> source;
    std::thread serving;
    Address address;
    std::mutex logMutex;
    std::vector<std::string> log;
};

std::string OwnOrigin(const Address& address) {
    return address.scheme + "://" + address.host + ":" + address.port;
}

// A page's WebSocket, plain, from the address from, with the page's own origin unless told.
class TestPhone {
  public:
    explicit TestPhone(const Address& address, std::string from = "127.0.0.1")
        : TestPhone(address, std::move(from), OwnOrigin(address)) {}
    TestPhone(const Address& address, std::string from, std::string origin)
        : ws_(io_), from_(std::move(from)), origin_(std::move(origin)) {
        endpoint_ = tcp::endpoint(asio::ip::make_address(address.host),
                                  static_cast<uint16_t>(std::stoi(address.port)));
        host_ = address.host + ":" + address.port;
        ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
            if (!origin_.empty())
                request.set(http::field::origin, origin_);
        }));
    }
    // The HTTP status of a refusal, or 101 when the socket opened.
    int Open(const std::string& code) {
        beast::get_lowest_layer(ws_).socket() = SocketFrom(io_, from_);
        beast::get_lowest_layer(ws_).connect(endpoint_);
        websocket::response_type response;
        beast::error_code ec;
        ws_.handshake(response, host_, "/ws?code=" + code, ec);
        if (ec == websocket::error::upgrade_declined)
            return RefusalStatus(code);
        if (ec)
            ADD_FAILURE() << ec.message();
        return response.result_int();
    }
    void Send(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void SendBinary(const std::string& data) {
        ws_.binary(true);
        ws_.write(asio::buffer(data));
    }
    // The next message, within kPatience; a failure to read is in error if given, else a
    // test failure.
    std::string Read(beast::error_code* error = nullptr) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws_.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
        io_.restart();
        io_.run_for(kPatience);
        if (!result) {
            beast::get_lowest_layer(ws_).close();
            io_.restart();
            io_.run();
            result = asio::error::timed_out;
        }
        if (error != nullptr)
            *error = *result;
        else if (*result)
            ADD_FAILURE() << result->message();
        return beast::buffers_to_string(buffer.data());
    }
    websocket::close_reason CloseReason() const { return ws_.reason(); }
    void Close() { ws_.close(websocket::close_code::going_away); }

  private:
    // This Beast's handshake keeps a refusal's response to itself: ask again by hand.
    int RefusalStatus(const std::string& code) {
        beast::tcp_stream stream(SocketFrom(io_, from_));
        stream.connect(endpoint_);
        http::request<http::empty_body> request(http::verb::get, "/ws?code=" + code, 11);
        request.set(http::field::host, host_);
        if (!origin_.empty())
            request.set(http::field::origin, origin_);
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::connection, "upgrade");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        request.set(http::field::sec_websocket_version, "13");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response.result_int();
    }

    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    tcp::endpoint endpoint_;
    std::string host_;
    std::string from_;
    std::string origin_;
};

PhoneOptions OnLocalhost() {
    PhoneOptions options;
    options.bind = "127.0.0.1";
    return options;
}

TEST_F(PhoneServerTest, LocalhostIsServedPlainAndThePageNeedsTheCode) {
    Serve(OnLocalhost());
    EXPECT_EQ(address.scheme, "http");
    EXPECT_EQ(address.host, "127.0.0.1");
    std::string body;
    EXPECT_EQ(Get("/?code=" + address.code, &body), 200);
    EXPECT_NE(body.find("DeviceMotionEvent.requestPermission"), std::string::npos);

    std::string wrong = address.code;
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    EXPECT_EQ(Get("/?code=" + wrong), 403);
    EXPECT_EQ(Get("/"), 403);
    EXPECT_EQ(Get("/favicon.ico"), 403);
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

TEST_F(PhoneServerTest, APhoneSilentForTwoSecondsIsGoneAndOneThatSaysAliveStays) {
    Serve(OnLocalhost());
    TestPhone talking(address);
    ASSERT_EQ(talking.Open(address.code), 101);
    // Three seconds of heartbeats: longer than the limit, so the limit must restart with each.
    // Only a machine that kept their pace can judge it: a sleep overrun by seconds is silence.
    std::chrono::steady_clock::time_point lastSent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap{};
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - lastSent);
        lastSent = now;
        talking.Send(R"({"alive":1})");
    }
    if (longestGap < std::chrono::milliseconds(1500)) {
        EXPECT_TRUE(sink.Events().empty());
    }

    // Now silent, like a phone whose network went away. The limit runs from the last message
    // the server read, which it cannot have read before it was sent.
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - lastSent, std::chrono::seconds(2));
    EXPECT_EQ(sink.Events(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_TRUE(Logged("phone gone (no message for 2 s)"));
}

TEST_F(PhoneServerTest, AnyOtherAddressIsServedOverTlsWithTheHostsOwnCertificate) {
    PhoneOptions options;
    options.bind = "127.0.0.2";  // loopback, but not localhost: no plain HTTP
    Serve(options);
    EXPECT_EQ(address.scheme, "https");
    EXPECT_TRUE(fs::exists(configFolder + "/phone-key.pem"));
    EXPECT_TRUE(Logged("made a self-signed certificate in " + configFolder));

    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
    // Plain HTTP to the same port gets no page, but a plain word to use https, with nothing of
    // the request in it.
    Reply plain = Fetch("/?code=" + address.code);
    EXPECT_EQ(plain.status, 400);
    EXPECT_NE(plain.body.find("https://"), std::string::npos) << plain.body;
    EXPECT_EQ(plain.body.find(address.code), std::string::npos) << plain.body;
    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
}

TEST_F(PhoneServerTest, AGivenCertificateIsServedEvenOnLocalhostAndNoneIsMade) {
    CertificateFiles given;
    std::string error;
    ASSERT_TRUE(EnsureCertificate(configFolder + "/given", {"localhost"}, given, error)) << error;
    PhoneOptions options = OnLocalhost();
    options.certFile = given.certificate;
    options.keyFile = given.key;
    Serve(options);
    EXPECT_EQ(address.scheme, "https");
    EXPECT_EQ(GetOverTls("/?code=" + address.code), 200);
    EXPECT_FALSE(fs::exists(configFolder + "/phone-key.pem"));
    EXPECT_FALSE(Logged("made a self-signed certificate"));
}

#ifndef _WIN32
// Lowers this process's descriptor limit to about spare more than it has open, for as long as it
// lives. (Descriptors open above the limit stay usable; new ones take free numbers below it.)
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const auto open = std::distance(fs::directory_iterator("/proc/self/fd"), {});
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(open + spare);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// Descriptors taken until there are none left; given back when it goes.
class AllDescriptors {
  public:
    AllDescriptors() {
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~AllDescriptors() { Release(); }
    void Release() {
        for (int fd : taken_)
            close(fd);
        taken_.clear();
    }

  private:
    std::vector<int> taken_;
};

// Silent connections from a child process, which has descriptors of its own: count of them from
// addresses 127.0.1.1 and up, kept open until the flood goes.
class Flood {
  public:
    Flood(const tcp::endpoint& to, int count, int addresses) {
        int ready[2], done[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0)
            Run(to.port(), count, addresses, ready[1], done[0]);
        close(ready[1]);
        close(done[0]);
        ready_ = ready[0];
        done_ = done[1];
    }
    ~Flood() {
        if (pid_ <= 0)
            return;
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(ready_);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // How many connections the child made, once it has made them all.
    int Opened() {
        pollfd ready{ready_, POLLIN, 0};
        int opened = -1;
        if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(4 * kPatience).count())) !=
                1 ||
            read(ready_, &opened, sizeof opened) != sizeof opened) {
            ADD_FAILURE() << "the flood did not report";
        }
        return opened;
    }

  private:
    // The child: system calls alone, since it is a copy of a process with threads.
    [[noreturn]] static void Run(uint16_t port, int count, int addresses, int ready, int done) {
        const int low = std::min(ready, done), high = std::max(ready, done);
        close_range(3, low - 1, 0);  // nothing of the parent's, its server sockets least of all
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int opened = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | (1u + i % addresses));
            timeval patience{static_cast<time_t>(kPatience.count()), 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
                ++opened;
            }
        }
        (void)!write(ready, &opened, sizeof opened);
        char byte;
        (void)!read(done, &byte, 1);  // until the parent closes its end
        _exit(0);
    }

    pid_t pid_ = -1;
    int ready_ = -1;
    int done_ = -1;
};

// Keeps a paired phone talking, ten times a second, for as long as it lives.
class Heartbeat {
  public:
    explicit Heartbeat(TestPhone& phone)
        : thread_([this, &phone] {
              try {
                  while (beating_) {
                      phone.Send(R"({"motion":[0,0,9.80665]})");
                      std::this_thread::sleep_for(100ms);
                  }
              } catch (const std::exception& error) {
                  failure_ = error.what();
              }
          }) {}
    ~Heartbeat() {
        beating_ = false;
        thread_.join();
        EXPECT_EQ(failure_, "") << "the paired phone could not send";
    }

  private:
    std::atomic<bool> beating_{true};
    std::string failure_;
    std::thread thread_;
};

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
    Serve(OnLocalhost());
    asio::io_context io;
    beast::tcp_stream shown(SocketFrom(io, "127.0.0.1"));
    shown.connect(Endpoint());
    http::write(shown,
                http::request<http::empty_body>(http::verb::get, "/?code=" + address.code, 11));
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
        MalformedCase{"NoHttpVersion", "GET /?code=CODE HTTP/9\r\nHost: h\r\n\r\n", 400}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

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
