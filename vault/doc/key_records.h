#pragma once
// Quick looks at one entry of "keys" without reading the full record of its
// kind: which kind it is, and for hardware keys which device holds it.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vault/doc/vault_doc.h"
#include "vault/records/key_records.h"

namespace korvane::vault::doc {

struct InventoryKey {
  struct Hardware {
    records::KeyState state = records::KeyState::active;
    RecordId device_id;
    bool operator==(const Hardware&) const = default;
  };
  struct Software {
    bool operator==(const Software&) const = default;
  };
  struct SecurityKey {
    bool operator==(const SecurityKey&) const = default;
  };
  std::variant<Hardware, Software, SecurityKey> form;
  bool operator==(const InventoryKey&) const = default;
};

// The membership view of an entry.
struct KeyRow {
  std::string kind;
  std::optional<std::string> device_id;
  bool operator==(const KeyRow&) const = default;
};

// None for a deleted or absent key.
VaultResult<std::optional<InventoryKey>> get_inventory_key(const VaultDoc& vd, const RecordId& id);
VaultResult<std::optional<std::string>> read_key_kind(const VaultDoc& vd, const RecordId& id);
// Deleted keys whose data is still present are returned too.
VaultResult<std::optional<KeyRow>> read_key_row(const VaultDoc& vd, std::string_view key);

}  // namespace korvane::vault::doc
