/*
 * Walks one root in its key order and decodes each live entry into a record, or into a placeholder
 * when a newer writer made it. Any other decoding error, a non-canonical key or an entry that is
 * not a map fails the whole listing, so the result is never silently short of a damaged record.
 */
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
    // Skipped before the entry is read, so data left behind under a deleted id cannot fail the
    // listing.
    if (!tombs.get(key).absent()) continue;
    auto m = root.get_map(key);
    if (!m) return verr(VaultError::Kind::document_invalid);
    auto rec = records::decode_entry<T>(crdt::Value(m->deep_value()));
    if (rec) {
      out.emplace_back(std::move(*rec));
      continue;
    }
    if (rec.error().kind != VaultError::Kind::newer_writer_required) return std::unexpected(rec.error());
    // The placeholder shows the entry's "name" when that is plain text, and otherwise the id text.
    auto name = m->get("name");
    auto* text = name.is_value() ? name.value.template get_if<std::string>() : nullptr;
    out.emplace_back(Unreadable{*id, text ? *text : key});
  }
  return out;
}

// The template body is visible only here, so each type listed from another file needs its own
// line.
template VaultResult<std::vector<ListEntry<records::Host>>> list<records::Host>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::Group>>> list<records::Group>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::KnownRecord>>> list<records::KnownRecord>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::Certificate>>> list<records::Certificate>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::SoftwareKey>>> list<records::SoftwareKey>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::FidoRecord>>> list<records::FidoRecord>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::Tag>>> list<records::Tag>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::Tunnel>>> list<records::Tunnel>(const VaultDoc&);
template VaultResult<std::vector<ListEntry<records::Metadata>>> list<records::Metadata>(const VaultDoc&);

}  // namespace korvane::vault::doc
