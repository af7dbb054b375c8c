#pragma once
// The one way to talk to the service's HTTP API: an `Api` (portal origin,
// sign-in token, HTTP client), requests begun with `request` and finished with
// headers, a query and a body, and `send`, which adds the bearer token,
// retries a request that could not connect (after 250, 600, 1200 and 2500 ms,
// waited on the client's clock) and turns the answer into the body text or an
// `ApiError`.
//
// The token goes only in the Authorization header, marked sensitive, and only
// to the Api's own origin over https or to this computer: a request to any
// other address is refused before anything is sent.
#include "service/api/api_types.h"
#include "service/net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaril::api {

struct Api {
  std::string origin;  // no trailing "/"
  std::string token;   // as handed in
  net::HttpClient client;
};

inline constexpr std::uint64_t request_timeout_seconds = 20;

// The origin with every trailing "/" removed, a copy of the token, and a new
// client with a 20 s time-out.
Api new_client(const net::NetContext& context, std::string_view origin, std::string token);

// A request being built. A step that fails leaves it failed; sending a failed
// request gives Unreachable with the reason.
struct Request {
  net::HttpRequest http;
  std::optional<std::string> failure;
};

Request request(std::string method, std::string url);
// Appends a header (one of the same name already there stays).
Request with_header(Request request, std::string name, std::string value, bool sensitive = false);
// Appends the pairs form-encoded as the query ("?" or "&" as needed).
Request with_query(Request request, const std::vector<std::pair<std::string, std::string>>& pairs);
Request with_body(Request request, std::string bytes);
// A JSON body with Content-Type application/json.
Request with_json(Request request, std::string compact_json);

// Sends the request with the bearer token; the answer's body text (as UTF-8,
// bad bytes replaced) for 200-299, else the error.
boost::asio::awaitable<tl::expected<std::string, ApiError>> send(Api api, Request request);

// Form encoding of one value: letters, digits and "*-._" stay, a blank becomes
// "+", every other byte %XX.
std::string form_encode(std::string_view value);

// The refusal message for a body and status (the service's `detail`, or
// "The server refused the request (HTTP {status}).").
std::string server_refused_message(std::string_view body, std::uint16_t status);
// Refused for a status, body and the retry-after header's text.
Refused read_refusal(std::uint16_t status, std::string_view body, const std::optional<std::string>& retry_after_header);
// The words for a request that got no answer.
std::string transport_error_text(const net::TransportError& error);

// 1 to 64 bytes of ASCII letters, digits and "-" (not trimmed).
bool is_valid_id(std::string_view text);
// The text trimmed, when that is a valid id.
std::optional<std::string> valid_id_text(const std::optional<std::string>& text);
// "/post-meeting/{id}" for a valid id.
std::optional<std::string> report_path(std::string_view id);

// The retry waits of a request that could not connect, in milliseconds.
inline constexpr std::uint32_t connect_retry_waits_ms[] = {250, 600, 1200, 2500};

}  // namespace tessaril::api
