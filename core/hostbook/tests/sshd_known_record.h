#pragma once
// A test sshd's ed25519 host key as the known-hosts record a user would keep
// for its loopback address and port (benches use it too, so no gtest here).
#include <optional>
#include <string>

#include "keys/public_key.h"
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"
#include "vault/records/known_record.h"

namespace korvane::core::hostbook::testing {

inline std::optional<vault::records::KnownRecord> sshd_known_record(const korvane::testsupport::Sshd& sshd) {
  auto line = keys::parse_public_key_line(korvane::testsupport::read_file(sshd.host_public_key("ed25519")));
  if (!line) return std::nullopt;
  vault::records::KnownRecord known;
  known.id = RecordId::make();
  known.host_patterns = {"[127.0.0.1]:" + std::to_string(sshd.port())};
  known.key_type = "ssh-ed25519";
  known.public_key = keys::encode_public_key(line->key);
  known.source = "manual";
  return known;
}

}  // namespace korvane::core::hostbook::testing
