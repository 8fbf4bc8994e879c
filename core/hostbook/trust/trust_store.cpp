#include "core/hostbook/trust/trust_store.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vault/doc/records_access.h"

namespace korvane::core::hostbook::trust {
namespace {

using K = VaultError::Kind;
constexpr std::string_view kContainer = "known_hosts";

std::unexpected<VaultError> fail(K k) { return std::unexpected(VaultError::of(k)); }

}  // namespace

VResult<std::vector<Listed>> list(const vault::doc::VaultDoc& vd) {
  std::vector<Listed> out;
  for (const auto& key : vd.doc.root(kContainer).keys()) {
    auto id = RecordId::parse(key);
    if (!id) return fail(K::document_invalid);
    if (vault::doc::is_tombstoned(vd, key)) continue;
    auto record = vault::doc::read<vault::records::KnownRecord>(vd, key);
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

VResult<std::optional<std::vector<std::string>>> read_patterns(const vault::doc::VaultDoc& vd, const RecordId& id) {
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

VResult<void> put_record(vault::doc::VaultDoc& vd, const RecordId& id, const vault::records::KnownRecord& record) {
  return vault::doc::put(vd, id, record);
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A pattern that can only match the one name it spells.
bool literal_pattern(std::string_view p) {
  return !p.empty() && p.front() != '|' && p.front() != '!' && p.find_first_of("*?,") == std::string_view::npos;
}

// The maps of an index over its listing.
void index_listing(KnownHostIndex& index) {
  index.by_name.clear();
  index.by_pattern.clear();
  index.by_key.clear();
  for (std::size_t i = 0; i < index.listing.size(); ++i) {
    const auto* r = std::get_if<vault::records::KnownRecord>(&index.listing[i]);
    if (!r) continue;
    index.by_key[std::string(r->public_key.begin(), r->public_key.end())].push_back(i);
    if (std::all_of(r->host_patterns.begin(), r->host_patterns.end(), literal_pattern)) {
      // One entry per distinct name, so a record listing a name twice is found once.
      std::vector<std::string> names;
      for (const auto& p : r->host_patterns) names.push_back(ascii_lower(p));
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (auto& n : names) index.by_name[std::move(n)].push_back(i);
    } else {
      index.by_pattern.push_back(i);
    }
  }
}

const RecordId& id_of(const Listed& l) {
  if (const auto* r = std::get_if<vault::records::KnownRecord>(&l)) return r->id;
  return std::get<DamagedRecord>(l).id;
}

// The listing after a committed plan, in the container's order (by id text).
std::vector<Listed> listing_after(const std::vector<Listed>& before, const TrustPlan& plan) {
  std::vector<Listed> out;
  out.reserve(before.size() + 1);
  for (const auto& l : before) {
    const auto& id = id_of(l);
    if (std::find(plan.tombstones.begin(), plan.tombstones.end(), id) != plan.tombstones.end()) continue;
    auto rewritten = std::find_if(plan.rewrites.begin(), plan.rewrites.end(), [&](const auto& r) { return r.id == id; });
    if (rewritten != plan.rewrites.end()) out.emplace_back(*rewritten);
    else out.push_back(l);
  }
  if (plan.added) {
    const std::string key = plan.added->id.to_string();
    auto at = std::find_if(out.begin(), out.end(), [&](const Listed& l) { return id_of(l).to_string() > key; });
    out.emplace(at, *plan.added);
  }
  return out;
}

}  // namespace

VResult<std::shared_ptr<const KnownHostIndex>> known_host_index(const vault::storage::Storage& s) {
  if (s.closed()) return fail(K::storage_failed);
  auto version = s.vdoc().doc.version_vector();
  if (auto kept = s.derived<KnownHostIndex>(); kept && kept->version == version) return kept;
  auto index = std::make_shared<KnownHostIndex>();
  index->version = std::move(version);
  index->listing = TRY(list(s.vdoc()));
  index_listing(*index);
  std::shared_ptr<const KnownHostIndex> out = std::move(index);
  s.keep_derived(out);
  return out;
}

VResult<void> record_host_key(vault::storage::Storage& s, const HostKeyChange& change, const Matcher& matches) {
  // The host book's lock is held: the document is the indexed one until the
  // commit. The plan sees the records that can match the host and those this
  // version cannot read; every other record stays as it is.
  const auto index = TRY(known_host_index(s));
  std::vector<std::size_t> at = index->by_pattern;
  if (auto it = index->by_name.find(ascii_lower(change.host)); it != index->by_name.end())
    at.insert(at.end(), it->second.begin(), it->second.end());
  for (std::size_t i = 0; i < index->listing.size(); ++i)
    if (std::holds_alternative<DamagedRecord>(index->listing[i])) at.push_back(i);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<Listed> candidates;
  for (auto i : at) candidates.push_back(index->listing[i]);

  TrustPlan plan;
  TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VResult<void> {
    plan = TRY(plan_host_key(candidates, change, matches, [] { return RecordId::make(); }));
    if (plan.unchanged) return {};
    for (const auto& id : plan.tombstones)
      TRY(vault::doc::put_tombstone(vd, kContainer, "known_host", id, change.now, change.device_id));
    for (const auto& r : plan.rewrites) TRY(put_record(vd, r.id, r));
    if (plan.added) TRY(put_record(vd, plan.added->id, *plan.added));
    return {};
  }));
  if (plan.unchanged) return {};
  // The index follows the change rather than reading every record again: a
  // run of first connections stays linear.
  auto next = std::make_shared<KnownHostIndex>();
  next->version = s.vdoc().doc.version_vector();
  next->listing = listing_after(index->listing, plan);
  index_listing(*next);
  s.keep_derived(std::shared_ptr<const KnownHostIndex>(std::move(next)));
  return {};
}

std::vector<const vault::records::KnownRecord*> records_for_host(const KnownHostIndex& index, std::string_view host,
                                                        const Matcher& matches) {
  std::vector<std::size_t> candidates = index.by_pattern;
  if (auto it = index.by_name.find(ascii_lower(host)); it != index.by_name.end())
    candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  std::sort(candidates.begin(), candidates.end());
  std::vector<const vault::records::KnownRecord*> out;
  for (auto i : candidates) {
    const auto& rec = std::get<vault::records::KnownRecord>(index.listing[i]);
    // The matcher decides; the index only leaves out records that cannot match.
    auto applies = matches(rec.host_patterns, host);
    if (applies && *applies) out.push_back(&rec);
  }
  return out;
}

VResult<std::optional<std::string>> lookup_host_name(const vault::storage::Storage& s, const vault::Bytes& public_key) {
  const auto index = TRY(known_host_index(s));
  // Only unmarked entries of this key can name the host: sort just those.
  std::vector<Listed> listing;
  if (auto it = index->by_key.find(std::string(public_key.begin(), public_key.end())); it != index->by_key.end()) {
    for (auto i : it->second) {
      const auto& r = std::get<vault::records::KnownRecord>(index->listing[i]);
      if (r.marker == vault::records::KnownHostMarker::none) listing.emplace_back(r);
    }
  }
  return host_name_for_key(distinct_entries(listing), public_key);
}

}  // namespace korvane::core::hostbook::trust
