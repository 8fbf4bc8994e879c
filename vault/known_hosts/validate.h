#pragma once
// Rules that keep every stored known-host record writable as a known_hosts line.
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "vault/key_tree/local_keys.h"
#include "vault/records/known_record.h"

namespace korvane::vault {

namespace known_hosts {
// At most 256 characters, none below U+0020 and none in U+007F..U+009F; the
// empty comment is valid.
bool valid_comment(std::string_view comment) noexcept;
bool valid_patterns(const std::vector<std::string>& patterns);
VaultResult<void> validate_record(const records::KnownRecord& r);
// "SHA256:" and the unpadded base64 of SHA-256 of the key blob.
std::string fingerprint(const records::KnownRecord& r);
}  // namespace known_hosts

}  // namespace korvane::vault
