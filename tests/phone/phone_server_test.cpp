// The phone source against a client that speaks to it as the page does: over loopback, plain and
// TLS, with the pairing code and without.
#include <gtest/gtest.h>

#include <stdlib.h>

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

    // One GET on a connected stream; the status, and the body in body.
    template <class Stream>
    int Exchange(Stream& stream, const std::string& target, std::string* body) {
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

    // One plain HTTP GET.
    int Get(const std::string& target, std::string* body = nullptr) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address(address.host),
                                     static_cast<uint16_t>(std::stoi(address.port))));
        return Exchange(stream, target, body);
    }

    // One GET over TLS, without checking the certificate (the host's own is self-signed).
    int GetOverTls(const std::string& target, std::string* body = nullptr) {
        asio::io_context io;
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.set_verify_mode(asio::ssl::verify_none);
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        beast::get_lowest_layer(stream).connect(tcp::endpoint(
            asio::ip::make_address(address.host), static_cast<uint16_t>(std::stoi(address.port))));
        stream.handshake(asio::ssl::stream_base::client);
        return Exchange(stream, target, body);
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

// A page's WebSocket, plain.
class TestPhone {
  public:
    explicit TestPhone(const Address& address) : ws_(io_) {
        endpoint_ = tcp::endpoint(asio::ip::make_address(address.host),
                                  static_cast<uint16_t>(std::stoi(address.port)));
        host_ = address.host;
    }
    // The HTTP status of a refusal, or 101 when the socket opened.
    int Open(const std::string& code) {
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
    void Send(const std::string& text) { ws_.write(asio::buffer(text)); }
    std::string Read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    void Close() { ws_.close(websocket::close_code::going_away); }

  private:
    // This Beast's handshake keeps a refusal's response to itself: ask again by hand.
    int RefusalStatus(const std::string& code) {
        beast::tcp_stream stream(io_);
        stream.connect(endpoint_);
        http::request<http::empty_body> request(http::verb::get, "/ws?code=" + code, 11);
        request.set(http::field::host, host_);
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
    // The silence starts at the last one sent, not after the sleep that follows it, which a
    // loaded machine stretches.
    auto silentSince = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        talking.Send(R"({"alive":1})");
        silentSince = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(sink.Events().empty());

    // Now silent, like a phone whose network went away.
    ASSERT_TRUE(WaitFor([&] { return !sink.Events().empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - silentSince, std::chrono::milliseconds(1500));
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
    // Plain HTTP to the same port gets no page.
    EXPECT_ANY_THROW(Get("/?code=" + address.code));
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
