#include "core/hostbook/trust/trust_store.h"

#include <nlohmann/json.hpp>

#include "vault/ops/doc_io.h"

namespace korvane::core::hostbook::trust {
namespace {

using K = VaultError::Kind;
constexpr std::string_view kContainer = "known_hosts";

std::unexpected<VaultError> fail(K k) { return std::unexpected(VaultError::of(k)); }

}  // namespace

VResult<std::vector<Listed>> list(const vault::crdt::Doc& d) {
  auto known = d.root(kContainer);
  std::vector<Listed> out;
  for (const auto& key : known.keys()) {
    auto id = RecordId::parse(key);
    if (!id) return fail(K::document_invalid);
    if (vault::ops::is_tombstoned(d, key)) continue;
    if (!known.get(key).is_container() || !known.get_map(key)) return fail(K::document_invalid);
    auto value = vault::ops::entry_value(known, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return fail(K::document_invalid);
    auto record = vault::doc::decode_entry<vault::KnownRecord>(**value);
    if (record) {
      out.emplace_back(std::move(*record));
    } else if (record.error().kind == K::newer_writer_required) {
      out.emplace_back(DamagedRecord{*id, read_patterns(d, *id)});
    } else {
      return std::unexpected(record.error());
    }
  }
  return out;
}

VResult<std::optional<std::vector<std::string>>> read_patterns(const vault::crdt::Doc& d, const RecordId& id) {
  std::string key = id.to_string();
  auto known = d.root(kContainer);
  if (vault::ops::is_tombstoned(d, key) || known.get(key).absent()) return std::nullopt;
  auto m = known.get_map(key);
  if (!m) return fail(K::document_invalid);
  auto tree = vault::doc::entry_tree(vault::crdt::Value(m->deep_value()));
  if (!tree || !tree->is_object()) return fail(K::document_invalid);
  auto it = tree->find("host_patterns");
  if (it == tree->end() || !it->is_array()) return fail(K::newer_writer_required);
  std::vector<std::string> patterns;
  for (const auto& p : *it) {
    if (!p.is_string()) return fail(K::newer_writer_required);
    patterns.push_back(p.get<std::string>());
  }
  return std::optional(std::move(patterns));
}

VResult<void> put_record(vault::VaultDoc& vd, const RecordId& id, const vault::KnownRecord& record) {
  if (vd.writer_outdated) return fail(K::newer_writer_required);
  auto& d = vd.doc;
  std::string key = id.to_string();
  if (vault::ops::is_tombstoned(d, key)) return std::unexpected(VaultError::invalid("id"));
  auto known = d.root(kContainer);
  auto stored = known.get(key);
  vault::Value next = record.to_value();
  if (!stored.absent()) {
    auto m = known.get_map(key);
    if (!m) return fail(K::document_invalid);
    auto current = vault::doc::decode_entry<vault::KnownRecord>(vault::crdt::Value(m->deep_value()));
    if (!current) return std::unexpected(current.error());
    if (*current == record) return {};
  } else if (known.size() >= kMaxKnownHosts) {
    return fail(K::input_too_large);
  }
  return vault::ops::put_value(d, kContainer, id, next);
}

VResult<void> record_host_key(vault::Storage& s, const HostKeyChange& change, const Matcher& matches) {
  return vault::journal::commit(s, [&](vault::VaultDoc& vd) -> VResult<void> {
    auto listing = list(vd.doc);
    if (!listing) return std::unexpected(listing.error());
    auto plan = plan_host_key(*listing, change, matches, [] { return RecordId::make(); });
    if (!plan) return std::unexpected(plan.error());
    if (plan->unchanged) return {};
    for (const auto& id : plan->tombstones)
      if (auto r = vault::ops::put_tombstone(vd.doc, kContainer, "known_host", id, change.now, change.device_id); !r)
        return r;
    for (const auto& r : plan->rewrites)
      if (auto w = put_record(vd, r.id, r); !w) return w;
    if (plan->added)
      if (auto w = put_record(vd, plan->added->id, *plan->added); !w) return w;
    return {};
  });
}

VResult<std::optional<std::string>> lookup_host_name(const vault::Storage& s, const vault::Bytes& public_key) {
  if (s.closed) return fail(K::storage_failed);
  auto listing = list(s.vdoc.doc);
  if (!listing) return std::unexpected(listing.error());
  // Only unmarked entries of this key can name the host: sort just those.
  std::erase_if(*listing, [&](const Listed& l) {
    const auto* r = std::get_if<vault::KnownRecord>(&l);
    return !r || r->marker != vault::KnownHostMarker::none || r->public_key != public_key;
  });
  return host_name_for_key(distinct_entries(*listing), public_key);
}

}  // namespace korvane::core::hostbook::trust
