#pragma once
// The one step by which a stored document entry becomes a record: a value
// that cannot become a value tree is "the stored vault document is
// invalid", a tree the record's reader refuses is "the vault requires a
// newer writer". The reader's own text is never passed on.
#include "common/result.h"

#include "common/component_errors/vault_error.h"
#include "vault/crdt/value.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

// The deep value of an entry (a plain value, or a nested container read out
// with its children) to a value tree: byte strings become lists of numbers,
// a floating-point value that is not finite becomes null; a container
// reference left in it cannot become a tree.
Expected<Value, VaultError> entry_tree(const crdt::Value& entry);
// The same from an entry handed over: its texts move into the tree.
Expected<Value, VaultError> entry_tree(crdt::Value&& entry);

// Instantiated for Tag, Certificate, HardwareKey, FidoRecord, SoftwareKey,
// Host, Group, Tunnel, KnownRecord, Snippet, KeyDeployment, PublicRecord and
// Metadata.
template <class T>
Expected<T, VaultError> decode_entry(const crdt::Value& entry);
template <class T>
Expected<T, VaultError> decode_entry(crdt::Value&& entry);

// The same for an entry already held as a value tree.
template <class T>
Expected<T, VaultError> decode_tree(const Value& tree);

}  // namespace korvane::vault::records
