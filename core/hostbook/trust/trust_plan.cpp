/*
 * Works out what recording a host key would change, as a plan for the caller to write; a failure
 * returns no plan at all. plan_host_key gathers the records that match the host, checks that their
 * entries are still those in change.seen, then retires or narrows unmarked records of the same key
 * type and adds the new entry if no matching one equals it. distinct_entries makes the sorted list
 * that host_name_for_key walks to find a key's host.
 */
#include "core/hostbook/trust/trust_plan.h"

#include "keys/known_hosts_io.h"

#include <algorithm>
#include <set>

namespace korvane::core::hostbook::trust {

Matcher known_hosts_matcher() {
  return [](const std::vector<std::string>& patterns, std::string_view host) -> Expected<bool, VaultError> {
    auto r = keys::trust::record_matches_host(patterns, host);
    if (!r) return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
    return *r;
  };
}
namespace {

using vault::records::KnownHostMarker;
using vault::records::KnownRecord;
using vault::known_hosts::entry_of;
using vault::known_hosts::is_hashed_pattern;

// Folds only A to Z, whatever the locale; other bytes must be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::unexpected<VaultError> fail(VaultError::Kind k) { return std::unexpected(VaultError::of(k)); }

}  // namespace

Expected<TrustPlan, VaultError> plan_host_key(const std::vector<Listed>& listing, const HostKeyChange& change,
                                                   const Matcher& matches,
                                                   const std::function<RecordId()>& make_id) {
  std::vector<const KnownRecord*> matching;
  for (const auto& item : listing) {
    // A damaged record that matches the host stops the plan, since its key and marker are unknown
    // here; one whose patterns do not match is passed over.
    if (const auto* damaged = std::get_if<DamagedRecord>(&item)) {
      const auto patterns = TRY(damaged->patterns);
      if (!patterns) return fail(VaultError::Kind::document_invalid);
      if (TRY(matches(*patterns, change.host))) return fail(VaultError::Kind::newer_writer_required);
      continue;
    }
    const auto& r = std::get<KnownRecord>(item);
    if (TRY(matches(r.host_patterns, change.host))) matching.push_back(&r);
  }

  // Marked records count too: a revocation added while the user decided stops the write.
  std::set<KnownHostEntry> current, seen(change.seen.begin(), change.seen.end());
  for (const auto* r : matching) current.insert(entry_of(*r));
  // Sets ignore order and repeats, so two records with the same entry count as one.
  if (current != seen) return fail(VaultError::Kind::host_trust_changed);

  TrustPlan plan;
  bool have_equal = std::any_of(matching.begin(), matching.end(),
                                [&](const KnownRecord* r) { return entry_of(*r) == change.entry; });
  // A manual change goes on even when its entry exists, so that the host's other keys of this type
  // are still retired; the equal record stays and nothing is added.
  if (have_equal && !change.manual) {
    plan.unchanged = true;
    return plan;
  }

  for (const auto* r : matching) {
    if (entry_of(*r) == change.entry || r->marker != KnownHostMarker::none || r->key_type != change.entry.key_type)
      continue;
    // For host "a.lan", a record of "a.lan" alone keeps nothing and gets a tombstone,
    // "a.lan,b.lan" shrinks to "b.lan", and "*.lan" still matches, so it becomes "*.lan,!a.lan".
    // Hashed names are dropped as well, for their text does not show which host they mean.
    std::vector<std::string> kept;
    for (const auto& p : r->host_patterns)
      if (!ascii_iequal(p, change.host) && !is_hashed_pattern(p)) kept.push_back(p);
    bool names_others = std::any_of(kept.begin(), kept.end(), [](const std::string& p) { return !p.starts_with("!"); });
    if (!names_others) {
      plan.tombstones.push_back(r->id);
      continue;
    }
    if (TRY(matches(kept, change.host))) kept.push_back("!" + change.host);
    KnownRecord rewritten = *r;
    rewritten.host_patterns = std::move(kept);
    // A refusal here ends the whole plan, including rewrites gathered before it.
    TRY(vault::known_hosts::validate_record(rewritten));
    rewritten.updated_at = change.now;
    plan.rewrites.push_back(std::move(rewritten));
  }

  if (!have_equal) {
    KnownRecord added;
    added.id = make_id();
    added.created_at = added.updated_at = change.now;
    added.host_patterns = change.entry.host_patterns;
    added.marker = change.entry.marker;
    added.key_type = change.entry.key_type;
    added.public_key = change.entry.public_key;
    added.source = change.manual ? "manual" : "tofu";
    added.added_by = change.device_id;
    plan.added = std::move(added);
  }
  return plan;
}

std::vector<KnownHostEntry> distinct_entries(const std::vector<Listed>& listing) {
  std::vector<KnownHostEntry> out;
  for (const auto& item : listing)
    if (const auto* r = std::get_if<KnownRecord>(&item)) out.push_back(entry_of(*r));
  // std::unique removes only neighbours, so equal entries must be brought together first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> host_name_for_key(const std::vector<KnownHostEntry>& sorted_entries,
                                             const vault::Bytes& public_key) {
  for (const auto& e : sorted_entries) {
    if (e.marker != KnownHostMarker::none || e.public_key != public_key) continue;
    for (const auto& p : e.host_patterns) {
      // Patterns "*.lan", "!x.lan", "db.lan" give "db.lan".
      if (is_hashed_pattern(p) || p.starts_with("!") || p.find_first_of("*?") != std::string::npos) continue;
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace korvane::core::hostbook::trust
