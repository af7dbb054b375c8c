#include "url/portal_origin.h"

#include "build_config.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessaril;

TEST(PortalOrigin, TrimsThenDropsEveryTrailingSlash) {
  const std::string builtin = build::portal_origin;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://portal.example", "https://portal.example"},
      {"  https://portal.example//  ", "https://portal.example"},
      {"\t\nhttps://portal.example:8443/\xc2\xa0", "https://portal.example:8443"},  // no-break space
      {"https://portal.example/ /", "https://portal.example/ "},
      {"http://127.0.0.1:9000/path/", "http://127.0.0.1:9000/path"},
      {"HTTPS://Portal.Example", "HTTPS://Portal.Example"},
      {"not a url", "not a url"},
      {"", builtin},
      {"   ", builtin},
      {"///", builtin},
      {" / / ", "/ "},
      {"\xe3\x80\x80", builtin},  // ideographic space
  };
  for (const auto& [configured, origin] : cases) EXPECT_EQ(url::portal_origin(configured), origin) << configured;
}
