// Serves an asset set to the page harness exactly as the program's local page
// server does: one request path a line on standard input, and for each a JSON
// line {status, content_type, headers, length} followed by `length` body bytes
// on standard output. Every request is a fresh serving (fresh nonces).
//
//   tessaril_asset_pipe [--set embedded|probe]
#include "config/assets.h"
#include "support/probe_assets.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace tessaril;
  const config::assets::AssetSet* set = &config::assets::embedded;
  for (int a = 1; a + 1 < argc; ++a)
    if (std::string(argv[a]) == "--set" && std::string(argv[a + 1]) == "probe") set = &fixtures::probe_assets;

  std::ios::sync_with_stdio(false);
  for (std::string path; std::getline(std::cin, path);) {
    auto r = config::assets::serve(*set, path);
    nlohmann::ordered_json head = {{"status", r.status}, {"content_type", r.mime_type},
                                   {"headers", nlohmann::ordered_json::object()}, {"length", r.body.size()}};
    for (const auto& [name, value] : r.headers) head["headers"][name] = value;
    std::cout << head.dump() << '\n';
    std::cout.write(reinterpret_cast<const char*>(r.body.data()), static_cast<std::streamsize>(r.body.size()));
    std::cout.flush();
  }
  return 0;
}
