#pragma once
// A minimal client key: an unencrypted openssh-key-v1 Ed25519 private key
// file, enough for tools and tests until the keys library takes over.
#include <filesystem>
#include <string>

#include "common/secret.h"
#include "ssh/proto/error.h"
#include "ssh/proto/wire.h"

namespace korvane::ssh::proto {

class SimpleKey {
public:
  static Expected<SimpleKey> load(const std::filesystem::path& file);
  static Expected<SimpleKey> parse(std::string_view pem);
  const std::string& algorithm() const { return algorithm_; }
  const Bytes& public_blob() const { return public_blob_; }
  // The SSH signature blob (string alg, string signature) over data.
  Bytes sign(ByteView data) const;

private:
  std::string algorithm_;
  Bytes public_blob_;
  SecretBytes secret_;  // libsodium's 64-byte secret key
};

}  // namespace korvane::ssh::proto
