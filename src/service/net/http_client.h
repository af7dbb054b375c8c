#pragma once
// The one builder of HTTP clients. Every client sends the user agent
// "TessarilDesktop/<version>", keeps one total time-out per request (connect,
// send and the whole answer, redirects included), looks host names up IPv4
// first, verifies TLS peers and host names, and follows at most 10 redirects
// itself, looking each new host up the same way and dropping the
// Authorization header whenever the next hop leaves the origin the request
// was sent to or would carry it unencrypted to another computer.
#include "runtime/result.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::net {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never written into a log line or a debug print
};

struct HttpRequest {
  std::string method;                       // "GET", "POST", "PATCH", ...
  std::string url;                          // absolute
  std::vector<HttpHeader> headers;
  std::shared_ptr<const std::string> body;  // none: no body; shared by every copy of the request
};

// "GET https://host/path (Authorization: [hidden], Content-Type: text/plain)"
std::string describe(const HttpRequest& request);

enum class FailureKind {
  connect,  // name lookup, TCP connection or TLS handshake failed
  timeout,  // the total time-out ran out
  other,
};

struct TransportError {
  FailureKind kind = FailureKind::other;
  bool timed_out = false;  // the system reported "timed out" (a connect that timed out)
  std::string text;        // the client's own description
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;                                          // raw bytes
  std::optional<TransportError> body_failure;                // the head came, the body did not arrive whole
  bool body_stopped = false;                                 // a body sink declined the body or stopped it
  std::string url;                                           // the address that gave the final answer

  std::optional<std::string> header(std::string_view name) const;  // the first of that name, any case
};

// Takes a body piece by piece as it arrives, so a large one never sits in
// memory. Called on the thread that runs the transfer (the blocking pool),
// while the sending task waits; never for the answers of redirects that are
// followed.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final answer's head is in. False: its body is not read.
  virtual bool accept(const HttpResponse& head) = 0;
  // The next piece of the body. False stops the transfer here.
  virtual bool write(std::string_view chunk) = 0;
};

// Decides one redirect before it is followed: `target` is the next address,
// `requested` how many addresses the chain has asked so far (the request
// itself counts). An error text fails the request with that text.
using RedirectRule = std::function<runtime::Result<>(const std::string& target, int requested)>;

// The most bytes of one answer's body that a client keeps in memory. The
// largest answer of the service is a page of 200 transcript rows: this leaves
// each row some 80 kB. A body handed to a sink (a download to a file) has no
// such limit; the sink sets its own.
inline constexpr std::uint64_t memory_body_limit = 16ull << 20;

// A client's limits beyond the total time-out; the defaults are those of
// `http_client(context, timeout_seconds)`.
struct ClientSettings {
  std::uint64_t timeout_seconds = 30;                // the whole request, redirects included
  std::optional<std::chrono::seconds> connect_timeout;  // each connection attempt
  // The longest wait for more of an answer (not a limit on the whole request):
  // a transfer that moves no byte for this long fails.
  std::optional<std::chrono::seconds> read_timeout;
  std::uint64_t body_limit = memory_body_limit;  // of a body kept in memory (not one given to a sink)
  RedirectRule redirect_rule;                  // none: every redirect up to max_redirects
  std::optional<std::string> trusted_pem;      // trust these certificate authorities instead of the system's
};

class HttpClient {
 public:
  // One request, to its final answer. The failure is a TransportError when no
  // answer head came, or when the body grew past the client's body limit (the
  // transfer stops there and the connection is not reused).
  boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> send(HttpRequest request) const;
  // The same, with the final answer's body handed to `sink` instead of kept
  // (the answer's `body` stays empty). A transfer that the sink stopped is no
  // failure; `body_failure` is a body that broke off by itself.
  boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> send(HttpRequest request, BodySink& sink) const;

  std::uint64_t timeout_seconds() const;
  const NetContext& context() const;

 private:
  struct Impl;
  boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> transfer(HttpRequest request, BodySink* sink) const;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
  friend HttpClient http_client(const NetContext& context, ClientSettings settings);
};

// A new client with its own connection pool; copies share it. Throws (ends
// the calling task) only when TLS cannot be set up.
HttpClient http_client(const NetContext& context, std::uint64_t timeout_seconds);
HttpClient http_client(const NetContext& context, ClientSettings settings);

inline constexpr int max_redirects = 10;

}  // namespace tessaril::net
