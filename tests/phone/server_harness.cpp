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

}  // namespace phone_testing
