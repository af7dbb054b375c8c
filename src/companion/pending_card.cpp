#include "companion/pending_card.h"

#include "runtime/json.h"
#include "runtime/text.h"

#include <cmath>

namespace tessaril::resume {

void CardDesk::store(PendingCard card) {
  std::optional<PendingCard> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(slot_, std::move(card));
  }
}

bool CardDesk::take_pending_card() {
  std::optional<PendingCard> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(slot_, std::nullopt);
  }
  return dropped.has_value();
}

void CardDesk::forget_card(std::uint64_t card_id) {
  std::optional<PendingCard> dropped;
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->card_id == card_id) dropped = std::exchange(slot_, std::nullopt);
}

std::optional<PendingCard> CardDesk::copy() const {
  std::lock_guard lock(mutex_);
  return slot_;
}

std::optional<std::size_t> next_row_to_bring(const std::vector<std::uint64_t>& rows, const PendingCard& card) {
  for (auto row : rows)
    if (row < card.windows.size() && row < card.back.size() && !card.back[row]) return static_cast<std::size_t>(row);
  return std::nullopt;
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t i = 0; whole + i < bytes.size(); ++i)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + i])) << (8 * i);
  compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 0, 0, 1, 3); }

std::optional<std::uint64_t> sign_in_key(std::string_view origin, const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto trimmed = text::trim_whitespace(*token);
  if (trimmed.empty()) return std::nullopt;
  while (origin.ends_with('/')) origin.remove_suffix(1);
  std::string bytes(origin);
  bytes += '\xFF';
  bytes += trimmed;
  bytes += '\xFF';
  return siphash13(bytes);
}

platform::LogicalPoint card_position(const platform::Result<std::vector<platform::Monitor>>& monitors, double height) {
  const platform::LogicalPoint unread{16, 16};
  if (!monitors) return unread;
  for (const auto& m : *monitors) {
    const auto& b = m.bounds;
    if (0 < b.x || 0 < b.y || b.x + b.width <= 0 || b.y + b.height <= 0) continue;  // does not hold (0, 0)
    const double s = m.scale > 0 && std::isfinite(m.scale) ? m.scale : 1;
    const auto& w = m.work_area;
    return {w.x / s + w.width / s - card_width - card_margin, w.y / s + w.height / s - height - card_margin};
  }
  return unread;
}

ResumeView build_view(const PendingCard& card, platform::WorkWindows& windows) {
  ResumeView view;
  const auto n = std::min(card.windows.size(), card.back.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& w = card.windows[i];
    ResumeRow row;
    row.app = app_label(w.program);
    row.title = clean_title(w.title, w.program);
    if (auto now = still_open(windows, w)) {
      row.open = true;
      auto cleaned = clean_title(*now, w.program);
      if (cleaned != row.title) row.now = std::move(cleaned);
    }
    row.back = card.back[i];
    view.rows.push_back(std::move(row));
  }
  view.call = card.call;
  return view;
}

namespace {

json::Json text_or_null(const std::optional<std::string>& text) { return text ? json::Json(*text) : json::Json(); }

json::Json item_json(const FollowUpItem& item) {
  json::Json out = json::Json::object();
  out["kind"] = std::string(item.kind);
  out["label"] = std::string(item.label);
  out["text"] = item.text;
  out["detail"] = text_or_null(item.detail);
  out["quote"] = text_or_null(item.quote);
  out["link"] = item.link;
  return out;
}

struct CallWriter {
  json::Json& out;
  void operator()(const follow_up::NotRecorded&) const { out["state"] = "not_recorded"; }
  void operator()(const follow_up::Preparing& p) const {
    out["state"] = "preparing";
    out["link"] = p.link;
  }
  void operator()(const follow_up::Ready& r) const {
    out["state"] = "ready";
    out["link"] = r.link;
    out["items"] = json::Json::array();
    for (const auto& item : r.items) out["items"].push_back(item_json(item));
    out["more"] = r.more;
    out["partial"] = r.partial;
  }
  void operator()(const follow_up::NoReport& n) const {
    out["state"] = "no_report";
    out["link"] = n.link;
    out["reason"] = n.reason;
  }
  void operator()(const follow_up::Failed& f) const {
    out["state"] = "failed";
    out["link"] = f.link;
  }
};

}  // namespace

json::Json call_json(const CallFollowUp& call) {
  json::Json out = json::Json::object();
  std::visit(CallWriter{out}, call);
  return out;
}

json::Json view_json(const std::optional<ResumeView>& view) {
  if (!view) return json::Json();
  json::Json out = json::Json::object();
  out["rows"] = json::Json::array();
  for (const auto& row : view->rows) {
    json::Json r = json::Json::object();
    r["app"] = row.app;
    r["title"] = row.title;
    r["now"] = text_or_null(row.now);
    r["open"] = row.open;
    r["back"] = row.back;
    out["rows"].push_back(std::move(r));
  }
  out["call"] = call_json(view->call);
  return out;
}

std::string write_view(const std::optional<ResumeView>& view) { return json::dump_compact(view_json(view)); }

}  // namespace tessaril::resume
