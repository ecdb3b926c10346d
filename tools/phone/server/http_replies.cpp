/*
 * Builds what the phone server answers over HTTP, and decides which requests count as its own
 * page's. Nothing here touches a socket: the functions turn their arguments into strings, a status
 * or a response record for the caller to send. OwnOrigins lists the origins the server can be
 * reached under, and FromOwnPage compares a request's Origin with such a list, so both must agree
 * on how an origin is spelled. The only state is the join page, built once and then shared.
 */
#include "phone/server/http_replies.h"

#include "phone_page.h"

namespace bowpad::phone {

const std::string& JoinPageHtml() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string page = [] {
        std::string text = kPageHtml;
        constexpr std::string_view kPaired = "data-entry=\"paired\"";
        // Only the first match is changed; without one the page goes out as it is.
        if (size_t at = text.find(kPaired); at != std::string::npos)
            text.replace(at, kPaired.size(), "data-entry=\"join\"");
        return text;
    }();
    return page;
}

// The empty data: icon keeps the browser from making a further request for a favicon.
const char* const kWrongCodeHtml = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,"><title>bowpad: wrong code</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; justify-content: center;
         padding: 24px; box-sizing: border-box; background: #10151c; color: #e8edf2;
         font: 20px system-ui, sans-serif; }
  h1 { font-size: 28px; margin: 0 0 16px; color: #ffb4a8; }
  p { margin: 0 0 12px; color: #c2ccd6; line-height: 1.4; }
</style></head>
<body>
<h1>This address is out of date</h1>
<p>Its pairing code is not the one bowpad-host shows now: the host has restarted, or the address
was mistyped.</p>
<p>Scan the QR code that bowpad-host shows in its terminal, or type the address it prints there.</p>
</body></html>
)";

const char* const kHttpsOnlyHtml = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,"><title>bowpad: open the https address</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; justify-content: center;
         padding: 24px; box-sizing: border-box; background: #10151c; color: #e8edf2;
         font: 20px system-ui, sans-serif; }
  h1 { font-size: 28px; margin: 0 0 16px; }
  p { margin: 0 0 16px; color: #c2ccd6; line-height: 1.4; }
  a { display: block; padding: 16px; border-radius: 14px; background: #1f66c2; color: white;
      text-align: center; text-decoration: none; font-size: 24px; overflow-wrap: anywhere; }
  [hidden] { display: none; }
</style></head>
<body>
<h1>Open the secure address</h1>
<p>bowpad-host serves its page over HTTPS only: the address starts with https://, not http://.</p>
<a id="secure" href="https://" hidden>Open the page over HTTPS</a>
<noscript><p>Type the address again with https:// in front.</p></noscript>
<script>
  // The secure address is this one with its scheme changed, made here: the answer itself names
  // no address and no code.
  const link = document.getElementById("secure");
  link.href = "https:" + location.href.slice(location.protocol.length);
  link.hidden = false;
</script>
</body></html>
)";

bool FromOwnPage(const Request& request, const std::vector<std::string>& origins) {
    const beast::string_view origin = request[http::field::origin];
    // A missing Origin field reads as empty and is refused.
    if (origin.empty())
        return false;
    for (const std::string& own : origins) {
        // Case is ignored, but scheme, host and port must all match in full.
        if (beast::iequals(origin, own))
            return true;
    }
    return false;
}

std::vector<std::string> OwnOrigins(bool tls, const std::vector<std::string>& names,
                                    uint16_t port) {
    const std::string scheme = tls ? "https://" : "http://";
    const bool schemesPort = port == (tls ? 443 : 80);
    std::vector<std::string> origins;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        // A colon marks a bare IPv6 address: fe80::1 becomes [fe80::1], while a name already in
        // brackets stays as it is. front() relies on the empty names being skipped above.
        const bool ipv6 = name.find(':') != std::string::npos && name.front() != '[';
        const std::string host = ipv6 ? "[" + name + "]" : name;
        origins.push_back(scheme + host + ":" + std::to_string(port));
        if (schemesPort)
            origins.push_back(scheme + host);
    }
    return origins;
}

std::optional<http::status> MalformedStatus(const ErrorCode& ec) {
    // Errors of another category, such as a socket failure, are not about the request's content,
    // so they get no answer.
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return std::nullopt;
    }
    if (ec == http::error::header_limit)
        return http::status::request_header_fields_too_large;
    // Request has an empty body type, so a body sent with one is reported as unexpected_body.
    if (ec == http::error::body_limit || ec == http::error::unexpected_body)
        return http::status::payload_too_large;
    return http::status::bad_request;
}

std::string TokenCookie(const std::string& token, bool tls) {
    // The token is inserted unescaped, so it must hold no semicolon. Max-Age is 365 days in
    // seconds.
    return std::string(kTokenCookie) + "=" + token +
           "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : "");
}

std::shared_ptr<Response> MakeResponse(http::status status, const char* type, std::string body,
                                       bool keepOpen) {
    // 11 is Beast's notation for HTTP/1.1.
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("Referrer-Policy", "no-referrer");  // the address holds the code
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(keepOpen);
    response->body() = std::move(body);
    // Sets Content-Length from the body, so it must follow the body's assignment.
    response->prepare_payload();
    return response;
}

}  // namespace bowpad::phone
