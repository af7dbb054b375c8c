#pragma once
// The service's answers that travel inside recorder requests: the verdict on an
// ended meeting, whether the account's notetaker records the call, and the
// error of a service request. The service client reads them from its answers.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tessaril::recorder {

enum class EndOutcome { Kept, TooShort, NotKept };

struct NotetakerSeen {
  std::string session_id;            // a valid id
  std::optional<std::int64_t> since;  // ms since the Unix epoch
  std::optional<std::string> title;  // at most 200 characters
};

namespace api_error {
struct SignedOut {};  // HTTP 401
struct Refused {
  std::uint16_t status = 0;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::uint64_t> retry_after;  // seconds
  std::optional<std::string> session_id;
};
struct Unreachable {
  std::string text;
};
}  // namespace api_error
using ApiError = std::variant<api_error::SignedOut, api_error::Refused, api_error::Unreachable>;

}  // namespace tessaril::recorder
