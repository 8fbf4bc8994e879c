/*
 * Runs a dropbear SSH server on a loopback port for a test, with its host key, pid file and log in
 * the object's own folder. The constructor returns only once the port accepts connections, and
 * throws otherwise. Client keys are authorized for the test user through leases, which are held
 * until the destructor has stopped the server.
 */
#include "testsupport/dropbear.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "testsupport/ssh_client.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

bool Dropbear::available() {
  return can_make_test_user() && find_program("dropbear") && find_program("dropbearkey");
}

Dropbear::Dropbear(DropbearOptions o) {
  auto t0 = steady_clock::now();
  user_ = ensure_test_user();
  fs::path hk = dir_ / "hk";
  auto r = run({"dropbearkey", "-t", "ed25519", "-f", hk.string()});
  if (r.status != 0) throw std::runtime_error("dropbearkey failed: " + r.output);
  std::istringstream in(r.output);
  for (std::string l; std::getline(in, l);) {
    // Picks the public key line out of the other text that dropbearkey prints.
    if (l.starts_with("ssh-ed25519 ")) host_line_ = l;
  }
  for (int attempt = 1;; ++attempt) {
    // Another process can take the port between this call and dropbear binding it, hence the loop
    // with a new port for each attempt.
    port_ = free_port();
    std::vector<std::string> argv{"dropbear", "-F", "-E"};
    if (!o.password_logins) argv.push_back("-s");
    argv.insert(argv.end(), {"-p", "127.0.0.1:" + std::to_string(port_), "-r", hk.string(), "-P", (dir_ / "pid").string()});
    argv.insert(argv.end(), o.extra_args.begin(), o.extra_args.end());
    std::error_code ec;
    // port_was_taken reads this log, so a message left by an earlier attempt must not be mistaken
    // for a new one.
    fs::remove(log_path(), ec);
    Process::Options po;
    po.stdout_path = log_path();
    po.dies_with_starter = true;  // gone with a test that crashes or is killed
    proc_ = Process(argv, po);
    pid_ = proc_.pid();
    if (wait_started(proc_, [&] { return port_accepts(port_); }, o.start_timeout)) break;
    // Only a lost port is tried again, with at most kPortAttempts starts; other failures throw at
    // once.
    if (attempt < kPortAttempts && port_was_taken(log_path())) continue;
    throw_peer_error("dropbear did not start on port " + std::to_string(port_), log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

Dropbear::~Dropbear() {
  // Stopping first means no key is withdrawn while the server still takes logins.
  proc_.stop();
  leases_.clear();
}

void Dropbear::authorize(const std::string& public_line) {
  leases_.push_back(std::make_unique<AuthorizedKeyLease>(user_, public_line));
}

KeyPair Dropbear::make_client_key(const std::string& type) {
  fs::create_directories(dir_ / "client");
  // The random suffix lets a test make several keys of one type without a name clash.
  KeyPair k = generate_key(dir_ / "client", "id_" + type + "_" + random_hex(4), type);
  authorize(k.public_line);
  return k;
}

std::vector<std::string> Dropbear::ssh_command(const fs::path& key, const std::vector<std::string>& command,
                                                 const std::vector<std::string>& extra_options) const {
  return ssh_key_command(port_, user_.name, key, command, extra_options);
}

}  // namespace korvane::testsupport
