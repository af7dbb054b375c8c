#pragma once
// WebSocket connections to the service (RFC 6455), opened by one operation:
// the address's host is looked up, IPv4 addresses are tried before IPv6 ones
// with a limit on each, "wss" addresses get TLS that verifies the peer and
// the host name, the opening handshake carries no credentials, and the first
// text message authenticates. "ws" goes only to this computer.
//
// An open `Socket` reads on its own: every message, close or failure lands in
// its item channel, so a caller can race a read against other things without
// losing a message. The channel holds a few items: while it is full the socket
// reads no further, so a peer that sends faster than the caller reads waits
// (the connection's flow control) instead of filling memory. A message larger
// than `socket_message_limit` fails the connection: the caller reads an error
// that says so, and nothing after it. Every send has a time limit; a send that
// runs out of it loses the connection.
//
// The WebSocket and TLS library stays inside websocket.cpp.
#include "runtime/result.h"
#include "runtime/channel.h"
#include "service/net/net_context.h"
#include "service/net/resolve.h"

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::net {

// Why a connection could not be opened or used; callers log the text.
struct SocketError {
  std::string text;
};

// The service's socket messages are events of a few lines of text each: far
// below this, which still bounds what one message can make the program hold.
inline constexpr std::size_t socket_message_limit = 1024 * 1024;
// Items read and not yet taken by the socket's reader.
inline constexpr std::size_t socket_queue_items = 16;

// One thing read from a socket.
struct SocketItem {
  enum class Kind {
    text,    // a text message (`data`)
    binary,  // a binary message (`data`)
    close,   // the peer's close frame (`code`, `reason`)
    error,   // reading failed (`data` is the error's text)
    end,     // the connection ended without a close frame
  };
  Kind kind = Kind::end;
  std::string data;
  std::optional<std::uint16_t> code;  // close: none when the frame carried no code
  std::string reason;                 // close: the reason text as sent
};

// The writing side of an open socket. Letting it go drops the connection at
// once, without a close handshake (unless `close` began one).
class SocketLink {
 public:
  virtual ~SocketLink() = default;
  // One message, waited for until the connection has taken it.
  virtual boost::asio::awaitable<tl::expected<void, SocketError>> send(bool text, std::string bytes) = 0;
  // Sends a close frame without a status code; does not wait for the peer's
  // answer (the handshake finishes, or is given up, after the socket is let go).
  virtual boost::asio::awaitable<void> close() = 0;
};

class Socket {
 public:
  Socket() = default;  // not open: sends fail, nothing is read
  Socket(std::unique_ptr<SocketLink> link, runtime::Receiver<SocketItem> items);
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  ~Socket();

  boost::asio::awaitable<tl::expected<void, SocketError>> send_text(std::string text);
  boost::asio::awaitable<tl::expected<void, SocketError>> send_binary(std::string bytes);
  boost::asio::awaitable<void> close();
  // What the socket read, in order; it ends after an error, a close or the end.
  runtime::Receiver<SocketItem>& items();

 private:
  std::unique_ptr<SocketLink> link_;
  runtime::Receiver<SocketItem> items_;  // let go first: a reader waiting for room stops
};

// Looks a host up; the addresses in the order the lookup gave them.
using Resolver =
    std::function<boost::asio::awaitable<runtime::Result<std::vector<ResolvedAddress>>>(std::string host)>;

struct SocketSettings {
  Resolver resolve;
  std::chrono::milliseconds connect_limit{5000};     // each address
  std::chrono::milliseconds tls_limit{10000};        // the TLS handshake
  std::chrono::milliseconds handshake_limit{10000};  // the WebSocket opening handshake
  std::chrono::milliseconds send_limit{10000};       // every send
  // Certificate authorities (PEM) trusted instead of the system's.
  std::optional<std::string> trusted_pem;
  // A socket that carries audio: a small send buffer and a user time-out, so
  // a stalled or dead peer swallows at most a few seconds of audio.
  bool audio = false;
};

inline constexpr int audio_send_buffer_bytes = 64 * 1024;
inline constexpr unsigned audio_user_timeout_ms = 10'000;

// The system's resolver (on the blocking pool) and the limits above.
SocketSettings socket_settings(const NetContext& context);

// {"token":"…","type":"auth"}, compact.
std::string auth_frame(std::string_view token);

// An open socket with nothing sent on it yet.
boost::asio::awaitable<tl::expected<Socket, SocketError>> open_socket(std::string address, SocketSettings settings);

// An open socket whose first message, the authentication frame, has been sent.
boost::asio::awaitable<tl::expected<Socket, SocketError>> connect_socket(std::string address, std::string token,
                                                                        SocketSettings settings);

// How a session task opens its sockets (address, token): `connect_socket`
// with fixed settings, or a test's stand-in.
using SocketConnector =
    std::function<boost::asio::awaitable<tl::expected<Socket, SocketError>>(std::string address, std::string token)>;
SocketConnector socket_connector(SocketSettings settings);

}  // namespace tessaril::net
