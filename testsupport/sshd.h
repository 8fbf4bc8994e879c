#pragma once
// OpenSSH sshd on 127.0.0.1 with its own config, host keys, user CA and authorized keys
// in a temporary folder. Runs as root (tests and CI do): root logs in by public key from
// DIR/authorized_keys/root, "testuser" (see test_user.h) by password or by key.
//
// Errors: the constructor throws std::runtime_error when sshd does not come up; the
// message carries the tail of sshd's log. Destruction stops sshd by its PID.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/ssh_keys.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct SshdOptions {
  // Config lines written BEFORE the defaults. sshd keeps the first value it reads for a
  // keyword, so these win: "KexAlgorithms curve25519-sha256", "Ciphers aes128-ctr",
  // "MACs hmac-sha2-256", "RekeyLimit 1M 5s", "ClientAliveInterval 1",
  // "AuthenticationMethods publickey,password", "PasswordAuthentication no", ...
  std::vector<std::string> extra_config;
  // Lines written after everything else: Match blocks go here.
  std::vector<std::string> trailing_config;
  // Host keys offered, from "ed25519", "ecdsa", "rsa" (all three by default).
  std::vector<std::string> host_key_types{"ed25519", "ecdsa", "rsa"};
  // Sign the ed25519 host key with the CA (principals 127.0.0.1, localhost) and offer the cert.
  bool host_certificate = false;
  // New host keys for this server. Off: copies of keys made once per machine and shared
  // (an RSA key costs about a second to make; tests start many servers).
  bool fresh_host_keys = false;
  // Make sure "testuser" exists and can log in with its password (needs root).
  bool password_user = true;
  bool use_pam = true;
  std::string sftp_subsystem = "internal-sftp";  // or "/usr/lib/openssh/sftp-server"; empty: no SFTP at all
  // Further files sshd reads authorized keys from, after DIR/authorized_keys/%u.
  std::vector<std::string> authorized_keys_files;
  std::chrono::milliseconds start_timeout{15000};
};

class Sshd {
public:
  explicit Sshd(SshdOptions options = {});
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // Whether sshd can run here (the programs are present and we are root).
  static bool available();

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path config_path() const { return dir_ / "sshd_config"; }
  std::filesystem::path log_path() const { return dir_ / "log"; }
  std::string log() const { return read_file(log_path()); }
  // The log from byte `from` on, once it holds `text` or after `timeout`: sshd's
  // monitor may write a line after the client already has its answer.
  std::string log_once(std::size_t from, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // How long the constructor waited for sshd to listen.
  std::chrono::milliseconds startup_time() const { return startup_; }

  // Stops the listener and every per-connection process by PID (the destructor does it too).
  void stop();
  // stop(), then sshd again with the same config on the same port (for reconnect tests);
  // throws with the log if it does not come back (say, the port was taken meanwhile).
  void restart();
  // PIDs of the per-connection sshd processes (children of the listener).
  std::vector<int> connection_pids() const;
  // Kills every per-connection process by PID (SIGKILL): the client sees the link drop.
  void drop_connections();

  // The user CA (TrustedUserCAKeys): sign user certificates with ca().private_key.
  const KeyPair& ca() const { return ca_; }
  // DIR/ssh_host_<type>_key.pub; throws for a type this server does not offer.
  std::filesystem::path host_public_key(const std::string& type) const;
  // The host certificate, when SshdOptions::host_certificate is set.
  std::optional<std::filesystem::path> host_certificate() const { return host_cert_; }
  // known_hosts lines "[127.0.0.1]:PORT <key>" for every host key.
  std::string known_hosts() const;
  // "@cert-authority [127.0.0.1]:PORT <ca key>" for trusting the host certificate.
  std::string known_hosts_cert_authority() const;

  // Appends a public key line to DIR/authorized_keys/USER (any user, root included).
  void authorize(const std::string& user, const std::string& public_line);
  // Makes a client key in DIR/client/ with ssh-keygen and authorizes it for `user`.
  KeyPair make_client_key(const std::string& user = "root", const std::string& type = "ed25519",
                          const std::string& passphrase = "");
  // The password user; throws when the server was started with password_user = false.
  const TestUser& password_user() const;

  // OpenSSH client command lines for this server (see ssh_client.h).
  std::vector<std::string> ssh_command(const std::string& user, const std::filesystem::path& key,
                                       const std::vector<std::string>& command = {},
                                       const std::vector<std::string>& extra_options = {}) const;
  std::vector<std::string> sshpass_command(const std::vector<std::string>& command = {}) const;

private:
  void stage_host_keys(const SshdOptions& o);
  void write_config(const SshdOptions& o);
  bool launch();
  [[noreturn]] void fail();

  TempDir dir_{"korvane-sshd"};
  int port_ = 0;
  int pid_ = -1;
  Process proc_;
  KeyPair ca_;
  std::vector<std::string> host_key_types_;
  std::optional<std::filesystem::path> host_cert_;
  std::optional<TestUser> user_;
  std::chrono::milliseconds startup_{0};
  std::chrono::milliseconds start_timeout_{0};
};

// Creates /run/sshd (0755, root), which sshd needs for privilege separation and nothing
// else on this machine makes. Safe to call from many processes at once.
void ensure_sshd_privsep_dir();

}  // namespace korvane::testsupport
