#pragma once
// Tags by name: the comparison key that makes "Prod" and " prod " one tag,
// and the pure part of saving a host with typed tag names.
#include <cstdint>
#include "common/result.h"
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/certificate.h"
#include "vault/records/host.h"

namespace korvane::vault::doc {
struct VaultDoc;
}  // namespace korvane::vault::doc
namespace korvane::vault::storage {
class Storage;
}  // namespace korvane::vault::storage

namespace korvane::vault::ops::tags {

inline constexpr std::size_t kMaxTypedNames = 32;

// NFC, full lower-casing, NFC again. Empty for text that is not UTF-8.
std::string tag_key(std::string_view name);
// Trimmed and in NFC; `VaultError::Invalid` "tag_name" unless 1 to 64 valid characters.
Expected<std::string, VaultError> normalize_name(std::string_view typed);

// One live tag as the listing gives it, in listing order.
struct ListedTag {
  RecordId id;
  std::string name;
};

// For each key with several live ids, every id after the first maps to the first.
std::map<RecordId, RecordId> duplicate_map(const std::vector<ListedTag>& listing);

struct NamePlan {
  std::vector<records::Tag> created;                   // to write, in typing order
  records::RecordSet tag_ids;                          // the host's final set
  std::map<RecordId, RecordId> duplicates;    // duplicate id -> kept id
};

// Turns typed names into tag ids (reusing a tag of the same key, creating
// the missing ones once) and replaces duplicates in the host's set.
Expected<NamePlan, VaultError> plan_names(const std::vector<ListedTag>& listing, const records::RecordSet& host_tags,
                                               const std::vector<std::string>& typed, std::int64_t now_ms,
                                               const std::function<RecordId()>& make_id);

// The live tags under one exact name (no folding), ids in container order.
struct TagRow {
  std::string name;
  std::vector<RecordId> ids;
  bool operator==(const TagRow&) const = default;
};
// Live tags grouped by name, ordered by the name's bytes; keys that are not
// record ids are skipped.
Expected<std::map<std::string, TagRow>, VaultError> list_tags(const doc::VaultDoc& vd);
// The tag rows of the desktop, in name order.
Expected<std::vector<TagRow>, VaultError> list_rows(const storage::Storage& s);

}  // namespace korvane::vault::ops::tags
