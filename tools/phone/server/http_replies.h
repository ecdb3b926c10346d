// The HTTP answers of the phone server that do not depend on the stream: the response record,
// the status for a request that cannot be read, the Origin check of a WebSocket request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "phone/page/protocol_numbers.h"
#include "phone/server/server_net.h"

namespace bowpad::phone {

namespace http = beast::http;

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// The page tells a stale code from a taken place by these.
constexpr auto kWrongCode = static_cast<http::status>(kWrongCodeStatus);
constexpr auto kPlaceTaken = static_cast<http::status>(kPlaceTakenStatus);
constexpr auto kBusy = static_cast<http::status>(kBusyStatus);

// The page as it is served to a browser that showed no code, or not the host's: it opens on its
// join screen, where the player types the code the host shows.
const std::string& JoinPageHtml();

// For a request without the right pairing code: most likely an old address, from before the host
// restarted. Styled like the page, self-contained, and naming no code.
extern const char* const kWrongCodeHtml;

// For plain HTTP on the TLS port: a phone-sized page whose link is the address typed, with
// https:// in front. Built in the browser from its own address bar, so nothing is echoed.
extern const char* const kHttpsOnlyHtml;

// The cookie that holds a paired page's token: sent back with every request of the page, its
// own included, by that browser alone (SameSite=Strict), never readable by a script (HttpOnly),
// and over TLS only where the page is served over TLS.
constexpr const char* kTokenCookie = "bowpad_pair";
std::string TokenCookie(const std::string& token, bool tls);

std::shared_ptr<Response> MakeResponse(http::status status, const char* type, std::string body,
                                       bool keepOpen);

// The status for a request that cannot be read; none when the peer merely left or was too slow.
std::optional<http::status> MalformedStatus(const ErrorCode& ec);

// Whether a WebSocket request comes from the page this server gave out: a page elsewhere that
// opens a socket here carries its own origin, which the browser will not let it forge. origins
// are the host's own ("https://192.168.1.20:8443"); the request's Host is no proof, since a page
// whose name was made to point here sends its own name there too.
bool FromOwnPage(const Request& request, const std::vector<std::string>& origins);

// The origins a page served from port can have: scheme, each of names, and the port, also
// without it where it is the scheme's own. An IPv6 address is put in brackets.
std::vector<std::string> OwnOrigins(bool tls, const std::vector<std::string>& names, uint16_t port);

}  // namespace bowpad::phone
