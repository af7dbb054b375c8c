#include "app/record_json.h"

namespace tessaril::app::record_json {
namespace {
template <typename T>
runtime::Result<> assign(T& out, runtime::Result<T> got) {
  if (!got) return tl::unexpected(std::move(got.error()));
  out = std::move(*got);
  return {};
}
}  // namespace

runtime::Result<> read_into(bool& out, const Json& value) { return assign(out, json::as_bool(value)); }
runtime::Result<> read_into(std::string& out, const Json& value) { return assign(out, json::as_text(value)); }
runtime::Result<> read_into(std::uint64_t& out, const Json& value) { return assign(out, json::as_count(value)); }
runtime::Result<> read_into(std::int64_t& out, const Json& value) { return assign(out, json::as_int(value)); }
runtime::Result<> read_into(double& out, const Json& value) { return assign(out, json::as_number(value)); }

runtime::Result<> read_into(std::vector<std::string>& out, const Json& value) {
  if (!value.is_array()) return tl::unexpected(std::string("a list is wanted, not ") + value.type_name());
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& item : value) {
    auto text = json::as_text(item);
    if (!text) return tl::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  out = std::move(texts);
  return {};
}

runtime::Result<> read_into(std::optional<std::string>& out, const Json& value) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto ok = read_into(text, value); !ok) return ok;
  out = std::move(text);
  return {};
}

}  // namespace tessaril::app::record_json
