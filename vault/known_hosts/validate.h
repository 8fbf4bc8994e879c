#pragma once
// Rules that keep every stored known-host record writable as a known_hosts line.
#include <optional>
#include <string>
#include <vector>

#include "vault/key_tree/local_keys.h"
#include "vault/records/known_record.h"

namespace korvane::vault {

// The text after a big-endian 32-bit length when the blob is longer than it
// and the text is valid UTF-8.
std::optional<std::string> ssh_string_utf8(crypto::ByteView blob);

namespace known_hosts {
bool valid_patterns(const std::vector<std::string>& patterns);
VaultResult<void> validate_record(const KnownRecord& r);
// "SHA256:" and the unpadded base64 of SHA-256 of the key blob.
std::string fingerprint(const KnownRecord& r);
}  // namespace known_hosts

}  // namespace korvane::vault
