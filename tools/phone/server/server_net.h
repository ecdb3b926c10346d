// What the phone server's pieces share: the Asio and Beast names, the two streams a connection
// may run on, and how a peer is named in the log and the limits.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

namespace bowpad::phone {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// An IPv4 peer of an IPv6 socket counts as its IPv4 address, in the log and in the limits.
std::string Describe(const tcp::endpoint& endpoint);

// A duration as the log names it: "2 s", "0.5 s".
std::string DescribeSeconds(std::chrono::milliseconds length);

}  // namespace bowpad::phone
