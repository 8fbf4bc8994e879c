/*
 * Reads and writes the connection defaults kept as a map in the settings root, and collects a
 * group with its parents. The writer goes through the reader first, so defaults that cannot be
 * read are not overwritten, and write_value gets both the old and the new form to work out the
 * difference.
 */
#include "vault/doc/settings.h"

#include "vault/records/host_rules.h"
#include "vault/records/decode_entry.h"

namespace korvane::vault::doc {
using K = VaultError::Kind;

VaultResult<records::ConnectionParams> read_settings_defaults(const VaultDoc& vd) {
  auto settings = vd.doc.root(doc::roots::settings);
  auto e = settings.get("defaults");
  if (e.absent()) return records::ConnectionParams{};
  if (!e.is_container() || e.container_kind != crdt::ContainerKind::Map) return verr(K::document_invalid);
  auto m = settings.get_map("defaults");
  if (!m) return verr(K::document_invalid);
  auto tree = records::entry_tree(crdt::Value(m->deep_value()));
  if (!tree) return verr(K::document_invalid);
  // The saved password of the defaults layer sits in the same map.
  if (tree->is_object()) tree->erase("password");
  auto r = records::ConnectionParams::deserialize(*tree);
  // Wrong container shapes are document_invalid; a map whose members deserialize refuses is taken
  // as the work of a newer writer.
  if (!r) return verr(K::newer_writer_required);
  return std::move(*r);
}

VaultResult<void> put_settings_defaults(VaultDoc& vd, const records::ConnectionParams& params) {
  if (vd.writer_outdated) return verr(K::newer_writer_required);
  if (!vd.in_change_step) return verr(K::storage_failed);
  TRY(records::hosts::validate_params(params, false, RecordId{}));
  auto current = TRY(read_settings_defaults(vd));
  Json old_json, new_json;
  try {
    old_json = current.to_value();
    new_json = params.to_value();
  } catch (...) {
    return verr(K::document_invalid);
  }
  if (!old_json.is_object() || !new_json.is_object()) return verr(K::document_invalid);
  // Returning before child_map keeps a put without changes from touching the document.
  if (json_equal(old_json, new_json)) return {};
  auto defaults = vd.doc.root(doc::roots::settings).child_map("defaults");
  if (!defaults) return verr(K::document_invalid);
  if (!write_value(*defaults, old_json, new_json)) return verr(K::document_invalid);
  return {};
}

VaultResult<std::vector<records::Group>> group_ancestors(const VaultDoc& vd, std::optional<RecordId> group_id) {
  std::vector<records::Group> chain;
  while (group_id) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (chain[i].id != *group_id) continue;
      std::size_t top = i;
      // With ids 9, 5, 2, 7 and a parent link back to 5, i is 1 and the smallest id from there is
      // 2, so 9, 5, 2 is returned.
      for (std::size_t j = i; j < chain.size(); ++j)
        if (chain[j].id < chain[top].id) top = j;
      chain.resize(top + 1);
      return chain;
    }
    // Tested after the cycle search, so a cycle that closes at the limit is still cut at its
    // smallest id.
    if (chain.size() >= kMaxGroupChain) return chain;
    auto g = TRY(doc::get<records::Group>(vd, *group_id));
    if (!g) return chain;
    group_id = g->parent_id;
    chain.push_back(std::move(*g));
  }
  return chain;
}
}  // namespace korvane::vault::doc
