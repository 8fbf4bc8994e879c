/*
 * Matches tags by a folded key and lists them by exact name. tag_key gives the folded form that
 * duplicate_map and plan_names compare, while normalize_name gives the spelling that is stored.
 * plan_names writes nothing: it returns the tags to create and the host's final set for the caller
 * to apply. list_tags and list_rows read the document and do no folding, so "Prod" and "prod" are
 * separate rows there.
 */
#include "vault/ops/tags.h"

#include "vault/doc/records_access.h"
#include "vault/storage/storage.h"

#include "vault/records/text_rules.h"

namespace korvane::vault::ops::tags {

std::string tag_key(std::string_view name) {
  auto a = records::text::to_nfc(name);
  if (!a) return {};
  auto b = records::text::to_lower(*a);
  if (!b) return {};
  // Lower-casing can leave text that is no longer in NFC, so without this second pass equal names
  // could get different keys.
  auto c = records::text::to_nfc(*b);
  return c ? *c : std::string{};
}

Expected<std::string, VaultError> normalize_name(std::string_view typed) {
  auto n = records::text::to_nfc(records::text::trim(typed));
  if (!n) return std::unexpected(VaultError::invalid("tag_name"));
  // NFC can expose white space at an end (rare); trim again before the rule.
  std::string out(records::text::trim(*n));
  if (!records::text::is_valid_text(out, 1, 64)) return std::unexpected(VaultError::invalid("tag_name"));
  return out;
}

std::map<RecordId, RecordId> duplicate_map(const std::vector<ListedTag>& listing) {
  std::map<std::string, RecordId> first;
  std::map<RecordId, RecordId> dup;
  for (const auto& t : listing) {
    auto [it, inserted] = first.emplace(tag_key(t.name), t.id);
    // Listing order picks the kept tag: A "Prod", B "prod", C "PROD" gives B to A and C to A. The
    // same id listed twice is not a duplicate of itself.
    if (!inserted && it->second != t.id) dup.emplace(t.id, it->second);
  }
  return dup;
}

Expected<NamePlan, VaultError> plan_names(const std::vector<ListedTag>& listing, const records::RecordSet& host_tags,
                                               const std::vector<std::string>& typed, std::int64_t now_ms,
                                               const std::function<RecordId()>& make_id) {
  if (typed.size() > kMaxTypedNames) return std::unexpected(VaultError::of(VaultError::Kind::input_too_large));
  NamePlan plan;
  plan.duplicates = duplicate_map(listing);
  plan.tag_ids = host_tags;
  std::map<std::string, RecordId> known;
  // emplace keeps the first id for a key, the same choice duplicate_map makes, so a typed name
  // leads to the kept tag.
  for (const auto& t : listing) known.emplace(tag_key(t.name), t.id);
  for (const auto& name : typed) {
    auto normalized = TRY(normalize_name(name));
    std::string key = tag_key(normalized);
    auto it = known.find(key);
    if (it == known.end()) {
      records::Tag tag{make_id(), now_ms, now_ms, normalized, std::nullopt};
      // Recorded at once, so typing "New" and then "new" creates one tag, spelled as first typed.
      // The id is read before tag is moved away below.
      it = known.emplace(key, tag.id).first;
      plan.created.push_back(std::move(tag));
    }
    plan.tag_ids[it->second] = true;
  }
  // Every host set entry must be true by now; a false one stays for the
  // host check to refuse.
  for (const auto& [from, to] : plan.duplicates) {
    auto f = plan.tag_ids.find(from);
    if (f == plan.tag_ids.end()) continue;
    // Copied out because erase invalidates f.
    bool value = f->second;
    plan.tag_ids.erase(f);
    // A true entry wins over what the kept id had, while emplace adds a false one only if the kept
    // id is missing. With B a duplicate of A, {A: true, B: false} becomes {A: true}.
    if (value) plan.tag_ids[to] = true;
    else plan.tag_ids.emplace(to, false);
  }
  return plan;
}

}  // namespace korvane::vault::ops::tags

namespace korvane::vault::ops::tags {

Expected<std::map<std::string, TagRow>, VaultError> list_tags(const doc::VaultDoc& vd) {
  auto root = vd.doc.root(doc::roots::tags);
  std::map<std::string, TagRow> out;
  for (const auto& key : root.keys()) {
    auto id = RecordId::parse(key);
    if (!id || doc::is_tombstoned(vd, key)) continue;
    auto m = TRY(doc::child_map(root, key));
    if (!m) continue;
    auto name = m->get("name");
    const auto* text = name.is_value() ? std::get_if<std::string>(&name.value.v) : nullptr;
    // A live tag without a string name fails the whole listing, unlike the keys skipped above.
    if (!text) return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
    auto& row = out[*text];
    row.name = *text;
    row.ids.push_back(*id);
  }
  return out;
}

Expected<std::vector<TagRow>, VaultError> list_rows(const storage::Storage& s) {
  if (s.closed()) return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
  auto tags = TRY(list_tags(s.vdoc()));
  std::vector<TagRow> rows;
  rows.reserve(tags.size());
  // The map is already sorted by name, so the rows need no sort of their own.
  for (auto& [name, row] : tags) rows.push_back(std::move(row));
  return rows;
}

}  // namespace korvane::vault::ops::tags
