#include "server_harness.h"

namespace phone_testing {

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
            reply.cookie = std::string(response[http::field::set_cookie]);
        });
    });
    io.restart();
    io.run();
    return reply;
}

std::string GetRequest(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string GetRequestWithCookie(const std::string& target, const std::string& host,
                                 const std::string& cookie) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n";
}

std::string CookieOf(const std::string& setCookie) {
    return setCookie.substr(0, setCookie.find(';'));
}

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

std::string OwnOrigin(const Address& address) {
    return address.scheme + "://" + address.host + ":" + address.port;
}

PhoneOptions OnLocalhostQuickly() {
    PhoneOptions options = OnLocalhost();
    options.timings.silenceLimit = std::chrono::seconds(1);
    options.timings.codeTimeout = std::chrono::seconds(1);
    return options;
}

PhoneOptions OnLocalhost() {
    PhoneOptions options;
    options.bind = "127.0.0.1";
    return options;
}

// The page's bodies here, once, rather than in every test file that includes the harness: Beast's
// clients are what makes those files slow to compile.
int PhoneServerTest::GetOverTls(const std::string& target, std::string* body) {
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

TestPhone::TestPhone(const Address& address, std::string from, std::string origin)
    : ws_(io_), from_(std::move(from)), origin_(std::move(origin)) {
    endpoint_ = tcp::endpoint(asio::ip::make_address(address.host),
                              static_cast<uint16_t>(std::stoi(address.port)));
    host_ = address.host + ":" + address.port;
    ws_.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
        if (!origin_.empty())
            request.set(http::field::origin, origin_);
    }));
}

TestPhone::~TestPhone() = default;

int TestPhone::Open(const std::string& code) {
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

void TestPhone::Send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
}

void TestPhone::SendBinary(const std::string& data) {
    ws_.binary(true);
    ws_.write(asio::buffer(data));
}

std::string TestPhone::Read(beast::error_code* error) {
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

websocket::close_reason TestPhone::CloseReason() const {
    return ws_.reason();
}

void TestPhone::Close() {
    ws_.close(websocket::close_code::going_away);
}

int TestPhone::RefusalStatus(const std::string& code) {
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

}  // namespace phone_testing
