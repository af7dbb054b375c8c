#pragma once
// Certificates made when a test starts: a throw-away certificate authority,
// server certificates it signs, and a self-signed one that nobody trusts.
// Nothing is read from or written to disk.
#include <memory>
#include <string>
#include <vector>

namespace tessaril::fake {

// A server's certificate chain and private key, PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class TestAuthority {
 public:
  TestAuthority();  // a new P-256 authority, valid from an hour ago for a day
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's certificate, which a client is given to trust.
  const std::string& certificate_pem() const;

  // A server certificate for these names: a name that parses as an IP
  // address becomes an IP entry, any other a DNS entry.
  TlsIdentity issue(const std::vector<std::string>& names) const;

  // A certificate for these names that signs itself.
  static TlsIdentity self_signed(const std::vector<std::string>& names);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::fake
