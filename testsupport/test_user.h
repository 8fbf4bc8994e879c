#pragma once
// The machine-wide unprivileged login user "testuser" for password logins and for
// servers that only read ~/.ssh/authorized_keys (dropbear, tinysshd).
//
// Made once per machine with useradd + chpasswd under an flock on
// /tmp/korvane-testuser.lock, so test processes running in parallel neither race nor
// change the password under each other. The password is random, made on first use and
// kept root-only in /var/lib/korvane-test/testuser.password, so every process agrees on it.
// Needs root; throws std::runtime_error otherwise or when useradd/chpasswd fail.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace korvane::testsupport {

struct TestUser {
  std::string name;       // "testuser"
  std::string password;   // test-only random password
  std::filesystem::path home;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Creates the user if missing (idempotent, parallel-safe) and returns it.
TestUser ensure_test_user();
// The same for another user name (lower-case letters, digits, '-', '_'); its lock is
// /tmp/korvane-NAME.lock and its password /var/lib/korvane-test/NAME.password.
TestUser ensure_login_user(const std::string& name);

// Whether ensure_test_user() can work here (root, useradd and chpasswd present).
bool can_make_test_user();

// One line in the test user's ~/.ssh/authorized_keys, added under the lock and removed
// again at destruction (other processes' lines stay).
class AuthorizedKeyLease {
public:
  AuthorizedKeyLease(const TestUser& user, const std::string& public_line);
  ~AuthorizedKeyLease();
  AuthorizedKeyLease(const AuthorizedKeyLease&) = delete;
  AuthorizedKeyLease& operator=(const AuthorizedKeyLease&) = delete;

private:
  std::filesystem::path file_;
  std::filesystem::path lock_;
  std::string line_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace korvane::testsupport
