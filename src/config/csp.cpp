#include "config/csp.h"

#include <algorithm>
#include <vector>

namespace tessaril::config::csp {

namespace {

const assets::PageHashes* page_entry(const assets::AssetSet& set, std::string_view key) {
  auto it = std::lower_bound(set.pages.begin(), set.pages.end(), key,
                             [](const assets::PageHashes& p, std::string_view k) { return p.key < k; });
  return it != set.pages.end() && it->key == key ? &*it : nullptr;
}

// Appends `extra` to the sources of `directive` in a policy whose directives
// are "name sources…" separated by "; ".
void append_sources(std::string& policy, std::string_view directive, std::string_view extra) {
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string_view entry = std::string_view(policy).substr(start, end - start);
    if (entry.starts_with(directive) && entry.size() > directive.size() && entry[directive.size()] == ' ') {
      policy.insert(end, extra);
      return;
    }
    start = end + 2;
  }
}

}  // namespace

std::optional<ServedPage> serve_page(const assets::AssetSet& set, std::string_view key, std::string_view text,
                                     const assets::NonceDraw& draw) {
  ServedPage served;
  served.text.reserve(text.size() + 64);
  std::string nonce_sources;
  std::size_t from = 0;
  for (std::size_t at = text.find(style_nonce_placeholder); at != std::string_view::npos;
       at = text.find(style_nonce_placeholder, from)) {
    auto nonce = draw();
    if (!nonce) return std::nullopt;
    const std::string decimal = std::to_string(*nonce);
    served.text.append(text.substr(from, at - from)).append(decimal);
    nonce_sources.append(" 'nonce-").append(decimal).append("'");
    from = at + style_nonce_placeholder.size();
  }
  served.text.append(text.substr(from));

  std::string hash_sources;
  for (auto hash : set.script_files) hash_sources.append(" ").append(hash);
  if (const auto* page = page_entry(set, key)) {
    for (auto hash : page->inline_scripts) hash_sources.append(" ").append(hash);
  }

  served.policy = std::string(configured_policy);
  append_sources(served.policy, "script-src", hash_sources);
  append_sources(served.policy, "style-src", nonce_sources);
  return served;
}

}  // namespace tessaril::config::csp
