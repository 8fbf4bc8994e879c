#pragma once
// Keys made by ssh-keygen for the tests: the raw private key container (the
// bytes inside the PEM armour) and the public blob.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/crypto/base64.h"
#include "testsupport/testsupport.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::vault::test_access {

struct GeneratedKey {
  std::string algorithm;
  Bytes public_blob;
  std::string public_line;
  Bytes container;  // openssh-key-v1 bytes
  std::filesystem::path path;
};

inline Bytes dearmour(const std::string& pem) {
  std::istringstream in(pem);
  std::string line, body;
  while (std::getline(in, line))
    if (!line.starts_with("-----")) body += line;
  auto b = crypto::base64_decode(body);
  return b ? Bytes(b->begin(), b->end()) : Bytes{};
}

// Empty when ssh-keygen is missing or fails; `args` are the type options.
inline std::optional<GeneratedKey> keygen(const std::filesystem::path& dir, const std::string& name,
                                          std::vector<std::string> args, const std::string& passphrase = "") {
  auto prog = testsupport::find_program("ssh-keygen");
  if (!prog) return std::nullopt;
  auto path = dir / name;
  std::vector<std::string> argv{prog->string(), "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-N", passphrase, "-C", "test@" + name, "-f", path.string()});
  if (testsupport::run(argv).status != 0) return std::nullopt;
  GeneratedKey k;
  k.path = path;
  k.container = dearmour(testsupport::read_file(path));
  k.public_line = testsupport::read_file(path.string() + ".pub");
  std::istringstream pub(k.public_line);
  std::string b64;
  pub >> k.algorithm >> b64;
  auto blob = crypto::base64_decode(b64);
  if (!blob) return std::nullopt;
  k.public_blob.assign(blob->begin(), blob->end());
  return k;
}

inline records::SoftwareKey record_for(const GeneratedKey& k, std::int64_t now = 1700000000000) {
  return software_keys::new_software_key("key " + k.path.filename().string(), k.algorithm, k.public_blob, now);
}

}  // namespace korvane::vault::test_access
