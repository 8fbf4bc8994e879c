/*
 * Starts an sshd with the caller's options and makes its client key; if none is available, it
 * leaves server_ null and error_ empty.
 */
#include "ssh/proto/tests/sshd_fixture.h"

#include <stdexcept>

namespace korvane::ssh::proto::testing {

Sshd::Sshd(SshdOptions opts) {
  if (!testsupport::Sshd::available()) return;
  testsupport::SshdOptions o;
  o.extra_config = opts.extra_config;
  o.trailing_config = opts.trailing_config;
  o.host_certificate = opts.host_certificate;
  o.sftp_subsystem = opts.sftp_subsystem;
  try {
    server_ = std::make_unique<testsupport::Sshd>(o);
    key_ = server_->make_client_key(opts.user);
  } catch (const std::exception& e) {
    error_ = e.what();
    // A throw from make_client_key() comes after server_ is set; without the reset ok() would
    // report a server that has no key.
    server_.reset();
  }
}

}  // namespace korvane::ssh::proto::testing
