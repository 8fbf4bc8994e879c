/*
 * Makes sure a login account with a known password exists, and lends it authorized keys.
 * ensure_login_user() creates the account if needed, then compares the password kept on disk with
 * the hash in /etc/shadow and sets it again when they disagree. AuthorizedKeyLease adds one line
 * to the account's authorized_keys, and its destructor takes that line out. Both take the same
 * per-user lock file, so processes running tests side by side do not undo each other's edits.
 */
#include "testsupport/test_user.h"

#include <crypt.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace korvane::testsupport {

namespace {
constexpr const char* kPasswordDir = "/var/lib/korvane-test";

fs::path lock_path(const std::string& user) { return "/tmp/korvane-" + user + ".lock"; }
fs::path password_path(const std::string& user) { return fs::path(kPasswordDir) / (user + ".password"); }

bool lookup(const std::string& name, TestUser& u) {
  struct passwd pw{};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  // getpwnam_r() returns 0 with a null result for an unknown user, so both are tested. The strings
  // in pw point into buf and must be copied out before it goes.
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) return false;
  u.name = name;
  u.home = pw.pw_dir;
  u.uid = pw.pw_uid;
  u.gid = pw.pw_gid;
  return true;
}

std::string shadow_hash(const std::string& name) {
  struct spwd sp{};
  struct spwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getspnam_r(name.c_str(), &sp, buf.data(), buf.size(), &res) != 0 || !res || !sp.sp_pwdp) return {};
  return sp.sp_pwdp;
}

// Whether /etc/shadow holds `pw` for the user; someone else may have set another one.
// The hash last seen to match is remembered, so the usual case costs no crypt().
bool password_matches(const std::string& name, const std::string& pw, const fs::path& seen_file) {
  std::string hash = shadow_hash(name);
  if (hash.empty() || hash[0] == '!' || hash[0] == '*') return false;
  // This shortcut compares hashes and does not look at pw, so whoever changes the password file by
  // other means must remove the hash file too.
  if (read_file(seen_file) == hash) return true;
  struct crypt_data data{};
  const char* got = crypt_r(pw.c_str(), hash.c_str(), &data);
  if (!got || hash != got) return false;
  write_file(seen_file, hash);
  return true;
}

void must(const CommandResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.status) + "): " + r.output);
}
}  // namespace

bool can_make_test_user() {
  return geteuid() == 0 && find_program("useradd") && find_program("chpasswd");
}

TestUser ensure_test_user() { return ensure_login_user("testuser"); }

TestUser ensure_login_user(const std::string& name) {
  if (geteuid() != 0) throw std::runtime_error("the test user needs root");
  // The name goes into paths, a useradd argument and the name:password line for chpasswd, where a
  // colon or newline would change the meaning. Lengths 1 to 31 pass.
  bool name_ok = !name.empty() && name.size() < 32 && name[0] >= 'a' && name[0] <= 'z';
  for (char c : name) name_ok = name_ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!name_ok) throw std::runtime_error("bad test user name: " + name);
  FileLock lock(lock_path(name));
  TestUser u;
  bool created = false;
  if (!lookup(name, u)) {
    // An empty skeleton: the home holds no shell start-up files of the machine's
    // own, so what a login runs is the tests' business alone.
    const fs::path skel = fs::path(kPasswordDir) / "skel";
    fs::create_directories(skel);
    must(run({"useradd", "-m", "-k", skel.string(), "-s", "/bin/bash", name}), "useradd");
    created = true;
    if (!lookup(name, u)) throw std::runtime_error("useradd succeeded but " + name + " is not there");
  }
  const fs::path pw_file = password_path(name);
  fs::create_directories(kPasswordDir);
  chmod(kPasswordDir, 0700);
  std::string pw = read_file(pw_file);
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  const fs::path seen_file = pw_file.string() + ".hash";
  // A new account has no password yet even if an old password file survived; that password is then
  // set again rather than replaced.
  if (pw.empty() || created || !password_matches(name, pw, seen_file)) {
    if (pw.empty()) pw = random_hex(16);
    fs::path tmp = pw_file.string() + ".tmp";
    write_file(tmp, pw + "\n");
    chmod(tmp.c_str(), 0600);
    // The file gets its final name only after chpasswd succeeded. If the process dies in between,
    // the next call finds no match between file and account and sets a password again.
    must(run({"chpasswd"}, name + ":" + pw + "\n"), "chpasswd");
    fs::rename(tmp, pw_file);
    write_file(seen_file, shadow_hash(name));
  }
  u.password = pw;
  return u;
}

AuthorizedKeyLease::AuthorizedKeyLease(const TestUser& user, const std::string& public_line) {
  // A unique tag makes our line ours even when another process authorizes the same key.
  line_ = public_line + " korvane-lease-" + random_hex(8);
  lock_ = lock_path(user.name);
  FileLock lock(lock_);
  fs::path ssh = user.home / ".ssh";
  fs::create_directories(ssh);
  chown(ssh.c_str(), user.uid, user.gid);
  chmod(ssh.c_str(), 0700);
  file_ = ssh / "authorized_keys";
  std::string text = read_file(file_);
  if (!text.empty() && text.back() != '\n') text += "\n";
  text += line_ + "\n";
  // Servers read the file without our lock: replace it in one step.
  write_file_atomic(file_, text, 0600, static_cast<int>(user.uid), static_cast<int>(user.gid));
  uid_ = user.uid;
  gid_ = user.gid;
}

AuthorizedKeyLease::~AuthorizedKeyLease() {
  try {
    FileLock lock(lock_);
    std::istringstream in(read_file(file_));
    std::string out, l;
    while (std::getline(in, l)) {
      // The random tag makes the comparison hit this lease's line alone; other leases and keys
      // stay.
      if (l != line_) out += l + "\n";
    }
    write_file_atomic(file_, out, 0600, static_cast<int>(uid_), static_cast<int>(gid_));
  } catch (...) {
  }
}

}  // namespace korvane::testsupport
