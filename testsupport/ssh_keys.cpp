/*
 * Drives the ssh-keygen program to make key pairs, sign them and read fingerprints. The public
 * functions build an argument list and hand it to keygen(), which runs the program and turns a
 * non-zero exit into an exception, so the lines after that call can count on a finished run.
 * Nothing is kept between calls: keys and certificates live in files next to the given key.
 */
#include "testsupport/ssh_keys.h"

#include <sstream>
#include <stdexcept>

#include "testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace korvane::testsupport {

static CommandResult keygen(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ssh-keygen"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("ssh-keygen failed (" + std::to_string(r.status) + "): " + cmd + "\n" + r.output);
  }
  return r;
}

static std::string strip(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

KeyPair generate_key(const fs::path& dir, const std::string& name, const std::string& type,
                     const std::string& passphrase, int bits, const std::string& comment) {
  KeyPair k;
  k.private_key = dir / name;
  k.public_key = dir / (name + ".pub");
  std::vector<std::string> args{"-q", "-t", type};
  if (bits > 0) {
    args.push_back("-b");
    args.push_back(std::to_string(bits));
  }
  // -N is passed even for an empty passphrase, since without it ssh-keygen would stop and ask for
  // one.
  args.insert(args.end(), {"-N", passphrase, "-C", comment, "-f", k.private_key.string()});
  keygen(args);
  k.public_line = strip(read_file(k.public_key));
  return k;
}

static std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// ssh-keygen takes no output name for a certificate but derives one, and this repeats its rule:
// "d/id.pub" loses its last 4 characters and becomes "d/id-cert.pub".
static fs::path cert_path(const fs::path& pub) {
  std::string s = pub.string();
  if (s.size() > 4 && s.ends_with(".pub")) s.resize(s.size() - 4);
  return s + "-cert.pub";
}

fs::path sign_user_certificate(const fs::path& ca, const fs::path& pub, const std::vector<std::string>& principals,
                               const std::string& validity, const std::string& identity) {
  keygen({"-q", "-s", ca.string(), "-I", identity, "-n", join(principals), "-V", validity, pub.string()});
  return cert_path(pub);
}

fs::path sign_host_certificate(const fs::path& ca, const fs::path& pub, const std::vector<std::string>& principals,
                               const std::string& validity, const std::string& identity) {
  keygen({"-q", "-s", ca.string(), "-I", identity, "-h", "-n", join(principals), "-V", validity, pub.string()});
  return cert_path(pub);
}

std::string key_fingerprint(const fs::path& pub) {
  auto r = keygen({"-l", "-E", "sha256", "-f", pub.string()});
  std::istringstream in(r.output);
  // The line starts with the key size, then the fingerprint, as in "256 SHA256:...", so the second
  // word is the result.
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

}  // namespace korvane::testsupport
