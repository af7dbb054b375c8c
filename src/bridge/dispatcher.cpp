#include "bridge/dispatcher.h"

#include "runtime/spawn.h"

#include <boost/asio/co_spawn.hpp>

#include <utility>

namespace tessaril::bridge {
namespace {

using Fail = tl::unexpected<std::string>;
using json::Json;

// How a JSON value is named in a type mismatch.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("the boolean ") + (value.get<bool>() ? "true" : "false");
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "the integer " + json::dump_compact(value);
    case Json::value_t::number_float: return "the number " + json::dump_compact(value);
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

std::string mismatch(const Json& value, std::string_view wanted) {
  return "invalid type: " + found(value) + ", expected " + std::string(wanted);
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string result_text(const Json& result) { return json::dump_compact(result); }

// ---- arguments -------------------------------------------------------------

Args::Args(std::string command, const platform::PageCall& call) : command_(std::move(command)), bytes_(call.bytes) {
  if (bytes_) return;
  auto parsed = json::parse_strict(call.payload);
  if (parsed && parsed->is_object()) object_ = std::move(*parsed);
}

std::string Args::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

runtime::Result<const Json*> Args::required(std::string_view key) const {
  if (bytes_)
    return Fail(error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload"));
  auto at = object_.is_object() ? object_.find(key) : object_.end();
  if (!object_.is_object() || at == object_.end())
    return Fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
  return &*at;
}

runtime::Result<const Json*> Args::optional(std::string_view key) const {
  static const Json none;  // the missing value
  if (bytes_) return required(key);
  if (!object_.is_object()) return &none;
  auto at = object_.find(key);
  if (at == object_.end()) return &none;
  return &*at;
}

runtime::Result<bool> Args::boolean(std::string_view key) const {
  auto value = required(key);
  if (!value) return Fail(value.error());
  if (!(*value)->is_boolean()) return Fail(error(key, mismatch(**value, "a boolean")));
  return (*value)->get<bool>();
}

runtime::Result<std::string> Args::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return Fail(value.error());
  if (!(*value)->is_string()) return Fail(error(key, mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

runtime::Result<double> Args::number(std::string_view key) const {
  auto value = required(key);
  if (!value) return Fail(value.error());
  if (!(*value)->is_number()) return Fail(error(key, mismatch(**value, "a number")));
  return (*value)->get<double>();
}

runtime::Result<std::vector<std::uint64_t>> Args::indexes(std::string_view key) const {
  auto value = required(key);
  if (!value) return Fail(value.error());
  if (!(*value)->is_array()) return Fail(error(key, mismatch(**value, "a list of indexes")));
  std::vector<std::uint64_t> out;
  for (const auto& item : **value) {
    if (!item.is_number_unsigned() && !(item.is_number_integer() && item.get<std::int64_t>() >= 0))
      return Fail(error(key, mismatch(item, "an index (an unsigned integer)")));
    out.push_back(item.get<std::uint64_t>());
  }
  return out;
}

runtime::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto value = optional(key);
  if (!value) return Fail(value.error());
  if ((*value)->is_null()) return std::optional<std::string>{};
  if (!(*value)->is_string()) return Fail(error(key, mismatch(**value, "a string or null")));
  return std::optional<std::string>((*value)->get<std::string>());
}

runtime::Result<std::optional<std::uint64_t>> Args::optional_index(std::string_view key) const {
  auto value = optional(key);
  if (!value) return Fail(value.error());
  if ((*value)->is_null()) return std::optional<std::uint64_t>{};
  if (!(*value)->is_number_unsigned() && !((*value)->is_number_integer() && (*value)->get<std::int64_t>() >= 0))
    return Fail(error(key, mismatch(**value, "an index (an unsigned integer) or null")));
  return std::optional<std::uint64_t>((*value)->get<std::uint64_t>());
}

// ---- the dispatcher ----------------------------------------------------------

Dispatcher::Dispatcher(boost::asio::any_io_executor tasks, StateLookup state)
    : tasks_(std::move(tasks)), state_(std::move(state)) {}

void Dispatcher::add_in_place(std::string name, InPlace body) { commands_[std::move(name)] = Entry{std::move(body), {}}; }

void Dispatcher::add_task(std::string name, Task body) { commands_[std::move(name)] = Entry{{}, std::move(body)}; }

bool Dispatcher::knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

runtime::Result<std::shared_ptr<app::AppState>> Dispatcher::state_arg(std::string_view command) const {
  if (auto state = state_ ? state_() : nullptr) return state;
  return Fail("the state for the field `state` of command `" + std::string(command) + "` is not managed");
}

bool Dispatcher::invoke_handler(platform::PageCall call, platform::PageReply& reply) {
  auto at = commands_.find(call.command);
  if (at == commands_.end()) return false;
  const Entry& entry = at->second;
  if (entry.in_place) {
    auto result = entry.in_place(call);
    if (result) {
      reply.resolve(result_text(*result));
    } else {
      reply.reject(std::move(result.error()));
    }
    return true;
  }
  // Nobody awaits or cancels the task: a page that went away meanwhile gets
  // nothing, and the body still runs to its end.
  runtime::spawn(tasks_, [](Task body, platform::PageCall call, platform::PageReply reply) -> boost::asio::awaitable<void> {
    // named: the co_await rule
    auto running = body(std::move(call));
    auto result = co_await std::move(running);
    if (result) {
      reply.resolve(result_text(*result));
    } else {
      reply.reject(std::move(result.error()));
    }
  }(entry.task, std::move(call), std::move(reply)));
  return true;
}

}  // namespace tessaril::bridge
