#pragma once
// The page-command dispatcher: every call that the permission check let
// through is matched by its exact name, its arguments are read by key from
// the call's JSON object, and its body runs either in place (answering
// before the dispatcher returns; bodies that only copy a few values) or as a
// task on the asynchronous runtime (answering when it ends). A command is
// known once its body is registered; until then it answers as unknown.
#include "platform/page_call.h"
#include "runtime/json.h"
#include "runtime/result.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tessaril::app {
class AppState;
}

namespace tessaril::bridge {

// A command's answer: its JSON result, or the error text the page is given.
using CommandResult = runtime::Result<json::Json>;

// The answer of a name the dispatcher does not know.
std::string not_found_text(std::string_view name);  // "Command {name} not found"

// The arguments of one call, read by key as the commands' argument records
// are. Every reader answers the argument error the page is given:
// "invalid args `{key}` for command `{name}`: {reason}".
class Args {
 public:
  Args(std::string command, const platform::PageCall& call);

  const std::string& command() const { return command_; }

  runtime::Result<bool> boolean(std::string_view key) const;
  runtime::Result<std::string> text(std::string_view key) const;
  runtime::Result<double> number(std::string_view key) const;       // any JSON number
  runtime::Result<std::vector<std::uint64_t>> indexes(std::string_view key) const;  // unsigned integers
  runtime::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  runtime::Result<std::optional<std::uint64_t>> optional_index(std::string_view key) const;

  // The raw value of a required argument, for a record reader of the caller's.
  runtime::Result<const json::Json*> required(std::string_view key) const;
  // The raw value of an optional argument; null for a missing key or a JSON null.
  runtime::Result<const json::Json*> optional(std::string_view key) const;
  // The argument error of `key` with `reason`.
  std::string error(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  bool bytes_ = false;
  json::Json object_;  // the payload when it is a JSON object, else null
};

class Dispatcher {
 public:
  using StateLookup = std::function<std::shared_ptr<app::AppState>()>;
  using InPlace = std::function<CommandResult(const platform::PageCall& call)>;
  using Task = std::function<boost::asio::awaitable<CommandResult>(platform::PageCall call)>;

  // `tasks`: where task commands run. `state`: the managed application state,
  // null until the setup step has handed it over.
  Dispatcher(boost::asio::any_io_executor tasks, StateLookup state);

  void add_in_place(std::string name, InPlace body);
  void add_task(std::string name, Task body);
  bool knows(std::string_view name) const;
  std::vector<std::string> names() const;  // in byte order

  // Runs a call the permission check let through. False when no command of
  // that exact name is known: then nothing was read and `reply` is untouched.
  // Otherwise the call is answered, now (in place) or when its task ends.
  bool invoke_handler(platform::PageCall call, platform::PageReply& reply);

  // The `state` argument of `command`: the managed state, or the error that
  // it is not managed yet.
  runtime::Result<std::shared_ptr<app::AppState>> state_arg(std::string_view command) const;

  // A command whose body takes the managed state, then the arguments that
  // `read` gives as a tuple: `body(state, args...)`. The state's error, then
  // an argument error, answers before the body runs. The body runs in place
  // when it gives a CommandResult and as a task when it gives an awaitable.
  template <typename Read, typename Body>
  void add_with_state(std::string name, Read read, Body body);

 private:
  struct Entry {
    InPlace in_place;
    Task task;
  };
  boost::asio::any_io_executor tasks_;
  StateLookup state_;
  std::map<std::string, Entry, std::less<>> commands_;
};

namespace detail {
// What a body gives for the state and the arguments of a tuple.
template <typename Body, typename Tuple>
struct BodyResult;
template <typename Body, typename... A>
struct BodyResult<Body, std::tuple<A...>> {
  using type = std::invoke_result_t<Body&, app::AppState&, A...>;
};
}  // namespace detail

// The argument reader of a command without arguments.
inline runtime::Result<std::tuple<>> no_args(const Args&) { return std::tuple<>{}; }

template <typename Read, typename Body>
void Dispatcher::add_with_state(std::string name, Read read, Body body) {
  using Arguments = typename std::invoke_result_t<Read&, const Args&>::value_type;
  using Given = typename detail::BodyResult<Body, Arguments>::type;
  if constexpr (std::is_same_v<Given, CommandResult>) {
    add_in_place(name, [this, name, read = std::move(read), body = std::move(body)](
                           const platform::PageCall& call) -> CommandResult {
      auto state = state_arg(name);
      if (!state) return tl::unexpected(state.error());
      auto args = read(Args(name, call));
      if (!args) return tl::unexpected(args.error());
      return std::apply([&](auto&&... a) { return body(**state, std::move(a)...); }, std::move(*args));
    });
  } else {
    // The state stays held in the task's frame until the body has ended.
    add_task(name, [this, name, read = std::move(read), body = std::move(body)](
                       platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
      auto state = state_arg(name);
      if (!state) co_return tl::unexpected(state.error());
      auto args = read(Args(name, call));
      if (!args) co_return tl::unexpected(args.error());
      auto running = std::apply([&](auto&&... a) { return body(**state, std::move(a)...); }, std::move(*args));
      co_return co_await std::move(running);  // named: the co_await rule
    });
  }
}

// The JSON text a page receives for a result (text that is not valid UTF-8
// is written with U+FFFD, so the page can always parse it).
std::string result_text(const json::Json& result);

}  // namespace tessaril::bridge
