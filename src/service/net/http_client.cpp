// libcurl behind the client: one easy handle a hop, run on the blocking pool;
// connections and TLS sessions are shared between the requests of one client.
// Redirects are followed here, not by curl, so that every hop's host is looked
// up IPv4 first and the Authorization header is dropped where it must be.
#include "service/net/http_client.h"

#include "build_config.h"
#include "runtime/runtime.h"
#include "service/net/resolve.h"
#include "service/net/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>

namespace tessaril::net {

namespace {

bool same_text_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the sign-in may travel: encrypted, or to this computer.
bool carries_credentials_safely(const UrlParts& to) { return to.scheme == "https" || is_loopback_host(to.host); }

bool is_credential_header(std::string_view name) {
  return same_text_any_case(name, "Authorization") || same_text_any_case(name, "Cookie") ||
         same_text_any_case(name, "Proxy-Authorization");
}

bool is_body_header(std::string_view name) {
  return same_text_any_case(name, "Content-Type") || same_text_any_case(name, "Content-Length") ||
         same_text_any_case(name, "Content-Encoding") || same_text_any_case(name, "Transfer-Encoding");
}

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const HttpHeader& h) { return same_text_any_case(h.name, name); });
}

TransportError failure(FailureKind kind, std::string text) { return TransportError{kind, false, std::move(text)}; }

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

TransportError classify(CURLcode rc, CURL* handle, const char* error_buffer) {
  TransportError e;
  e.text = (error_buffer && *error_buffer) ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE: {
      e.kind = FailureKind::connect;
      long os_error = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
      e.timed_out = os_error == ETIMEDOUT;
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      e.kind = FailureKind::timeout;
      e.timed_out = true;
      break;
    default:
      e.kind = FailureKind::other;
  }
  return e;
}

// What curl hands back while a transfer runs.
struct Collector {
  HttpResponse response;
  bool head_done = false;
  BodySink* sink = nullptr;  // takes the final answer's body, when given
  bool streaming = false;    // this answer's body goes to the sink
  bool stopped = false;      // the sink declined or stopped the body
  std::uint64_t body_limit = memory_body_limit;  // of a body kept here
  bool too_large = false;    // a body kept here grew past the limit: the transfer stopped

  static unsigned status_of(std::string_view status_line) {
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    unsigned status = 0;
    for (std::size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
      const char c = status_line[i];
      if (c < '0' || c > '9') return 0;
      status = status * 10 + static_cast<unsigned>(c - '0');
    }
    return status;
  }

  // The head of an answer is complete: the sink sees it when it is the final
  // one (not interim, not a redirect that will be followed).
  bool head_complete() {
    head_done = true;
    if (!sink || streaming || response.status < 200) return true;
    if (is_redirect(response.status) && response.header("Location")) return true;
    streaming = true;
    if (!sink->accept(response)) {
      stopped = true;
      return false;
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<Collector*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new answer (after an interim 1xx): forget the previous head.
      c->response.headers.clear();
      c->response.status = status_of(line);
      c->head_done = false;
    } else if (line.empty()) {
      if (!c->head_done && !c->head_complete()) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      c->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<Collector*>(self);
    if (c->streaming) {
      if (!c->sink->write(std::string_view(data, size * count))) {
        c->stopped = true;
        return 0;
      }
    } else {
      if (size * count > c->body_limit - c->response.body.size()) {
        c->too_large = true;
        return 0;
      }
      c->response.body.append(data, size * count);
    }
    return size * count;
  }
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct HttpClient::Impl {
  NetContext context;
  std::uint64_t timeout_seconds;
  ClientSettings settings;
  std::string user_agent;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Impl(const NetContext& c, ClientSettings s)
      : context(c),
        timeout_seconds(s.timeout_seconds),
        settings(std::move(s)),
        user_agent(std::string("TessarilDesktop/") + build::version) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("an HTTP client with a timeout could not be built: curl did not start");
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!(info->features & CURL_VERSION_SSL)) {
      curl_global_cleanup();
      throw std::runtime_error("an HTTP client with a timeout could not be built: no TLS");
    }
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    curl_share_cleanup(share);
    curl_global_cleanup();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // One hop, blocking. `addresses` (already in the order to try) are given to
  // curl for the host; empty when the host is an IP address.
  tl::expected<HttpResponse, TransportError> perform(const HttpRequest& request, const UrlParts& target,
                                                     const std::vector<ResolvedAddress>& addresses,
                                                     long timeout_ms, BodySink* sink) {
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return tl::unexpected(failure(FailureKind::other, "the HTTP client could not start a transfer"));
    CURL* h = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Collector collector;
    collector.sink = sink;
    collector.body_limit = settings.body_limit;
    collector.response.url = request.url;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.connect_timeout)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count() * 1000));
    if (settings.read_timeout) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.read_timeout->count()));
    }
    curl_blob authorities{};
    if (settings.trusted_pem) {
      authorities.data = const_cast<char*>(settings.trusted_pem->data());
      authorities.len = settings.trusted_pem->size();
      authorities.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities);
    }
    // The sign-in may go in clear to this computer, never to a proxy on the way.
    if (is_loopback_host(target.host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Collector::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collector::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);

    std::unique_ptr<curl_slist, ListDeleter> resolve;
    if (!addresses.empty()) {
      std::string entry = target.host + ":" + std::to_string(target.port) + ":";
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ",";
        entry += addresses[i].family == Family::v6 ? "[" + addresses[i].text + "]" : addresses[i].text;
      }
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    }

    curl_slist* list = nullptr;
    for (const auto& header : request.headers) {
      // "Name;" is curl's way of sending a header with an empty value.
      std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      list = curl_slist_append(list, line.c_str());
    }
    // Bodies are in memory: never wait for "100 Continue", and send no content
    // type the caller did not choose.
    list = curl_slist_append(list, "Expect:");
    if (request.body && !has_header(request, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> headers(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET" && !request.body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.body || request.method == "POST") {
        const char* bytes = request.body ? request.body->data() : "";
        const std::size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes);
      }
    }

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    collector.response.status = static_cast<unsigned>(status);
    if (collector.too_large)
      return tl::unexpected(failure(FailureKind::other, "the answer was larger than " + size_text(settings.body_limit)));
    if (rc != CURLE_OK && collector.stopped) {
      collector.response.body_stopped = true;
    } else if (rc != CURLE_OK) {
      TransportError e = classify(rc, h, error_buffer);
      if (!collector.head_done || status <= 0) return tl::unexpected(std::move(e));
      collector.response.body_failure = std::move(e);
    }
    return std::move(collector.response);
  }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_text_any_case(n, name)) return v;
  return std::nullopt;
}

