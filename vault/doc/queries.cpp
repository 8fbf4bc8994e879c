/*
 * Finds the records that refer to a given id by comparing the reference field in the raw map, and
 * decodes just the matches through get<T>. An entry that is not a map fails the query whether or
 * not it would match; the other checks apply to matching entries.
 */
#include "vault/doc/queries.h"

namespace korvane::vault::doc {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;

// An absent, container or non-text field counts as no match, not as an error.
bool holds_text(const crdt::Map& m, std::string_view key, std::string_view want) {
  auto e = m.get(key);
  if (!e.is_value()) return false;
  const auto* s = std::get_if<std::string>(&e.value.v);
  return s && *s == want;
}

template <class T>
VaultResult<std::vector<T>> referring(const VaultDoc& vd, std::string_view ref_key, const RecordId& target) {
  const std::string want = target.to_string();
  auto root = vd.doc.root(RootOf<T>::name);
  std::vector<T> out;
  for (const auto& key : root.keys()) {
    auto m = TRY(child_map(root, key));
    if (!m) return verr(kInvalid);
    if (!holds_text(*m, ref_key, want)) continue;
    // get<T> looks up the id's printed form, so the key must equal it to reach this same entry.
    auto id = RecordId::parse(key);
    if (!id || id->to_string() != key) return verr(kInvalid);
    auto rec = TRY(get<T>(vd, *id));
    // None here means the record is tombstoned.
    if (!rec) continue;
    // A record filed under another record's key would be returned as the wrong one.
    if (!holds_text(*m, "id", key)) return verr(kInvalid);
    out.push_back(std::move(*rec));
  }
  return out;
}
}  // namespace

VaultResult<std::vector<records::Certificate>> certificates_for_key(const VaultDoc& vd, const RecordId& key_id) {
  return referring<records::Certificate>(vd, "key_id", key_id);
}

VaultResult<std::vector<records::Host>> hosts_in_group(const VaultDoc& vd, const RecordId& group_id) {
  return referring<records::Host>(vd, "group_id", group_id);
}

}  // namespace korvane::vault::doc
