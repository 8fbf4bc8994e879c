#pragma once
// Hardware keys of a JSON export read against the open vault: the file
// carries only a key's public part and settings (its private part stays on
// the device that made it), so an entry is stored under its own id, under the
// id of an identical key already here, or under a fresh id. Reads only.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/doc/field_change.h"
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::import {

struct HardwareImportContext {
  // Keys whose private part this device holds: an entry never takes their id.
  std::set<RecordId> device_hardware_ids;
  // Stored hardware keys by their content, in listing order.
  std::map<std::string, std::vector<RecordId>> content_index;
};

struct HardwareImport {
  records::HardwareKey record;  // under the id it is to be stored under
  bool is_new = false;
  bool operator==(const HardwareImport&) const = default;
};

bool is_hardware_kind(std::string_view kind) noexcept;

// This device's references in local.bin ("hardware_key_refs"): the ids of
// the keys whose private part it holds. A malformed list is "the stored
// vault document is invalid".
VaultResult<std::set<RecordId>> read_hardware_key_refs(const storage::Storage& s);

// What makes two hardware keys the same key: everything but id, times, name
// and comment.
std::string key_content_text(const records::HardwareKey& k);

// Once per import. Stored keys with an id of `imported_ids` stay out of the
// content index: the file names them itself.
VaultResult<HardwareImportContext> hardware_import_context(const storage::Storage& s,
                                                           const std::set<RecordId>& imported_ids);

// One "hardware" entry of the file (its JSON object). Checks fail with
// "invalid hardware_key", a public key that is not the canonical blob with
// "invalid public_key", a policy with "invalid json_import". A key kept under
// its id adds a change for a differing "name" or "comment". Deleted records
// here are never matched, nor their ids taken.
VaultResult<HardwareImport> import_hardware_key(HardwareImportContext& context, const doc::VaultDoc& vd,
                                                const doc::Json& entry, std::vector<doc::FieldChange>& changes);

// Inside the import's commit. A new key's id must be free in "keys" (a
// deleted one counts as taken); an existing key takes the chosen "name" and
// "comment" (any other field is "the stored vault document is invalid").
// Answers whether anything was written.
VaultResult<bool> apply_hardware_key(const HardwareImport& entry, doc::VaultDoc& vd, std::int64_t now,
                                     const std::vector<std::string>& chosen);

}  // namespace korvane::vault::import
