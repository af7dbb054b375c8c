#include "config/csp.h"

#include "build_config.h"
#include "support/probe_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tessaril;
using config::assets::serve;
using fixtures::probe_assets;

// The policy of the local pages, directive by directive, as written down for
// the program (not taken from the code under test).
struct Directive {
  const char* name;
  const char* sources;
};
constexpr Directive configured[] = {
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"img-src", "'self' data:"},
    {"connect-src", "'none'"},  // the page bridge is the engine's message handlers, not a network origin
    {"object-src", "'none'"},
    {"base-uri", "'none'"},
    {"frame-ancestors", "'none'"},
};

std::string policy_with(const std::string& script_extra, const std::string& style_extra) {
  std::string policy;
  for (const auto& d : configured) {
    if (!policy.empty()) policy += "; ";
    policy += std::string(d.name) + " " + d.sources;
    if (std::string_view(d.name) == "script-src") policy += script_extra;
    if (std::string_view(d.name) == "style-src") policy += style_extra;
  }
  return policy;
}

// Worked out by hand from the probe pages, outside the build:
//   openssl dgst -sha256 -binary watch.js | base64
//   (the text between <script> and </script>) | openssl dgst -sha256 -binary | base64
constexpr const char* watch_js = "'sha256-DP803D8iGcruZb9FnEtq/DLeT0Ab6W0JCvrVYBVCedk='";
constexpr const char* probe_inline = "'sha256-9hGp/416r+WvCML3ixJMJC0oXGAdbp9dcAo/HIbcrcM='";
constexpr const char* refusals_inline = "'sha256-kLV18xyd5R9YRahVxkmNtKR1dm6cRv/S5EKGWi9bso0='";

std::string source_page(const std::string& name) {
  std::ifstream in(std::string(build::source_dir) + "/tests/support/probe_ui/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The source page as it must be served: each style element given a nonce.
std::string with_nonces(std::string page, const std::vector<std::string>& nonces) {
  std::size_t at = 0;
  for (const auto& nonce : nonces) {
    at = page.find("<style", at);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) break;
    page.insert(at + 6, " nonce=\"" + nonce + "\"");
    at += 6;
  }
  return page;
}

TEST(LocalPagePolicy, ConfiguredPolicyIsTheEightDirectivesInOrder) {
  EXPECT_EQ(config::csp::configured_policy, policy_with("", ""));
}

TEST(LocalPagePolicy, PageGetsFileHashesThenItsInlineHashesAndOneNoncePerStyleElement) {
  struct Row {
    const char* page;
    std::vector<std::uint64_t> draws;
    std::string script_extra;
    std::string style_extra;
  };
  const Row rows[] = {
      {"probe.html", {1234567890123456789u}, std::string(" ") + watch_js + " " + probe_inline,
       " 'nonce-1234567890123456789'"},
      {"refusals.html", {0}, std::string(" ") + watch_js + " " + refusals_inline, " 'nonce-0'"},
      // No inline script: the file hashes alone. Two style elements: a nonce each.
      {"quiet.html", {7, 18446744073709551615u}, std::string(" ") + watch_js,
       " 'nonce-7' 'nonce-18446744073709551615'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.page);
    std::size_t next = 0;
    auto r = serve(probe_assets, std::string("/") + row.page,
                   [&]() -> std::optional<std::uint64_t> { return row.draws.at(next++); });
    EXPECT_EQ(next, row.draws.size());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, policy_with(row.script_extra, row.style_extra));
    std::vector<std::string> nonces;
    for (auto d : row.draws) nonces.push_back(std::to_string(d));
    // Nothing of the page changes but the nonce attributes of its style elements.
    EXPECT_EQ(r.body, with_nonces(source_page(row.page), nonces));
  }
}

TEST(LocalPagePolicy, EachServingDrawsFreshNoncesAndNamesOnlyItsOwn) {
  auto first = serve(probe_assets, "/probe.html");
  auto second = serve(probe_assets, "/probe.html");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  const std::regex nonce_attr("<style nonce=\"([0-9]+)\">");
  std::smatch m1, m2;
  std::string t1 = first.body, t2 = second.body;
  ASSERT_TRUE(std::regex_search(t1, m1, nonce_attr));
  ASSERT_TRUE(std::regex_search(t2, m2, nonce_attr));
  const std::string n1 = m1[1], n2 = m2[1];
  EXPECT_NE(n1, n2);
  EXPECT_EQ(first.headers.at(0).second, policy_with(std::string(" ") + watch_js + " " + probe_inline,
                                                    " 'nonce-" + n1 + "'"));
  EXPECT_EQ(second.headers.at(0).second, policy_with(std::string(" ") + watch_js + " " + probe_inline,
                                                     " 'nonce-" + n2 + "'"));
  EXPECT_EQ(with_nonces(source_page("probe.html"), {n1}), t1);
  EXPECT_EQ(with_nonces(source_page("probe.html"), {n2}), t2);
}

TEST(LocalPagePolicy, NoPageIsServedWithoutItsNonces) {
  auto r = serve(probe_assets, "/probe.html", []() -> std::optional<std::uint64_t> { return std::nullopt; });
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.body.find("<style"), std::string::npos);
}

TEST(LocalPagePolicy, FilesOtherThanPagesCarryNoPolicy) {
  for (const char* key : {"/watch.js", "/probe.css", "/seal/done.png"}) {
    SCOPED_TRACE(key);
    auto r = serve(probe_assets, key);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.headers.empty());
  }
}

}  // namespace
