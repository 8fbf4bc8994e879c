#include "testsupport/sshd.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/ssh_client.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

namespace {
// sshd runs itself again for each connection and insists on being started by an absolute path, so
// a bare name would not do.
constexpr const char* kSshd = "/usr/sbin/sshd";
const std::vector<std::string> kAllTypes{"ed25519", "ecdsa", "rsa"};

fs::path tmp_base() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? fs::path(t) : fs::path("/tmp");
}

bool cache_complete(const fs::path& d) {
  // Only a folder of our own that nobody else can reach holds keys we trust.
  struct stat st{};
  // lstat() looks at the entry itself, so a symlink fails the folder test. The mask 077 picks out
  // the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
  if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return false;
  for (const auto& t : kAllTypes) {
    if (!fs::exists(d / ("ssh_host_" + t + "_key")) || !fs::exists(d / ("ssh_host_" + t + "_key.pub"))) return false;
  }
  return true;
}

// Host keys made once per machine and reused; built in a side folder and renamed into
// place so a reader never sees half a set.
fs::path shared_host_keys() {
  fs::path base = tmp_base();
  fs::path dir = base / "korvane-sshd-hostkeys-v1";
  if (cache_complete(dir)) return dir;
  FileLock lock(base / "korvane-sshd-hostkeys.lock");
  if (cache_complete(dir)) return dir;
  fs::path side = base / ("korvane-sshd-hostkeys-v1.tmp" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(side, ec);
  // The folder is either missing or failed the check above. rename() cannot replace a folder that
  // has files in it, so an incomplete one has to go first.
  fs::remove_all(dir, ec);
  fs::create_directories(side);
  // The umask may leave group or other bits, and cache_complete() would then turn the finished
  // folder down on every call. The rename keeps this mode.
  chmod(side.c_str(), 0700);
  for (const auto& t : kAllTypes) generate_key(side, "ssh_host_" + t + "_key", t, "", 0, "korvane-test-host");
  fs::rename(side, dir);
  return dir;
}
}  // namespace

void ensure_sshd_privsep_dir() {
  if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(std::string("cannot create /run/sshd: ") + std::strerror(errno));
  }
  // sshd refuses a privilege separation folder that others can write.
  struct stat st{};
  if (stat("/run/sshd", &st) == 0 && (st.st_mode & 022) != 0) chmod("/run/sshd", 0755);
}

bool Sshd::available() {
  return geteuid() == 0 && find_program(kSshd) && find_program("ssh-keygen");
}

