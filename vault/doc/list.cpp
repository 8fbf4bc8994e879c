#include "vault/doc/list.h"

#include "vault/records/decode_entry.h"

namespace korvane::vault::doc {

template <class T>
VaultResult<std::vector<ListEntry<T>>> list(const VaultDoc& vd) {
  auto root = vd.doc.root(RootOf<T>::name);
  auto tombs = vd.doc.root(doc::roots::tombstones);
  std::vector<ListEntry<T>> out;
  for (const auto& key : root.keys()) {
    auto id = RecordId::parse(key);
    if (!id || id->to_string() != key) return verr(VaultError::Kind::document_invalid);
    if (!tombs.get(key).absent()) continue;
    auto m = root.get_map(key);
    if (!m) return verr(VaultError::Kind::document_invalid);
    auto rec = decode_entry<T>(crdt::Value(m->deep_value()));
    if (rec) {
      out.emplace_back(std::move(*rec));
      continue;
    }
    if (rec.error().kind != VaultError::Kind::newer_writer_required) return std::unexpected(rec.error());
    auto name = m->get("name");
    auto* text = name.is_value() ? name.value.template get_if<std::string>() : nullptr;
    out.emplace_back(Unreadable{*id, text ? *text : key});
  }
  return out;
}

template VaultResult<std::vector<ListEntry<Host>>> list<Host>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<Group>>> list<Group>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<KnownRecord>>> list<KnownRecord>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<Certificate>>> list<Certificate>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<SoftwareKey>>> list<SoftwareKey>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<FidoRecord>>> list<FidoRecord>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<Tag>>> list<Tag>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<Metadata>>> list<Metadata>(const VaultDoc&);

}  // namespace korvane::vault::doc
