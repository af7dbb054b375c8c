#include "service/api/api.h"

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "service/net/url_parts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace tessaril::api {

namespace {

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header value may hold visible characters, blanks, tabs and bytes above 0x7F; no other control byte.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// Every byte a printable ASCII character or a tab.
bool is_plain_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c <= 0x7E) || c == '\t';
  });
}

// An unsigned 64-bit whole number: an optional "+", then digits only.
std::optional<std::uint64_t> read_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> read_json(std::string_view body) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The `msg` of one item of a `detail` array, when the item is an object with a text `msg`.
std::optional<std::string> error_item_msg(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto msg = item.find("msg");
  if (msg == item.end() || !msg->is_string()) return std::nullopt;
  return msg->get<std::string>();
}

}  // namespace

std::string describe_error(const ApiError& error) {
  struct Words {
    std::string operator()(const SignedOut&) const {
      return "You're signed out of Tessaril. Open Tessaril, sign in, then try again.";
    }
    std::string operator()(const Refused& r) const { return r.message; }
    std::string operator()(const Unreachable& u) const { return "Tessaril could not be reached: " + u.text; }
  };
  return std::visit(Words{}, error);
}

Api new_client(const net::NetContext& context, std::string_view origin, std::string token) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return Api{std::string(origin), std::move(token), net::http_client(context, request_timeout_seconds)};
}

Request request(std::string method, std::string url) {
  Request r;
  r.http.method = std::move(method);
  r.http.url = std::move(url);
  if (auto parsed = net::parse_url(r.http.url); !parsed) r.failure = "builder error: " + parsed.error();
  return r;
}

Request with_header(Request r, std::string name, std::string value, bool sensitive) {
  if (r.failure) return r;
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    r.failure = "builder error: not a header name";
  } else if (!is_header_value(value)) {
    // The value itself stays out of the text: it may be a secret.
    r.failure = "builder error: the value of the header " + name + " is not allowed";
  } else {
    r.http.headers.push_back({std::move(name), std::move(value), sensitive});
  }
  return r;
}

Request with_query(Request r, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (r.failure || pairs.empty()) return r;
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    query += form_encode(name) + "=" + form_encode(value);
  }
  r.http.url += (r.http.url.find('?') == std::string::npos ? "?" : "&") + query;
  return r;
}

Request with_body(Request r, std::string bytes) {
  r.http.body = std::make_shared<const std::string>(std::move(bytes));
  return r;
}

Request with_json(Request r, std::string compact_json) {
  return with_body(with_header(std::move(r), "Content-Type", "application/json"), std::move(compact_json));
}

std::string form_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string server_refused_message(std::string_view body, std::uint16_t status) {
  if (auto value = read_json(body); value && value->is_object()) {
    if (auto detail = value->find("detail"); detail != value->end()) {
      if (detail->is_string()) {
        auto text = text::trim_whitespace(detail->get_ref<const std::string&>());
        if (!text.empty()) return std::string(text);
      } else if (detail->is_array()) {
        std::vector<std::string> messages;
        for (const auto& item : *detail)
          if (auto msg = error_item_msg(item)) messages.push_back(std::move(*msg));
        if (!messages.empty()) {
          std::string joined;
          for (std::size_t i = 0; i < messages.size(); ++i) joined += (i ? "; " : "") + messages[i];
          return joined;
        }
      } else if (detail->is_object()) {
        if (auto message = detail->find("message"); message != detail->end() && message->is_string()) {
          auto text = text::trim_whitespace(message->get_ref<const std::string&>());
          if (!text.empty()) return std::string(text);
        }
      }
    }
  }
  return "The server refused the request (HTTP " + std::to_string(status) + ").";
}

Refused read_refusal(std::uint16_t status, std::string_view body, const std::optional<std::string>& retry_after_header) {
  Refused refused;
  refused.status = status;
  refused.message = server_refused_message(body, status);
  auto value = read_json(body);
  if (!value || !value->is_object()) return refused;
  auto detail = value->find("detail");
  if (detail == value->end() || !detail->is_object()) return refused;
  auto code = detail->find("code");
  if (code == detail->end() || !code->is_string()) return refused;
  auto code_text = text::trim_whitespace(code->get_ref<const std::string&>());
  if (code_text.empty()) return refused;

  refused.code = std::string(code_text);
  if (retry_after_header) refused.retry_after = read_seconds(text::trim_whitespace(*retry_after_header));
  if (!refused.retry_after) {
    if (auto after = detail->find("retry_after"); after != detail->end() && after->is_number_unsigned())
      refused.retry_after = after->get<std::uint64_t>();
  }
  if (auto id = detail->find("session_id"); id != detail->end() && id->is_string())
    refused.session_id = valid_id_text(id->get<std::string>());
  return refused;
}

std::string transport_error_text(const net::TransportError& error) {
  if (error.kind == net::FailureKind::timeout || error.timed_out) return "the server did not answer in time";
  if (error.kind == net::FailureKind::connect) return "no connection to the server";
  return error.text;
}

bool is_valid_id(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x80 && std::isalnum(c)) || c == '-';
  });
}

std::optional<std::string> valid_id_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = text::trim_whitespace(*text);
  if (!is_valid_id(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> report_path(std::string_view id) {
  if (!is_valid_id(id)) return std::nullopt;
  return "/post-meeting/" + std::string(id);
}

boost::asio::awaitable<tl::expected<std::string, ApiError>> send(Api api, Request r) {
  if (r.failure) co_return tl::unexpected(ApiError(Unreachable{*r.failure}));

  // The token goes to the Api's own origin only, and only encrypted or to this computer.
  auto to = net::parse_url(r.http.url);
  auto home = net::parse_url(api.origin);
  if (!to || !home || !(*to == *home))
    co_return tl::unexpected(ApiError(Unreachable{"the request is not for the Tessaril portal, so it was not sent"}));
  if (to->scheme != "https" && !net::is_loopback_host(to->host))
    co_return tl::unexpected(ApiError(Unreachable{"the sign-in is sent only over https or to this computer"}));
  r = with_header(std::move(r), "Authorization", "Bearer " + api.token, true);
  if (r.failure) co_return tl::unexpected(ApiError(Unreachable{*r.failure}));

  auto logger = log::get("api");
  runtime::Clock& clock = *api.client.context().clock;
  for (std::size_t attempt = 0;; ++attempt) {
    logger->debug("sending {}", net::describe(r.http));
    // Each attempt sends a fresh copy; the body bytes are shared, not copied.
    auto answer = co_await api.client.send(r.http);
    if (!answer) {
      const auto& failure = answer.error();
      if (failure.kind == net::FailureKind::connect && attempt < std::size(connect_retry_waits_ms)) {
        logger->info("no connection to the server ({}); trying again", transport_error_text(failure));
        co_await runtime::sleep_for(clock, std::chrono::milliseconds(connect_retry_waits_ms[attempt]));
        continue;
      }
      co_return tl::unexpected(ApiError(Unreachable{transport_error_text(failure)}));
    }

    std::optional<std::string> retry_after = answer->header("retry-after");
    if (retry_after && !is_plain_header_text(*retry_after)) retry_after.reset();
    // A body that could not be read whole counts as empty.
    std::string body = answer->body_failure ? std::string() : text::utf8_lossy(answer->body);
    const unsigned status = answer->status;
    if (status >= 200 && status <= 299) co_return body;
    if (status == 401) co_return tl::unexpected(ApiError(SignedOut{}));
    co_return tl::unexpected(ApiError(read_refusal(static_cast<std::uint16_t>(status), body, retry_after)));
  }
}

}  // namespace tessaril::api
