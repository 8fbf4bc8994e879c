#pragma once
// Apache 2.4 with mod_dav/mod_dav_fs on 127.0.0.1, its own httpd.conf in a temporary
// folder, basic auth from an htpasswd file (bcrypt), over HTTP or HTTPS with a fresh
// self-signed P-256 certificate (subjectAltName IP:127.0.0.1, CA:FALSE).
// Apache honours If-Match / If-None-Match, MKCOL, PROPFIND with getetag, LOCK/UNLOCK;
// for about a second after a write it reports a weak ETag, and PUT replies carry none.
// Throws std::runtime_error with Apache's error log when it does not come up; stopped by
// its PID (the whole process group) at destruction. Needs root (it drops to www-data).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct WebDavOptions {
  bool https = false;
  std::string user = "korvane";
  std::string password;                   // empty: a random one
  std::vector<std::string> extra_config;  // lines appended to httpd.conf
  std::chrono::milliseconds start_timeout{10000};
};

class WebDavServer {
public:
  explicit WebDavServer(WebDavOptions options = {});
  ~WebDavServer();
  WebDavServer(const WebDavServer&) = delete;
  WebDavServer& operator=(const WebDavServer&) = delete;

  static bool available();  // apache2, htpasswd, openssl present and root

  int port() const { return port_; }
  int pid() const { return pid_; }
  // "http(s)://127.0.0.1:PORT/": the root of the DAV share.
  std::string url() const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The share on disk (owned by www-data); files put here appear at url().
  std::filesystem::path root_dir() const { return dir_ / "root"; }
  std::filesystem::path config_path() const { return dir_ / "httpd.conf"; }
  std::filesystem::path log_path() const { return dir_ / "error.log"; }
  std::string log() const { return read_file(log_path()); }
  std::chrono::milliseconds startup_time() const { return startup_; }
  void stop() { proc_.stop(); }  // by PID; the destructor does it too
  // After stop(): the same server again, on its port, with its share, account and certificate.
  void start_again();

  // HTTPS only (empty paths otherwise): the PEM certificate and key, the DER certificate,
  // and the lowercase hex SHA-256 of the whole DER certificate (the pin).
  std::filesystem::path certificate_pem() const { return https_ ? dir_ / "cert.pem" : std::filesystem::path(); }
  std::filesystem::path certificate_der() const { return https_ ? dir_ / "cert.der" : std::filesystem::path(); }
  const std::string& certificate_sha256() const { return cert_sha256_; }

  // curl -sS -u USER:PASSWORD [--cacert cert.pem] : the start of a curl command line.
  std::vector<std::string> curl_args() const;

private:
  void make_certificate();
  void write_config(const WebDavOptions& o);

  TempDir dir_{"korvane-webdav"};
  bool https_ = false;
  std::string user_;
  std::string password_;
  std::string cert_sha256_;
  int port_ = 0;
  int pid_ = -1;
  Process proc_;
  std::chrono::milliseconds startup_{0};
  std::chrono::milliseconds start_timeout_{10000};
};

}  // namespace korvane::testsupport
