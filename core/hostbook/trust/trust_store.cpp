#include "core/hostbook/trust/trust_store.h"

#include <nlohmann/json.hpp>

#include "vault/doc/records_access.h"

namespace korvane::core::hostbook::trust {
namespace {

using K = VaultError::Kind;
constexpr std::string_view kContainer = "known_hosts";

std::unexpected<VaultError> fail(K k) { return std::unexpected(VaultError::of(k)); }

}  // namespace

VResult<std::vector<Listed>> list(const vault::VaultDoc& vd) {
  std::vector<Listed> out;
  for (const auto& key : vd.doc.root(kContainer).keys()) {
    auto id = RecordId::parse(key);
    if (!id) return fail(K::document_invalid);
    if (vault::doc::is_tombstoned(vd, key)) continue;
    auto record = vault::doc::read<vault::KnownRecord>(vd, key);
    if (record && *record) {
      out.emplace_back(std::move(**record));
    } else if (record) {
      return fail(K::document_invalid);
    } else if (record.error().kind == K::newer_writer_required) {
      out.emplace_back(DamagedRecord{*id, read_patterns(vd, *id)});
    } else {
      return std::unexpected(record.error());
    }
  }
  return out;
}

VResult<std::optional<std::vector<std::string>>> read_patterns(const vault::VaultDoc& vd, const RecordId& id) {
  const auto tree = TRY(vault::doc::get_in(vd, kContainer, id));
  if (!tree) return std::nullopt;
  auto it = tree->find("host_patterns");
  if (it == tree->end() || !it->is_array()) return fail(K::newer_writer_required);
  std::vector<std::string> patterns;
  for (const auto& p : *it) {
    if (!p.is_string()) return fail(K::newer_writer_required);
    patterns.push_back(p.get<std::string>());
  }
  return std::optional(std::move(patterns));
}

// The vault's own writer, whose limit on new entries is this store's limit.
static_assert(kMaxKnownHosts == vault::doc::kMaxRootEntries);

VResult<void> put_record(vault::VaultDoc& vd, const RecordId& id, const vault::KnownRecord& record) {
  return vault::doc::put(vd, id, record);
}

VResult<void> record_host_key(vault::Storage& s, const HostKeyChange& change, const Matcher& matches) {
  return vault::journal::commit(s, [&](vault::VaultDoc& vd) -> VResult<void> {
    const auto listing = TRY(list(vd));
    const auto plan = TRY(plan_host_key(listing, change, matches, [] { return RecordId::make(); }));
    if (plan.unchanged) return {};
    for (const auto& id : plan.tombstones)
      TRY(vault::doc::put_tombstone(vd, kContainer, "known_host", id, change.now, change.device_id));
    for (const auto& r : plan.rewrites) TRY(put_record(vd, r.id, r));
    if (plan.added) TRY(put_record(vd, plan.added->id, *plan.added));
    return {};
  });
}

VResult<std::optional<std::string>> lookup_host_name(const vault::Storage& s, const vault::Bytes& public_key) {
  if (s.closed) return fail(K::storage_failed);
  auto listing = TRY(list(s.vdoc));
  // Only unmarked entries of this key can name the host: sort just those.
  std::erase_if(listing, [&](const Listed& l) {
    const auto* r = std::get_if<vault::KnownRecord>(&l);
    return !r || r->marker != vault::KnownHostMarker::none || r->public_key != public_key;
  });
  return host_name_for_key(distinct_entries(listing), public_key);
}

}  // namespace korvane::core::hostbook::trust
