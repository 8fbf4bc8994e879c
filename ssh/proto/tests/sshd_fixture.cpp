#include "ssh/proto/tests/sshd_fixture.h"

#include <sys/stat.h>

#include <fstream>

namespace korvane::ssh::proto::testing {

using testsupport::run;

bool sshd_available() {
  return testsupport::find_program("/usr/sbin/sshd").has_value() && testsupport::find_program("ssh-keygen").has_value();
}

Sshd::Sshd(SshdOptions opts) {
  if (!sshd_available()) return;
  auto d = tmp_.path();
  ::chmod(d.c_str(), 0755);
  for (const char* t : {"ed25519", "ecdsa", "rsa"}) {
    auto r = run({"ssh-keygen", "-q", "-t", t, "-N", "", "-f", (d / (std::string("ssh_host_") + t + "_key")).string()});
    if (r.status != 0) return;
  }
  if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client_key().string()}).status != 0) return;
  std::filesystem::create_directories(d / "authorized_keys");
  ::chmod((d / "authorized_keys").c_str(), 0755);
  std::filesystem::copy_file(d / "id_ed25519.pub", d / "authorized_keys" / opts.user);
  ::chmod((d / "authorized_keys" / opts.user).c_str(), 0644);
  ::mkdir("/run/sshd", 0755);
  port_ = testsupport::free_port();
  std::ofstream cfg(d / "sshd_config");
  cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
  for (const char* t : {"ed25519", "ecdsa", "rsa"}) cfg << "HostKey " << (d / (std::string("ssh_host_") + t + "_key")).string() << "\n";
  cfg << "PidFile " << (d / "sshd.pid").string() << "\n"
      << "AuthorizedKeysFile " << (d / "authorized_keys").string() << "/%u\n"
      << "PermitRootLogin yes\nStrictModes no\nPubkeyAuthentication yes\nPasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication yes\nUsePAM yes\nAllowTcpForwarding yes\nAllowAgentForwarding yes\n"
      << "AllowStreamLocalForwarding yes\nStreamLocalBindUnlink yes\nSubsystem sftp internal-sftp\nLogLevel DEBUG1\n";
  for (const auto& l : opts.extra_config) cfg << l << "\n";
  cfg.close();
  testsupport::Process::Options po;
  po.stdout_path = d / "log";
  proc_ = testsupport::Process({"/usr/sbin/sshd", "-D", "-e", "-f", (d / "sshd_config").string()}, po);
  ok_ = testsupport::wait_for_port(port_, std::chrono::seconds(10));
}

std::string Sshd::log() const { return testsupport::read_file(tmp_ / "log"); }

}  // namespace korvane::ssh::proto::testing