std::string describe(const HttpRequest& request) {
  std::string out = request.method + " " + request.url;
  if (!request.headers.empty()) {
    out += " (";
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
      const auto& h = request.headers[i];
      if (i) out += ", ";
      out += h.name + ": " + (h.sensitive ? std::string("[hidden]") : h.value);
    }
    out += ")";
  }
  return out;
}

HttpClient http_client(const NetContext& context, std::uint64_t timeout_seconds) {
  ClientSettings settings;
  settings.timeout_seconds = timeout_seconds;
  return http_client(context, std::move(settings));
}

HttpClient http_client(const NetContext& context, ClientSettings settings) {
  return HttpClient(std::make_shared<HttpClient::Impl>(context, std::move(settings)));
}

std::uint64_t HttpClient::timeout_seconds() const { return impl_->timeout_seconds; }
const NetContext& HttpClient::context() const { return impl_->context; }

boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> HttpClient::send(HttpRequest request) const {
  auto sent = transfer(std::move(request), nullptr);
  co_return co_await std::move(sent);
}

boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> HttpClient::send(HttpRequest request,
                                                                                    BodySink& sink) const {
  auto sent = transfer(std::move(request), &sink);
  co_return co_await std::move(sent);
}

boost::asio::awaitable<tl::expected<HttpResponse, TransportError>> HttpClient::transfer(HttpRequest request,
                                                                                        BodySink* sink) const {
  auto impl = impl_;  // keeps the client alive for the whole request
  // The time-out is curl's own limit on the real clock, across all hops.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(impl->timeout_seconds);
  auto target = parse_url(request.url);
  if (!target) co_return tl::unexpected(failure(FailureKind::other, "builder error: " + target.error()));

  for (int hop = 0;; ++hop) {
    if (target->scheme != "http" && target->scheme != "https")
      co_return tl::unexpected(failure(FailureKind::other, "unsupported address scheme " + target->scheme));

    std::vector<ResolvedAddress> addresses;
    if (!is_ip_literal(target->host)) {
      auto found = co_await resolve_ipv4_first(impl->context, target->host);
      if (!found)
        co_return tl::unexpected(failure(FailureKind::connect, "could not resolve host " + target->host + ": " + found.error()));
      addresses = std::move(*found);
    }

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      TransportError e = failure(FailureKind::timeout, "the request ran out of time");
      e.timed_out = true;
      co_return tl::unexpected(std::move(e));
    }
    auto answer = co_await runtime::run_blocking(impl->context.blocking, [&] {
      return impl->perform(request, *target, addresses, static_cast<long>(left.count()), sink);
    });
    if (!answer) co_return tl::unexpected(std::move(answer.error()));
    answer->url = request.url;

    auto location = answer->header("Location");
    if (!is_redirect(answer->status) || !location || answer->body_failure) co_return std::move(*answer);
    if (hop == max_redirects) co_return tl::unexpected(failure(FailureKind::other, "too many redirects"));
    auto next_url = join_url(request.url, *location);
    if (!next_url) co_return std::move(*answer);
    if (impl->settings.redirect_rule) {
      if (auto allowed = impl->settings.redirect_rule(*next_url, hop + 1); !allowed)
        co_return tl::unexpected(failure(FailureKind::other, std::move(allowed.error())));
    }
    auto next = parse_url(*next_url);
    if (!next) co_return std::move(*answer);

    // 301, 302 and 303 turn into a GET without a body (HEAD stays HEAD); 307 and 308 keep both.
    if (answer->status <= 303 && request.method != "HEAD" && (request.method != "GET" || request.body)) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const HttpHeader& h) { return is_body_header(h.name); });
    }
    if (!(*next == *target) || !carries_credentials_safely(*next))
      std::erase_if(request.headers, [](const HttpHeader& h) { return is_credential_header(h.name); });
    request.url = std::move(*next_url);
    target = std::move(next);
  }
}

}  // namespace tessaril::net
