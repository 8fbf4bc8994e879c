#pragma once
// dropbear 2022.83 on 127.0.0.1 as a second SSH server for interop tests. It reads only
// ~/.ssh/authorized_keys of the login user, so logins go to "testuser" (test_user.h),
// never root. Throws std::runtime_error with dropbear's log when it does not come up;
// stopped by its PID at destruction.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ssh_keys.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct DropbearOptions {
  bool password_logins = false;  // false: dropbear -s (public keys only)
  std::vector<std::string> extra_args;
  std::chrono::milliseconds start_timeout{10000};
};

class Dropbear {
public:
  explicit Dropbear(DropbearOptions options = {});
  ~Dropbear();
  Dropbear(const Dropbear&) = delete;
  Dropbear& operator=(const Dropbear&) = delete;

  static bool available();  // dropbear, dropbearkey, useradd present and we are root

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path log_path() const { return dir_ / "log"; }
  std::string log() const { return read_file(log_path()); }
  std::chrono::milliseconds startup_time() const { return startup_; }
  void stop() { proc_.stop(); }  // by PID; the destructor does it too
  const TestUser& user() const { return user_; }
  // "ssh-ed25519 AAAA..." of the host key.
  const std::string& host_public_line() const { return host_line_; }

  // Adds a key to testuser's authorized_keys for the life of this object.
  void authorize(const std::string& public_line);
  KeyPair make_client_key(const std::string& type = "ed25519");
  std::vector<std::string> ssh_command(const std::filesystem::path& key, const std::vector<std::string>& command = {},
                                       const std::vector<std::string>& extra_options = {}) const;

private:
  TempDir dir_{"korvane-dropbear"};
  TestUser user_;
  int port_ = 0;
  int pid_ = -1;
  std::string host_line_;
  Process proc_;
  std::vector<std::unique_ptr<AuthorizedKeyLease>> leases_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
