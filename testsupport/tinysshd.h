#pragma once
// tinysshd behind socat on 127.0.0.1 (one tinysshd per connection). Ed25519 host key
// only; kex curve25519-sha256 or sntrup761x25519-sha512; chacha20-poly1305 only. Reads
// only ~/.ssh/authorized_keys, so logins go to "testuser" (test_user.h). Throws
// std::runtime_error with the log when socat does not come up; socat and its
// children are stopped by PID (process group) at destruction.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ssh_keys.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::testsupport {

class Tinysshd {
public:
  explicit Tinysshd(std::chrono::milliseconds start_timeout = std::chrono::seconds(10));
  ~Tinysshd();
  Tinysshd(const Tinysshd&) = delete;
  Tinysshd& operator=(const Tinysshd&) = delete;

  static bool available();  // tinysshd, tinysshd-makekey, socat, useradd present and root

  int port() const { return port_; }
  int pid() const { return pid_; }  // socat's PID
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path key_dir() const { return dir_ / "tk"; }
  std::filesystem::path log_path() const { return dir_ / "log"; }  // socat and tinysshd -v
  std::string log() const { return read_file(log_path()); }
  std::chrono::milliseconds startup_time() const { return startup_; }
  void stop() { proc_.stop(); }  // by PID; the destructor does it too
  const TestUser& user() const { return user_; }

  void authorize(const std::string& public_line);
  KeyPair make_client_key();  // ed25519: the only kind tinysshd takes
  std::vector<std::string> ssh_command(const std::filesystem::path& key, const std::vector<std::string>& command = {},
                                       const std::vector<std::string>& extra_options = {}) const;

private:
  TempDir dir_{"korvane-tinysshd"};
  TestUser user_;
  int port_ = 0;
  int pid_ = -1;
  Process proc_;
  std::vector<std::unique_ptr<AuthorizedKeyLease>> leases_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
