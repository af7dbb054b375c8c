#pragma once
// A website on this computer over TLS, under the name "localhost", with a
// certificate from a throw-away authority that the updater's client is told
// to trust.
#include "fake_service/fake_service.h"
#include "update/website.h"

#include <string>

namespace tessaril::test {

struct TlsWebsite {
  fake::TestAuthority authority;
  fake::FakeService service{[this] {
    fake::Options o;
    o.tls = authority.issue({"localhost"});
    return o;
  }()};
  std::string origin = "https://localhost:" + std::to_string(service.port());

  update::WebsiteLink link(net::NetContext net) const { return {net, origin, authority.certificate_pem()}; }
};

}  // namespace tessaril::test
