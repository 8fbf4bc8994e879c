#pragma once
// Typed and untyped access to the records of the vault document.
#include <optional>

#include "vault/doc/vault_doc.h"
#include "vault/doc/write_value.h"
#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/key_records.h"
#include "vault/records/key_metadata.h"
#include "vault/records/known_record.h"
#include "vault/records/snippet.h"

namespace korvane::vault::doc {

template <class T> struct RootOf;
template <> struct RootOf<records::Host> { static constexpr std::string_view name = roots::hosts; };
template <> struct RootOf<records::Group> { static constexpr std::string_view name = roots::groups; };
template <> struct RootOf<records::Tag> { static constexpr std::string_view name = roots::tags; };
template <> struct RootOf<records::Tunnel> { static constexpr std::string_view name = roots::tunnels; };
template <> struct RootOf<records::Snippet> { static constexpr std::string_view name = roots::snippets; };
template <> struct RootOf<records::KnownRecord> { static constexpr std::string_view name = roots::known_hosts; };
template <> struct RootOf<records::SoftwareKey> { static constexpr std::string_view name = roots::keys; };
template <> struct RootOf<records::HardwareKey> { static constexpr std::string_view name = roots::keys; };
template <> struct RootOf<records::FidoRecord> { static constexpr std::string_view name = roots::keys; };
template <> struct RootOf<records::Certificate> { static constexpr std::string_view name = roots::certificates; };
template <> struct RootOf<records::Metadata> { static constexpr std::string_view name = roots::keys; };

bool is_tombstoned(const VaultDoc& vd, std::string_view id_text);
// Removes the record from its root and files its tombstone (kind, time and
// deleting device); the one writer of tombstones.
VaultResult<void> put_tombstone(VaultDoc& vd, std::string_view root, std::string_view kind, const RecordId& id,
                                std::int64_t deleted_at, const RecordId& device_id);

// The child map at a key: none when absent, an error for anything else.
VaultResult<std::optional<crdt::Map>> child_map(const crdt::Map& map, std::string_view key);

// The stored entry as JSON, tombstones ignored.
VaultResult<std::optional<Json>> read_in(const VaultDoc& vd, std::string_view root, std::string_view key);
// None for a tombstoned id.
VaultResult<std::optional<Json>> get_in(const VaultDoc& vd, std::string_view root, const RecordId& id);

template <class T>
VaultResult<std::optional<T>> read(const VaultDoc& vd, std::string_view id_text);
template <class T>
VaultResult<std::optional<T>> get(const VaultDoc& vd, const RecordId& id);
// Stores the record under the id, writing only what changed. A record whose
// own "id" is not the key is refused as "invalid id".
template <class T>
VaultResult<void> put(VaultDoc& vd, const RecordId& id, const T& record);

}  // namespace korvane::vault::doc
