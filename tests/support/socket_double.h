#pragma once
// A stand-in for the service's sockets: a connector whose attempts the test
// answers (fail with a text, or open a socket), and sockets whose messages
// the test writes and whose sends it reads back. Nothing touches the network,
// so a task on a single-threaded context runs step by step.
#include "service/net/websocket.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

// What the task sent on one socket.
struct SentFrame {
  bool text = false;
  std::string bytes;
  bool operator==(const SentFrame&) const = default;
};

class SocketEnd {
 public:
  // The service's side: what the task reads.
  void say_text(std::string text);
  void say_binary(std::string bytes);
  void say_close(std::optional<std::uint16_t> code, std::string reason = {});
  void say_error(std::string text);
  void say_end();

  std::vector<SentFrame> sent() const;
  std::size_t binary_count() const;
  bool closed() const;   // the task sent its close frame
  bool dropped() const;  // the task let the socket go
  // From the n-th send on (0 for the first), every send fails.
  void fail_sends_from(std::size_t n);

  struct State;
  explicit SocketEnd(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

class ScriptedConnector {
 public:
  ScriptedConnector();
  net::SocketConnector connector();

  // Outcomes of the next attempts, in order; an attempt with none waiting
  // waits for one (or until it is abandoned).
  void fail_next(std::string text);
  SocketEnd open_next();

  std::vector<std::string> addresses() const;  // of every attempt, in order
  std::vector<std::string> tokens() const;
  std::size_t attempts() const;
  std::vector<SocketEnd> sockets() const;  // every socket opened, in order

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaril::test
