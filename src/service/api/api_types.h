#pragma once
// The records of the service's answers and errors, without the client: the
// recorder's requests carry them, so they stay free of the HTTP and runtime headers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaril::api {

// The service answered 401.
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};

// The service answered with another status outside 200-299.
struct Refused {
  std::uint16_t status = 0;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::uint64_t> retry_after;  // seconds
  std::optional<std::string> session_id;     // a valid id
  bool operator==(const Refused&) const = default;
};

// No answer came, or an answer could not be read.
struct Unreachable {
  std::string text;
  bool operator==(const Unreachable&) const = default;
};

using ApiError = std::variant<SignedOut, Refused, Unreachable>;

// "You're signed out of Tessaril. ...", the refusal's message, or
// "Tessaril could not be reached: {text}".
std::string describe_error(const ApiError& error);

// The service's verdict on an ended meeting.
enum class EndOutcome { Kept, TooShort, NotKept };
std::string_view end_outcome_name(EndOutcome outcome);  // "Kept", "TooShort", "NotKept"

// The signed-in account as /v1/users/me gives it.
struct Me {
  std::string email;                                  // empty when absent
  std::optional<std::string> full_name;
  std::optional<std::string> transcription_language;
  bool operator==(const Me&) const = default;
};

// The account's notetaker records the call.
struct NotetakerSeen {
  std::string session_id;            // a valid id
  std::optional<std::int64_t> since; // milliseconds since the Unix epoch, UTC
  std::optional<std::string> title;  // at most 200 characters, never blank
  bool operator==(const NotetakerSeen&) const = default;
};

// Whether a meeting's report can be shown.
struct ReportState {
  enum class Kind { Ready, Unavailable, NotYet };
  Kind kind = Kind::NotYet;
  std::string state;  // for Unavailable: the service's state
  bool operator==(const ReportState&) const = default;
};

// A chosen transcription language.
struct LanguageChoice {
  enum class Kind { One, Many, Unknown };
  Kind kind = Kind::Unknown;
  std::vector<std::string> codes;  // One: the code; Many: the codes (none: any language)
  bool operator==(const LanguageChoice&) const = default;
};

}  // namespace tessaril::api
