#include "local_asr/echo_guard.h"

#include "local_asr/text_cleanup.h"

#include <set>
#include <vector>

namespace tessaril::local_asr::engine {
namespace {

std::vector<std::string> reduced_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto word : local_asr::text::split_words(text)) {
    auto reduced = local_asr::text::normal_form(word);
    if (!reduced.empty()) out.push_back(std::move(reduced));
  }
  return out;
}

}  // namespace

void EchoGuard::remember(std::string text) {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{now, std::move(text)});
  while (!entries_.empty() && now - entries_.front().heard > keep) entries_.pop_front();
}

bool EchoGuard::heard_from_others(std::string_view you_text) const {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    if (matches(now, you_text, entry)) return true;
  return false;
}

bool EchoGuard::matches(runtime::MonoTime now, std::string_view you_text, const Entry& entry) {
  const auto age = now > entry.heard ? now - entry.heard : runtime::MonoTime::duration::zero();
  if (age > keep) return false;
  const auto you = reduced_words(you_text);
  if (you.empty()) return false;
  const auto others_words = reduced_words(entry.text);
  const std::set<std::string> others(others_words.begin(), others_words.end());
  std::size_t found = 0;
  for (const auto& w : you) found += others.count(w);
  return static_cast<float>(found) / static_cast<float>(you.size()) >= share;
}

}  // namespace tessaril::local_asr::engine
