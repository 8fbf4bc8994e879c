#include "vault/known_hosts/known_hosts_import.h"

#include <algorithm>
#include <utility>

#include "common/crypto/base64.h"
#include "vault/doc/records_access.h"

namespace korvane::vault::known_hosts {
namespace {
std::unexpected<VaultError> bad() { return std::unexpected(VaultError::invalid("known_hosts")); }

bool same_key_part(const records::KnownRecord& a, const records::KnownRecord& b) {
  return a.host_patterns == b.host_patterns && a.marker == b.marker && a.key_type == b.key_type &&
         a.public_key == b.public_key;
}
}  // namespace

doc::Json known_host_form(const records::KnownRecord& r) {
  doc::Json j = r.to_value();
  j["public_key"] = crypto::base64_encode(r.public_key);
  return j;
}

std::optional<records::KnownRecord> read_known_host(const doc::Json& form) {
  if (!form.is_object()) return std::nullopt;
  auto it = form.find("public_key");
  if (it == form.end() || !it->is_string()) {
    auto r = records::KnownRecord::deserialize(form);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // The key goes into the record as decoded, not through a list of numbers.
  auto key = crypto::base64_decode(it->get_ref<const std::string&>());
  if (!key) return std::nullopt;
  doc::Json j = form;
  j["public_key"] = doc::Json::array();
  auto r = records::KnownRecord::deserialize(j);
  if (!r) return std::nullopt;
  r->public_key.assign(key->begin(), key->end());
  return std::move(*r);
}

std::optional<doc::Json> portable_known_host(const doc::Json& stored) {
  auto r = records::KnownRecord::deserialize(stored);
  if (!r) return std::nullopt;
  // The key goes in as Base64 only: not first as a list of numbers.
  const auto key = std::exchange(r->public_key, {});
  doc::Json j = r->to_value();
  j["public_key"] = crypto::base64_encode(key);
  return j;
}

VaultResult<KnownHostImport> import_known_host_elements(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                                        import::IdSet skip_ids) {
  if (elements.size() > import::kMaxElements) return bad();
  KnownHostImport out;
  import::IdSet seen;
  for (auto& taken : elements) {
    // Dropped as it is read: the element and its record are never both held for every entry.
    std::optional<doc::Json> element = std::move(taken);
    auto id = import::id_member(*element, "id");
    if (!id) return bad();
    if (!seen.insert(*id).second) return bad();
    if (skip_ids.contains(*id)) continue;
    auto incoming = read_known_host(*element);
    if (!incoming) return bad();
    auto stored = TRY(doc::get<records::KnownRecord>(vd, *id));
    if (!stored) {
      out.pairs.emplace_back(std::move(*incoming), std::nullopt);
      continue;
    }
    const records::KnownRecord& old = *stored;
    // A revocation made here is never undone by an import.
    if (old.marker == records::KnownHostMarker::revoked && !same_key_part(old, *incoming)) {
      out.kept_revocations.push_back(old);
      continue;
    }
    doc::Json stored_form = known_host_form(old), incoming_form = known_host_form(*incoming);
    if (!stored_form.is_object() || !incoming_form.is_object()) return bad();
    // Where a record came from and who added it stay this vault's own.
    for (const char* own : {"source", "added_by"})
      incoming_form[own] = stored_form.contains(own) ? stored_form[own] : doc::Json(nullptr);
    TRY(doc::merge_entries(*id, stored_form, incoming_form, out.changes));
    out.pairs.emplace_back(std::move(*incoming), old);
  }
  out.skip_ids = std::move(skip_ids);
  return out;
}

}  // namespace korvane::vault::known_hosts
