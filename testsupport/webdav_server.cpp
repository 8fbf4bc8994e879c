/*
 * Runs a private Apache as a child process out of a temporary folder. The constructor prepares
 * what the server reads at start-up in order: folders and password file, the certificate when
 * HTTPS is on, then the configuration, and only then the process. Port, user and password stay in
 * members, so url() and curl_args() describe the running server, and start_again() can launch it
 * from the files already on disk.
 */
#include "testsupport/webdav_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

namespace {
constexpr const char* kApache = "/usr/sbin/apache2";

// Turns a failed helper command into an exception that carries its output, so construction ends at
// the step that went wrong.
void must(const CommandResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.status) + "): " + r.output);
}
}  // namespace

bool WebDavServer::available() {
  return geteuid() == 0 && find_program(kApache) && find_program("htpasswd") && find_program("openssl") &&
         getpwnam("www-data") != nullptr;
}

WebDavServer::WebDavServer(WebDavOptions o)
    : https_(o.https), user_(o.user), password_(o.password), start_timeout_(o.start_timeout) {
  auto t0 = steady_clock::now();
  if (geteuid() != 0) throw std::runtime_error("the WebDAV launcher needs root");
  // A generated password exists only in password_; o.password stays empty, so later code has to
  // read the member.
  if (password_.empty()) password_ = random_hex(12);
  struct passwd* www = getpwnam("www-data");
  if (!www) throw std::runtime_error("no www-data user");
  // Apache's children run as www-data and must reach the share, the lock DB and htpasswd.
  chmod(dir_.path().c_str(), 0755);
  for (const char* sub : {"root", "lock", "run"}) {
    fs::create_directories(dir_ / sub);
    if (chown((dir_ / sub).c_str(), www->pw_uid, www->pw_gid) != 0) throw std::runtime_error("chown failed");
  }
  // -c creates the file, -b takes the password as an argument instead of prompting, and -B selects
  // bcrypt.
  must(run({"htpasswd", "-bcB", (dir_ / "htpasswd").string(), user_, password_}), "htpasswd");
  chown((dir_ / "htpasswd").c_str(), 0, www->pw_gid);
  chmod((dir_ / "htpasswd").c_str(), 0640);
  if (https_) make_certificate();
  // A port from free_port() is free only at the moment of asking; another process may bind it
  // before Apache does. Each attempt therefore takes a new port and writes it into the
  // configuration. The old logs go first, so that port_was_taken() judges this attempt and not the
  // one before.
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    write_config(o);
    std::error_code ec;
    fs::remove(log_path(), ec);
    fs::remove(dir_ / "stdout.log", ec);
    Process::Options po;
    po.stdout_path = dir_ / "stdout.log";
    po.dies_with_starter = true;  // gone with a test that crashes or is killed
    proc_ = Process({kApache, "-f", config_path().string(), "-DFOREGROUND"}, po);
    pid_ = proc_.pid();
    if (wait_started(proc_, [&] { return port_accepts(port_); }, o.start_timeout)) break;
    // Start-up errors before the error log opens go to stderr.
    std::string early = read_file(dir_ / "stdout.log");
    // Merged into the error log because port_was_taken() and the final error are both given only
    // log_path().
    if (!early.empty()) write_file(log_path(), read_file(log_path()) + "\n[stderr]\n" + early);
    if (attempt < kPortAttempts && port_was_taken(log_path())) continue;
    throw_peer_error("apache2 (WebDAV) did not start on port " + std::to_string(port_), log_path());
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

// Runs before the members are destroyed, so dir_ still exists while Apache shuts down.
WebDavServer::~WebDavServer() { proc_.stop(); }

// Uses the configuration already written, port included, so url() stays valid while pid() changes.
// There is no retry on another port here: a start that fails throws.
void WebDavServer::start_again() {
  proc_.stop();
  Process::Options po;
  po.stdout_path = dir_ / "stdout.log";
  po.dies_with_starter = true;
  proc_ = Process({kApache, "-f", config_path().string(), "-DFOREGROUND"}, po);
  pid_ = proc_.pid();
  if (!wait_started(proc_, [&] { return port_accepts(port_); }, start_timeout_))
    throw_peer_error("apache2 (WebDAV) did not start again on port " + std::to_string(port_), log_path());
}

void WebDavServer::make_certificate() {
  std::string cert = (dir_ / "cert.pem").string();
  std::string key = (dir_ / "key.pem").string();
  must(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
            "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
            "basicConstraints=critical,CA:FALSE"}),
       "openssl req");
  // Apache loads the key as root before its children switch user, so www-data needs no access to
  // it.
  chmod(key.c_str(), 0600);
  must(run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", certificate_der().string()}), "openssl x509");
  // With -r the digest comes first and the file name after it, so extracting one word yields just
  // the hex.
  auto d = run({"openssl", "dgst", "-sha256", "-r", certificate_der().string()});
  must(d, "openssl dgst");
  std::istringstream in(d.output);
  in >> cert_sha256_;
}

void WebDavServer::write_config(const WebDavOptions& o) {
  const std::string a = dir_.path().string();
  std::ostringstream c;
  c << "ServerRoot /usr/lib/apache2\n"
    << "ServerName 127.0.0.1\n"
    << "Listen 127.0.0.1:" << port_ << "\n"
    << "PidFile " << a << "/run/httpd.pid\n"
    << "DefaultRuntimeDir " << a << "/run\n"
    << "Mutex file:" << a << "/run default\n"
    << "ErrorLog " << a << "/error.log\n"
    << "LogLevel info\n"
    << "User www-data\nGroup www-data\n";
  for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "mime", "dav",
                        "dav_fs"}) {
    c << "LoadModule " << m << "_module modules/mod_" << m << ".so\n";
  }
  if (https_) {
    // The shmcb cache named in SSLSessionCache below is provided by this module.
    c << "LoadModule socache_shmcb_module modules/mod_socache_shmcb.so\n"
      << "LoadModule ssl_module modules/mod_ssl.so\n"
      << "SSLEngine on\n"
      << "SSLCertificateFile " << a << "/cert.pem\n"
      << "SSLCertificateKeyFile " << a << "/key.pem\n"
      << "SSLSessionCache shmcb:" << a << "/run/ssl_cache(512000)\n";
  }
  c << "StartServers 1\n"
    << "TypesConfig /etc/mime.types\n"
    << "DavLockDB " << a << "/lock/DavLock\n"
    << "DocumentRoot " << a << "/root\n"
    << "<Directory " << a << "/root>\n"
    << "  Dav On\n"
    << "  AuthType Basic\n"
    << "  AuthName \"korvane test\"\n"
    << "  AuthBasicProvider file\n"
    << "  AuthUserFile " << a << "/htpasswd\n"
    << "  Require valid-user\n"
    << "</Directory>\n";
  for (const auto& l : o.extra_config) c << l << "\n";
  write_file(config_path(), c.str());
}

std::string WebDavServer::url() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// --cacert lets curl accept the self-signed certificate with verification still on.
std::vector<std::string> WebDavServer::curl_args() const {
  std::vector<std::string> a{"curl", "-sS", "-u", user_ + ":" + password_};
  if (https_) a.insert(a.end(), {"--cacert", certificate_pem().string()});
  return a;
}

}  // namespace korvane::testsupport