Sshd::Sshd(SshdOptions o) {
  auto t0 = steady_clock::now();
  if (geteuid() != 0) throw std::runtime_error("sshd launcher needs root");
  // The login user reads its AuthorizedKeysFile, so everything up to it must be readable.
  chmod(dir_.path().c_str(), 0755);
  fs::create_directories(dir_ / "authorized_keys");
  chmod((dir_ / "authorized_keys").c_str(), 0755);
  fs::create_directories(dir_ / "client");
  chmod((dir_ / "client").c_str(), 0700);
  fs::create_directories(dir_ / "home");
  if (o.password_user) user_ = ensure_test_user();
  stage_host_keys(o);
  ensure_sshd_privsep_dir();
  start_timeout_ = o.start_timeout;
  for (int attempt = 1;; ++attempt) {
    // A free port can be taken before sshd binds it, so each attempt picks a new one and rewrites
    // the config that names it. The old log is removed too, or port_was_taken() could read an
    // earlier attempt's message. Any other failure, or running out of attempts, ends in fail(),
    // which throws.
    port_ = free_port();
    write_config(o);
    std::error_code ec;
    fs::remove(log_path(), ec);
    if (launch()) break;
    if (attempt < kPortAttempts && port_was_taken(log_path())) continue;
    fail();
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

bool Sshd::launch() {
  Process::Options po;
  po.stdout_path = log_path();
  po.dies_with_starter = true;  // gone with a test that crashes or is killed
  // restart() keeps the earlier log, which already holds the same "listening" line for the same
  // port. Searching from the old size on means that only a line from this start counts: with 900
  // bytes there, a match at 300 is ignored.
  const auto log_start = fs::exists(log_path()) ? fs::file_size(log_path()) : 0;
  // -D keeps sshd in the foreground, so the PID stays that of the listener whose children
  // connection_pids() looks for. -e logs to stderr instead of syslog, which brings the lines into
  // log_path().
  proc_ = Process({kSshd, "-D", "-e", "-f", config_path().string()}, po);
  pid_ = proc_.pid();
  std::string needle = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  return wait_started(
      proc_, [&] { return read_file(log_path()).find(needle, log_start) != std::string::npos; }, start_timeout_);
}

void Sshd::fail() {
  throw_peer_error("sshd did not start listening on port " + std::to_string(port_) + " (config " +
                       config_path().string() + ")",
                   log_path());
}

void Sshd::restart() {
  stop();
  // The old listener's socket is closed once it has exited; the port is normally still free.
  if (!launch()) fail();
}

Sshd::~Sshd() { stop(); }

void Sshd::stop() {
  // Per-connection processes run in sessions of their own, so stopping the listener's group
  // leaves them; find them while they are still its children, then end them too.
  auto conns = connection_pids();
  proc_.stop();
  for (int p : conns) kill(p, SIGTERM);
}

void Sshd::stage_host_keys(const SshdOptions& o) {
  host_key_types_ = o.host_key_types;
  for (const auto& t : host_key_types_) {
    if (std::find(kAllTypes.begin(), kAllTypes.end(), t) == kAllTypes.end())
      throw std::runtime_error("unknown host key type " + t);
  }
  if (o.fresh_host_keys) {
    for (const auto& t : host_key_types_) generate_key(dir_.path(), "ssh_host_" + t + "_key", t, "", 0, "korvane-test-host");
  } else {
    fs::path cache = shared_host_keys();
    for (const auto& t : host_key_types_) {
      for (std::string f : {"ssh_host_" + t + "_key", "ssh_host_" + t + "_key.pub"}) {
        fs::copy_file(cache / f, dir_ / f, fs::copy_options::overwrite_existing);
      }
      chmod((dir_ / ("ssh_host_" + t + "_key")).c_str(), 0600);
    }
  }
  // Made for every server, with or without a host certificate, because the config names it under
  // TrustedUserCAKeys.
  ca_ = generate_key(dir_.path(), "ca", "ed25519", "", 0, "korvane-test-ca");
  if (o.host_certificate) {
    if (std::find(host_key_types_.begin(), host_key_types_.end(), "ed25519") == host_key_types_.end())
      throw std::runtime_error("a host certificate needs the ed25519 host key");
    host_cert_ = sign_host_certificate(ca_.private_key, dir_ / "ssh_host_ed25519_key.pub");
  }
}

void Sshd::write_config(const SshdOptions& o) {
  const std::string d = dir_.path().string();
  std::ostringstream c;
  for (const auto& l : o.extra_config) c << l << "\n";
  c << "Port " << port_ << "\n"
    << "ListenAddress 127.0.0.1\n";
  for (const auto& t : host_key_types_) c << "HostKey " << d << "/ssh_host_" << t << "_key\n";
  if (host_cert_) c << "HostCertificate " << host_cert_->string() << "\n";
  // %u stands for the login name, which is the file name authorize() writes. Further files must
  // join the same line, since sshd would ignore a second AuthorizedKeysFile line. StrictModes is
  // off so that owner and mode of the folders above those files do not block a login.
  c << "PidFile " << d << "/sshd.pid\n"
    << "AuthorizedKeysFile " << d << "/authorized_keys/%u";
  for (const auto& f : o.authorized_keys_files) c << " " << f;
  c << "\n"
    << "TrustedUserCAKeys " << ca_.public_key.string() << "\n"
    << "PermitRootLogin yes\n"
    << "StrictModes no\n"
    << "PubkeyAuthentication yes\n"
    << "PasswordAuthentication yes\n"
    << "KbdInteractiveAuthentication yes\n"
    << "UsePAM " << (o.use_pam ? "yes" : "no") << "\n"
    << "AllowTcpForwarding yes\n"
    << "AllowAgentForwarding yes\n"
    << "AllowStreamLocalForwarding yes\n"
    << "StreamLocalBindUnlink yes\n";
  if (!o.sftp_subsystem.empty()) c << "Subsystem sftp " << o.sftp_subsystem << "\n";
  c << "LogLevel VERBOSE\n";
  for (const auto& l : o.trailing_config) c << l << "\n";
  // Root's login shells read a home of their own: the machine's /root rc files
  // are not the test's (a pyenv lock a killed shell left there stalls every
  // later login shell for a minute).
  c << "Match User root\n"
    << "  SetEnv HOME=" << d << "/home\n";
  write_file(config_path(), c.str());
}

std::vector<int> Sshd::connection_pids() const {
  std::vector<int> out;
  if (pid_ < 0) return out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    auto rp = line.rfind(')');
    if (rp == std::string::npos) continue;
    // For "812 (sshd: a) x) S 640 ..." the cut leaves " S 640 ...", giving state S and parent 640.
    // A zombie (Z) has already exited and needs no signal.
    std::istringstream rest(line.substr(rp + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid_ && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

// SIGKILL leaves the session no time to say goodbye to the client. The listener keeps running, so
// a new connection can follow at once.
void Sshd::drop_connections() {
  for (int p : connection_pids()) kill(p, SIGKILL);
}

fs::path Sshd::host_public_key(const std::string& type) const {
  if (std::find(host_key_types_.begin(), host_key_types_.end(), type) == host_key_types_.end())
    throw std::runtime_error("this sshd has no " + type + " host key");
  return dir_ / ("ssh_host_" + type + "_key.pub");
}

static std::string first_two_fields(const std::string& line) {
  std::istringstream in(line);
  std::string a, b;
  in >> a >> b;
  return a + " " + b;
}

std::string Sshd::log_once(std::size_t from, const std::string& text, std::chrono::milliseconds timeout) const {
  std::string seen;
  wait_until(
      [&] {
        seen = log();
        return seen.size() > from && seen.find(text, from) != std::string::npos;
      },
      timeout);
  // After a timeout this still returns what was logged past the offset, so callers must look for
  // the text themselves. The size test matters because substr() throws when the offset lies beyond
  // the end.
  return seen.size() > from ? seen.substr(from) : std::string();
}

std::string Sshd::known_hosts() const {
  std::string out;
  for (const auto& t : host_key_types_) {
    out += "[127.0.0.1]:" + std::to_string(port_) + " " + first_two_fields(read_file(host_public_key(t))) + "\n";
  }
  return out;
}

std::string Sshd::known_hosts_cert_authority() const {
  return "@cert-authority [127.0.0.1]:" + std::to_string(port_) + " " + first_two_fields(ca_.public_line) + "\n";
}

void Sshd::authorize(const std::string& user, const std::string& public_line) {
  // The name becomes a file name below authorized_keys, so a slash or a leading dot could lead to
  // another folder.
  if (user.empty() || user.find('/') != std::string::npos || user[0] == '.')
    throw std::runtime_error("bad user name for authorize: " + user);
  fs::path f = dir_ / "authorized_keys" / user;
  std::string text = read_file(f);
  if (!text.empty() && text.back() != '\n') text += "\n";
  write_file_atomic(f, text + public_line + "\n", 0644);
}

KeyPair Sshd::make_client_key(const std::string& user, const std::string& type, const std::string& passphrase) {
  // The random part gives each call its own file; ssh-keygen asks before it overwrites an existing
  // key.
  std::string name = user + "_" + type + "_" + random_hex(4);
  KeyPair k = generate_key(dir_ / "client", name, type, passphrase);
  authorize(user, k.public_line);
  return k;
}

const TestUser& Sshd::password_user() const {
  if (!user_) throw std::runtime_error("sshd was started without the password user");
  return *user_;
}

std::vector<std::string> Sshd::ssh_command(const std::string& user, const fs::path& key,
                                           const std::vector<std::string>& command,
                                           const std::vector<std::string>& extra_options) const {
  return ssh_key_command(port_, user, key, command, extra_options);
}

std::vector<std::string> Sshd::sshpass_command(const std::vector<std::string>& command) const {
  const TestUser& u = password_user();
  return ssh_password_command(port_, u.name, u.password, command);
}

}  // namespace korvane::testsupport
