// The phone server's tests' own client: a page's requests and socket over loopback, from any
// loopback address, plain and TLS; a fixture that serves a source on a free port and keeps its
// log; and, on POSIX, descriptor limits and a flood of silent connections from a child process.
#pragma once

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

#include "phone/phone_source.h"
#include "phone/trust/certificate.h"
#include "support/wait_for.h"
#include "temporary_folder.h"

namespace phone_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using bowpad::phone::EnsureLocalTrust;
using bowpad::phone::InputSink;
using bowpad::phone::LocalTrust;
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
tcp::socket SocketFrom(asio::io_context& io, const std::string& from);

std::string WrongCode(std::string code);

struct Reply {
    int status = 0;  // 0: no response came
    std::string body;
    std::string retryAfter;
    std::string cookie;  // what Set-Cookie set
};

// Sends bytes on a connected socket and reads one response, within kPatience.
Reply Exchange(tcp::socket&& socket, const std::string& bytes);

std::string GetRequest(const std::string& target, const std::string& host);
// The same with a Cookie header, as a browser sends what the server set.
std::string GetRequestWithCookie(const std::string& target, const std::string& host,
                                 const std::string& cookie);
// The name=value part of a Set-Cookie value.
std::string CookieOf(const std::string& setCookie);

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

Address SplitAddress(const std::string& url);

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

    // One GET over TLS, without checking the certificate (no phone here trusts its authority).
    int GetOverTls(const std::string& target, std::string* body = nullptr);

    std::unique_ptr<phone_testing::TemporaryFolder> temporary;
    std::string configFolder;
    RecordingSink sink;
    std::unique_ptr<PhoneSource> source;
    std::thread serving;
    Address address;
    std::mutex logMutex;
    std::vector<std::string> log;
};

std::string OwnOrigin(const Address& address);

// A page's WebSocket, plain, from the address from, with the page's own origin unless told.
class TestPhone {
  public:
    explicit TestPhone(const Address& address, std::string from = "127.0.0.1")
        : TestPhone(address, std::move(from), OwnOrigin(address)) {}
    TestPhone(const Address& address, std::string from, std::string origin);
    ~TestPhone();
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;
    // The HTTP status of a refusal, or 101 when the socket opened.
    int Open(const std::string& code);
    void Send(const std::string& text);
    void SendBinary(const std::string& data);
    // The next message, within kPatience; a failure to read is in error if given, else a
    // test failure.
    std::string Read(beast::error_code* error = nullptr);
    websocket::close_reason CloseReason() const;
    void Close();

  private:
    // This Beast's handshake keeps a refusal's response to itself: ask again by hand.
    int RefusalStatus(const std::string& code);

    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    tcp::endpoint endpoint_;
    std::string host_;
    std::string from_;
    std::string origin_;
};

PhoneOptions OnLocalhost();
// The same with a silence limit and a code timeout of a second: tests of them need not wait long.
PhoneOptions OnLocalhostQuickly();

#ifndef _WIN32
// The memory this process holds now (the server runs in it).
inline size_t ResidentBytes() {
    size_t pages = 0, resident = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%zu %zu", &pages, &resident) != 2)
            resident = 0;
        fclose(statm);
    }
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// For a flood's child, which may open more connections than a process usually may.
inline void RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The server's port on 127.0.0.1, for a child that makes system calls alone.
inline sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return server;
}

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

// Connections from a child process, which has descriptors of its own: count of them from
// addresses 127.0.<subnet>.1 and up, kept open until the flood goes. Silent, or each sending
// request at once and again every two seconds (a code seen once, asked with keep-alive).
struct FloodAsking {
    std::string request;  // empty: silent
    unsigned subnet = 1;
};

class Flood {
  public:
    using Asking = FloodAsking;

    Flood(const tcp::endpoint& to, int count, int addresses, const Asking& asking = {}) {
        int ready[2], done[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0)
            Run(to.port(), count, addresses, asking, ready[1], done[0]);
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
    [[noreturn]] static void Run(uint16_t port, int count, int addresses, const Asking& asking,
                                 int ready, int done) {
        const int low = std::min(ready, done), high = std::max(ready, done);
        close_range(3, low - 1, 0);  // nothing of the parent's, its server sockets least of all
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        RaiseDescriptorLimit();
        const sockaddr_in server = LoopbackAddress(port);
        const std::string& request = asking.request;
        std::vector<int> open;
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr =
                htonl((127u << 24) | (asking.subnet << 8) | (1u + i % addresses));
            timeval patience{request.empty() ? static_cast<time_t>(kPatience.count()) : 1, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
                (request.empty() || send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0)) {
                open.push_back(fd);
            } else if (fd >= 0 && !request.empty()) {
                close(fd);
            }
        }
        const int opened = static_cast<int>(open.size());
        (void)!write(ready, &opened, sizeof opened);
        char scratch[4096];
        for (;;) {  // until the parent closes its end
            pollfd parent{done, POLLIN, 0};
            if (poll(&parent, 1, request.empty() ? -1 : 2000) != 0)
                _exit(0);
            for (int fd : open) {
                while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
                }
                (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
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
#endif  // _WIN32

}  // namespace phone_testing
