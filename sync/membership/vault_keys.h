#pragma once
// The key operations on the open vault: its current and next generation,
// sealing and opening objects with them, wrapping for members, adopting a
// newer generation from a wrap, and the device-local secrets and values.
#include <optional>

#include "sync/membership/sync_object.h"
#include "sync/membership/wraps.h"
#include "vault/storage/storage.h"

namespace korvane::sync::membership {

using vault::storage::Storage;
using DeviceLabel = vault::storage::DeviceLabel;

KeyMaterial current_material(const Storage& s);
SyncKey sync_key(const Storage& s);
KeyRef current_key_id(const Storage& s);
struct NextKeyId {
  std::uint32_t generation = 0;
  KeyId key_id{};
};
std::optional<NextKeyId> next_key_id(const Storage& s);

// With this device as the writer and payload version 1.
VaultResult<crypto::Bytes> seal_object_current(const Storage& s, ObjectKind kind, std::uint64_t sequence,
                                               ObjectContent content);
VaultResult<OpenedObject> open_object_current(const Storage& s, const ObjectExpect& expect, crypto::ByteView object);

// The document's version (peers with a counter above 0) and what a log or a
// snapshot carries: the spans and the exported updates.
VersionMap document_version(const Storage& s);
struct Export {
  std::vector<Span> spans;
  crypto::Bytes body;
};
// None when the document holds nothing beyond `since`.
VaultResult<std::optional<Export>> export_updates_since(const Storage& s, const VersionMap& since);
VaultResult<Export> export_snapshot(const Storage& s);

// The current generation wrapped for a member, signed by this device.
VaultResult<WrapEntry> wrap_for_device(const Storage& s, const Recipient& recipient);
// Opens a device wrap addressed to this device for the generation the
// target's meta record announces and adopts it when it is newer.
VaultResult<void> accept_device_wrap(Storage& s, std::uint32_t generation, const KeyId& key_id,
                                     const RecordId& vault_id, const WrapEntry& entry);

// Replaces (or without a value removes) every secret of the name; a failed
// write leaves the list as it was.
VaultResult<void> set_local_secret(Storage& s, std::string_view name, std::optional<crypto::ByteView> value);

}  // namespace korvane::sync::membership
