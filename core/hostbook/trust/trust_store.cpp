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

// Entry `i` of the listing into the maps.
void index_one(KnownHostIndex& index, std::size_t i) {
  const auto* r = std::get_if<vault::records::KnownRecord>(&index.listing[i]);
  if (!r) return;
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

// The maps of an index over its listing.
void index_listing(KnownHostIndex& index) {
  index.by_name.clear();
  index.by_pattern.clear();
  index.by_key.clear();
  for (std::size_t i = 0; i < index.listing.size(); ++i) index_one(index, i);
}

const RecordId& id_of(const Listed& l) {
  if (const auto* r = std::get_if<vault::records::KnownRecord>(&l)) return r->id;
  return std::get<DamagedRecord>(l).id;
}

// The index after a committed plan, its listing in the container's order (by
// id text). Changed in place: a key added after every other id (new ids come
// last) is one more entry; anything else makes the maps again.
void apply_plan(KnownHostIndex& index, const TrustPlan& plan) {
  auto& l = index.listing;
  bool remap = !plan.tombstones.empty() || !plan.rewrites.empty();
  if (!plan.tombstones.empty())
    std::erase_if(l, [&](const Listed& x) {
      return std::find(plan.tombstones.begin(), plan.tombstones.end(), id_of(x)) != plan.tombstones.end();
    });
  for (const auto& r : plan.rewrites)
    for (auto& x : l)
      if (id_of(x) == r.id) x = r;
  if (plan.added) {
    const std::string key = plan.added->id.to_string();
    if (l.empty() || id_of(l.back()).to_string() < key) {
      l.emplace_back(*plan.added);
      if (!remap) index_one(index, l.size() - 1);
    } else {
      auto at = std::find_if(l.begin(), l.end(), [&](const Listed& x) { return id_of(x).to_string() > key; });
      l.emplace(at, *plan.added);
      remap = true;
    }
  }
  if (remap) index_listing(index);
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
  auto index = TRY(known_host_index(s));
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
  auto version = s.vdoc().doc.version_vector();
  if (plan.unchanged) {
    // Nothing written: the index still describes the document.
    if (index->version == version) s.keep_derived(std::move(index));
    return {};
  }
  // The index follows the change rather than reading every record again: a
  // run of first connections stays linear. The commit dropped the storage's
  // copy; when no lookup holds it either, it is changed in place (it was made
  // mutable, only handed out as const).
  std::shared_ptr<KnownHostIndex> next = index.use_count() == 1
                                             ? std::const_pointer_cast<KnownHostIndex>(std::move(index))
                                             : std::make_shared<KnownHostIndex>(*index);
  next->version = std::move(version);
  apply_plan(*next, plan);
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
