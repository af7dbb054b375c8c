#include "runtime/json.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace tessaril::json {
namespace {

// Builds the tree like nlohmann's own DOM parser, but refuses a key that an
// object already holds (the library would silently keep the last one) and
// nesting deeper than max_depth (a file of brackets would build every level).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    if (stack_.size() >= max_depth) return fail(too_deep());
    Json* at = place(Json::object());
    if (!at) return false;
    stack_.push_back(at);
    return true;
  }
  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    if (obj.contains(k)) return fail("the key \"" + k + "\" is given twice");
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { stack_.pop_back(); return true; }
  bool start_array(std::size_t) override {
    if (stack_.size() >= max_depth) return fail(too_deep());
    Json* at = place(Json::array());
    if (!at) return false;
    stack_.push_back(at);
    return true;
  }
  bool end_array() override { stack_.pop_back(); return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  std::vector<Json*> stack_;
  std::string key_;

  static std::string too_deep() { return "nested deeper than " + std::to_string(max_depth) + " levels"; }

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    top[key_] = std::move(v);
    return &top[key_];
  }
  bool put(Json v) { return place(std::move(v)) != nullptr; }
};

}  // namespace

runtime::Result<Json> parse_strict(std::string_view text) {
  StrictBuilder builder;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return tl::unexpected(builder.error.empty() ? std::string("not valid JSON") : builder.error);
  return std::move(builder.root);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

double f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  std::from_chars(buf, res.ptr, out);
  return out;
}

runtime::Result<std::uint64_t> as_count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return tl::unexpected(std::string("a count cannot be negative"));
  }
  return tl::unexpected(std::string("a whole number is wanted, not ") + v.type_name());
}

runtime::Result<std::int64_t> as_int(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return tl::unexpected(std::string("the number is too large"));
  }
  return tl::unexpected(std::string("a whole number is wanted, not ") + v.type_name());
}

runtime::Result<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return tl::unexpected(std::string("a number is wanted, not ") + v.type_name());
}

runtime::Result<bool> as_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return tl::unexpected(std::string("true or false is wanted, not ") + v.type_name());
}

runtime::Result<std::string> as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return tl::unexpected(std::string("a text is wanted, not ") + v.type_name());
}

}  // namespace tessaril::json
