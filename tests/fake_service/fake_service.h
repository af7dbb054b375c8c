#pragma once
// A loopback stand-in for the Tessaril service. It listens on 127.0.0.1 (and
// [::1] when asked) on a free port, answers every request by the rules a test
// gives it per method and path, and keeps every request for the test to look
// at afterwards. It never listens beyond loopback. It speaks plain HTTP, or
// TLS with a certificate the test gives it, and takes WebSocket upgrades on
// the paths a test names, recording every frame.
//
// The server runs on a thread of its own, so a test may script it and look at
// it from any thread while the program under test talks to it.
#include "fake_service/test_certificates.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::fake {

struct Header {
  std::string name;
  std::string value;
};

// One request as it arrived.
struct Request {
  std::string method;            // "GET", "PATCH", ...
  std::string path;              // the target without its query
  std::string query;             // what followed "?", empty when none
  std::vector<Header> headers;   // in arrival order
  std::string body;              // the bytes of the body
  bool over_ipv6 = false;        // arrived on the [::1] listener

  // The first header of that name (names compare without case).
  std::optional<std::string> header(std::string_view name) const;
};

// What the service does with one request.
struct Answer {
  unsigned status = 200;
  std::vector<Header> headers;            // sent as given, repeats allowed
  std::string body;
  std::chrono::milliseconds delay{0};       // wait before the head is sent
  std::chrono::milliseconds body_delay{0};  // wait between the head and the body
  bool close_without_answer = false;        // close the connection, answer nothing
  // The body in pieces of this many bytes with a pause before each (0: at once).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_delay{0};
  // Close the connection once this many bytes of the body went out (the head
  // still announces the whole length).
  std::optional<std::size_t> break_off_after{};
  // False: the head carries no Content-Length, and the connection closes after the body.
  bool announce_length = true;

  static Answer json(unsigned status, std::string body);  // with Content-Type application/json
  static Answer bytes(unsigned status, std::string body);  // no Content-Type
  static Answer close();                                  // close without answering
};

using Handler = std::function<Answer(const Request&)>;

// One WebSocket message as the fake received it.
struct WsFrame {
  enum class Kind { text, binary, close, ping, pong };
  Kind kind = Kind::text;
  std::string payload;                // text and binary: the data; close: the reason
  std::optional<std::uint16_t> code;  // close: the status code, none when the frame had none
  bool masked = true;                 // every frame of a client must be masked
};

// What the fake does at a point of a WebSocket connection.
struct WsStep {
  enum class Do {
    send_text,  // send `text` as a text message
    close,      // send a close frame (`code` and `text` as the reason) and keep reading until the client goes
    drop,       // reset the connection at once (no close frame, unread data thrown away)
    hang_up,    // end the TCP connection without a close frame
    stall,      // read nothing more and send nothing more
  };
  std::size_t after_frames = 0;  // taken once this many messages have arrived (the first is the client's auth)
  Do what = Do::send_text;
  std::string text{};
  std::optional<std::uint16_t> code{};
};

// How the fake treats one WebSocket connection.
struct WsPlan {
  bool answer_upgrade = true;  // false: read the upgrade request and never answer it
  std::vector<WsStep> steps{};
};

// One WebSocket connection as the fake saw it.
struct WsConnection {
  Request upgrade;              // the opening request, headers in arrival order
  std::vector<WsFrame> frames;  // messages in arrival order
  bool client_gone = false;     // the client ended the TCP connection (or reset it)
  bool sent_close = false;      // the fake sent its close frame
  std::size_t binary_count() const;
};

// The plan of the index-th connection (0 for the first) to a path.
using WsPlanner = std::function<WsPlan(const Request&, std::size_t index)>;

struct Options {
  bool ipv4 = true;          // listen on 127.0.0.1
  bool ipv6 = false;         // listen on [::1] (same port)
  bool listening = true;     // false: take a free port but refuse connections until start_listening
  std::uint16_t port = 0;    // 0: a free port
  std::optional<TlsIdentity> tls{};  // serve TLS with this certificate instead of plain HTTP
  bool stall_tls = false;    // with tls: take TCP connections and never finish the TLS handshake
  int receive_buffer = 0;    // SO_RCVBUF of each accepted connection (0: the system's)
};

class FakeService {
 public:
  explicit FakeService(Options options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string origin() const;     // "http://127.0.0.1:{port}" (the [::1] form when only IPv6 listens; https with tls)
  std::string origin_v6() const;  // "http://[::1]:{port}"
  std::string ws_origin() const;  // origin() with ws or wss for the scheme

  // Rules: the newest rule that matches a request answers it. `method` is
  // matched exactly ("*" matches any); `path` is matched exactly against the
  // path without its query, or by prefix when it ends in "*". A request that
  // no rule matches gets 404 with {"detail":"Not Found"}.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);
  // The answers in turn; the last one repeats.
  void on_sequence(std::string method, std::string path, std::vector<Answer> answers);
  void clear_rules();

  // Refused connections: stop_listening closes the listening sockets and every
  // open connection but keeps the port; start_listening takes the port again
  // (false when it could not).
  void stop_listening();
  bool start_listening();
  bool is_listening() const;

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
  // Waits (real time) until at least `count` requests arrived; false after `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  void clear_requests();

  // Called for every request as it arrives (on the server's thread), before it is answered.
  void set_observer(std::function<void(const Request&)> observer);

  // WebSocket upgrades of `path` (matched like rules: exact, or a prefix
  // ending in "*"): the planner decides each connection's plan. An upgrade
  // request to a path without a WebSocket rule is answered by the rules.
  void on_websocket(std::string path, WsPlanner planner);
  void on_websocket(std::string path, WsPlan plan);  // the same plan for every connection

  // Called for every WebSocket message as it arrives (on the server's
  // thread), with the connection's opening request, before any step it leads to.
  void set_ws_observer(std::function<void(const Request&, const WsFrame&)> observer);

  // Every WebSocket connection so far, in the order they arrived.
  std::vector<WsConnection> websockets() const;
  // Waits (real time) until `ready` holds of the connections; false after `limit`.
  bool wait_for_websockets(const std::function<bool(const std::vector<WsConnection>&)>& ready,
                           std::chrono::milliseconds limit) const;
  // Takes a step on the index-th connection now (after_frames is not looked at).
  void websocket_do(std::size_t index, WsStep step);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::fake
