/*
 * Gives a test a real SSH server: the constructor makes host keys, then has socat listen on a free
 * loopback port and start one tinysshd per connection. Clients log in with keys registered through
 * authorize(), which make_client_key() calls itself. ssh_command() joins port, user and key into
 * an argv.
 */
#include "testsupport/tinysshd.h"

#include <stdexcept>

#include "testsupport/ssh_client.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

bool Tinysshd::available() {
  return can_make_test_user() && find_program("/usr/sbin/tinysshd") && find_program("tinysshd-makekey") &&
         find_program("socat");
}

Tinysshd::Tinysshd(milliseconds start_timeout) {
  auto t0 = steady_clock::now();
  user_ = ensure_test_user();
  auto r = run({"tinysshd-makekey", key_dir().string()});
  if (r.status != 0) throw std::runtime_error("tinysshd-makekey failed: " + r.output);
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    std::error_code ec;
    // A "taken port" message left by the previous attempt must not decide this one.
    fs::remove(log_path(), ec);
    Process::Options po;
    po.stdout_path = log_path();
    po.dies_with_starter = true;  // gone with a test that crashes or is killed
    proc_ = Process({"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:/usr/sbin/tinysshd -v " + key_dir().string()},
                    po);
    pid_ = proc_.pid();
    if (wait_started(proc_, [&] { return port_accepts(port_); }, start_timeout)) break;
    // With kPortAttempts at 3, attempts 1 and 2 may move to another port; a third failure, or one
    // with a different cause, throws.
    if (attempt < kPortAttempts && port_was_taken(log_path())) continue;
    throw_peer_error("socat for tinysshd did not start on port " + std::to_string(port_), log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

Tinysshd::~Tinysshd() {
  // Members are destroyed in reverse order, so without this stop the leases would go while the
  // server still ran.
  proc_.stop();
  leases_.clear();
}

void Tinysshd::authorize(const std::string& public_line) {
  leases_.push_back(std::make_unique<AuthorizedKeyLease>(user_, public_line));
}

KeyPair Tinysshd::make_client_key() {
  fs::create_directories(dir_ / "client");
  KeyPair k = generate_key(dir_ / "client", "id_ed25519_" + random_hex(4), "ed25519");
  authorize(k.public_line);
  return k;
}

std::vector<std::string> Tinysshd::ssh_command(const fs::path& key, const std::vector<std::string>& command,
                                                 const std::vector<std::string>& extra_options) const {
  return ssh_key_command(port_, user_.name, key, command, extra_options);
}

}  // namespace korvane::testsupport
