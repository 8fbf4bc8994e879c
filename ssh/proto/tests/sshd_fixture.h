#pragma once
// A private OpenSSH sshd on a loopback port for the tests, with its own host
// keys (ed25519, ecdsa, rsa), a client key and an authorized_keys file.
#include <memory>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::ssh::proto::testing {

struct SshdOptions {
  std::vector<std::string> extra_config;  // lines appended to sshd_config
  std::string user = "root";
};

class Sshd {
public:
  // Starts sshd; check ok() (false when sshd is missing or did not start).
  explicit Sshd(SshdOptions opts = {});
  bool ok() const { return ok_; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path client_key() const { return tmp_ / "id_ed25519"; }
  std::string log() const;

private:
  testsupport::TempDir tmp_{"korvane-sshd"};
  testsupport::Process proc_;
  int port_ = 0;
  bool ok_ = false;
};

bool sshd_available();

}  // namespace korvane::ssh::proto::testing
