#pragma once
// The vault document: the CRDT document with its fixed root maps, its meta
// record and the flag that a newer writer is required.
#include <array>
#include <string_view>

#include "vault/crdt/document.h"
#include "vault/doc/roots.h"
#include "vault/key_tree/local_keys.h"

namespace korvane::vault::doc {

struct VaultDoc {
  crdt::Doc doc;
  bool writer_outdated = false;
  // Set while a journal commit runs its change step: writers that must reach
  // the journal refuse to run outside one.
  bool in_change_step = false;
};


inline constexpr std::size_t kMaxRootEntries = 20000;
inline constexpr std::size_t kMaxImportBytes = 64u << 20;
inline constexpr std::uint32_t kReaderVersion = 1;
inline constexpr std::uint32_t kWriterVersion = 1;

// Obtains every root map in its fixed order.
void touch_roots(const crdt::Doc& d);
VaultResult<VaultDoc> init_meta(const RecordId& vault_id, std::int64_t created_at);
VaultResult<void> read_meta(VaultDoc& vd, const RecordId& vault_id);
VaultResult<VaultDoc> import_checked(const RecordId& vault_id, crypto::ByteView bytes);
// The largest key of a version map, at least 1.
VaultResult<std::uint32_t> schema_version(const crdt::Map& schema, std::string_view key);
// Unsigned 32-bit decimal with one optional leading "+".
std::optional<std::uint32_t> parse_version_key(std::string_view key) noexcept;

}  // namespace korvane::vault::doc
