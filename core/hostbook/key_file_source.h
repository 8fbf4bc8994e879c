#pragma once
// A chosen file that holds one OpenSSH public key or one user certificate:
// what the import page shows of it, the vault keys it belongs to, and its
// import (the key stored as public only, the certificate for the key chosen).
#include <cstddef>  // before asio

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/component_errors/vault_error.h"
#include "common/record_id.h"
#include "vault/key_tree/local_keys.h"
#include "vault/records/value.h"

namespace korvane::vault::storage {
class Storage;
}

namespace korvane::core::hostbook {

class HostBook;

namespace key_source {

// A vault key with the same public key as the file's.
struct MatchingKey {
  RecordId id;
  std::string name;
  bool operator==(const MatchingKey&) const = default;
};

struct KeyFileInfo {
  std::string name;       // the file's name without ".pub"
  std::string algorithm;  // "ssh-ed25519", ...
  vault::Bytes blob;
  std::string fingerprint;  // "SHA256:..." of the blob
  std::optional<std::string> comment;
  std::vector<MatchingKey> matching_keys;
  // A security key's public key: its hardware settings are not in the file.
  bool fido_metadata = false;
  std::string line;  // the key line as read, for the import
  bool operator==(const KeyFileInfo&) const = default;
};

struct CertificateInfo {
  std::string key_id;
  std::vector<std::string> principals;
  vault::Bytes certified_key, signature_key;
  std::string certified_fingerprint, signature_fingerprint;
  std::uint64_t valid_after = 0, valid_before = 0;
  std::map<std::string, std::string> critical_options;
  std::vector<MatchingKey> matching_keys;
  std::string name;  // the file's name, the certificate's name once stored
  std::string text;
  bool operator==(const CertificateInfo&) const = default;
};

struct KeySource {
  std::variant<KeyFileInfo, CertificateInfo> info;
  // The vault key the file goes with: preset when exactly one matches.
  std::optional<RecordId> chosen_key;
  bool operator==(const KeySource&) const = default;
};

// The text as one public key line or one user certificate line (blank lines
// around it allowed); none when it is neither. A certificate must verify.
vault::VaultResult<std::optional<KeySource>> analyse_text(const vault::storage::Storage& s, std::string_view file_name,
                                                         std::string_view text);
asio::awaitable<Result<std::optional<KeySource>>> analyse_file(HostBook& book, std::filesystem::path file);

// Stores the source: a key matching none here as a public-only key, a
// certificate for the chosen key. A key already here writes nothing. The
// entries written.
vault::VaultResult<std::size_t> apply(vault::storage::Storage& s, const KeySource& source, std::int64_t now_ms);
asio::awaitable<Result<std::size_t>> apply(HostBook& book, KeySource source, std::int64_t now_ms);

}  // namespace key_source
}  // namespace korvane::core::hostbook
