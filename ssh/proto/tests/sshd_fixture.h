#pragma once
// The shared sshd launcher with a client key for one user, as the tests here use it.
#include <memory>
#include <string>
#include <vector>

#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto::testing {

struct SshdOptions {
  std::vector<std::string> extra_config;     // before the defaults (these win)
  std::vector<std::string> trailing_config;  // after them (Match blocks)
  std::string user = "root";                 // the client key is authorized for this user
  bool host_certificate = false;             // offer a CA-signed Ed25519 host certificate
  std::string sftp_subsystem = "internal-sftp";  // or OpenSSH's sftp-server: a process per channel
};

class Sshd {
public:
  explicit Sshd(SshdOptions opts = {});
  bool ok() const { return server_ != nullptr; }
  int port() const { return server_->port(); }
  std::filesystem::path client_key() const { return key_.private_key; }
  std::string log() const { return server_ ? server_->log() : error_; }
  testsupport::Sshd& server() { return *server_; }

private:
  std::unique_ptr<testsupport::Sshd> server_;
  testsupport::KeyPair key_;
  std::string error_;
};

}  // namespace korvane::ssh::proto::testing
