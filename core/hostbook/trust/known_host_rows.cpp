/*
 * Turns the vault's known-host records into rows for display and lines for export, and takes
 * removals and imports back. Rows carry no record id, so remove_rows finds its records by building
 * the same texts again and comparing them. A record that cannot be read is merely counted by
 * list_rows, but makes export_entries fail, and with it add_entries, which starts from the export.
 * Each function refuses a closed storage.
 */
#include "core/hostbook/trust/known_host_rows.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "vault/doc/records_access.h"
#include "vault/known_hosts/validate.h"
#include "vault/records/text_rules.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

using vault::VaultError;
using K = VaultError::Kind;
using vault::records::KnownRecord;

// {"a", "b"} gives "a,b". Both list_rows and remove_rows use this form, so a change to it must
// reach both or rows no longer find their records.
std::string joined(const std::vector<std::string>& patterns) {
  std::string out;
  for (const auto& p : patterns) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

}  // namespace

// The 32 bytes of the digest take 44 base64 characters, the last a padding "=", which is dropped
// as in OpenSSH's own output.
std::string fingerprint(const vault::Bytes& blob) {
  auto digest = crypto::sha256(blob);
  std::string b64 = crypto::base64_encode(digest);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

trust::VResult<RowListing> list_rows(const vault::storage::Storage& s) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  const auto listing = TRY(trust::list(s.vdoc()));
  RowListing out;
  for (const auto& l : listing) {
    const auto* r = std::get_if<KnownRecord>(&l);
    if (!r) {
      // Stops at the largest value instead of wrapping round to 0.
      if (out.unreadable != UINT32_MAX) ++out.unreadable;
      continue;
    }
    out.rows.push_back({joined(r->host_patterns), r->key_type, fingerprint(r->public_key), r->marker});
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const KnownHostRow& a, const KnownHostRow& b) {
    return std::tie(a.host, a.key_type, a.fingerprint, a.marker) < std::tie(b.host, b.key_type, b.fingerprint, b.marker);
  });
  return out;
}

// Removes every plain record that looks like the row, so duplicates go together. No match is a
// success with 0.
trust::VResult<std::uint64_t> remove_rows(vault::storage::Storage& s, const KnownHostRow& row, std::int64_t now_ms) {
  if (row.marker != vault::records::KnownHostMarker::none) return std::unexpected(VaultError::invalid("marker"));
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  if (s.vdoc().writer_outdated) return std::unexpected(VaultError::of(K::newer_writer_required));
  std::uint64_t removed = 0;
  const RecordId device = s.header().device_id;
  TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    // Listed inside the commit, so the tombstones go to records of the very state being changed.
    const auto listing = TRY(trust::list(vd));
    for (const auto& l : listing) {
      const auto* rec = std::get_if<KnownRecord>(&l);
      if (!rec || rec->marker != vault::records::KnownHostMarker::none || rec->key_type != row.key_type ||
          joined(rec->host_patterns) != row.host || fingerprint(rec->public_key) != row.fingerprint)
        continue;
      TRY(vault::doc::put_tombstone(vd, "known_hosts", "known_host", rec->id, now_ms, device));
      ++removed;
    }
    return {};
  }));
  return removed;
}

trust::VResult<std::vector<KnownHostLine>> export_entries(const vault::storage::Storage& s) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  const auto listing = TRY(trust::list(s.vdoc()));
  std::vector<KnownHostLine> out;
  for (const auto& l : listing) {
    const auto* r = std::get_if<KnownRecord>(&l);
    if (!r) return std::unexpected(VaultError::of(K::newer_writer_required));
    out.push_back({vault::known_hosts::entry_of(*r), r->comment});
  }
  return out;
}

trust::VResult<std::uint64_t> add_entries(vault::storage::Storage& s, const std::vector<KnownHostLine>& lines,
                                          std::int64_t now_ms) {
  // Every stored record read (one this version cannot read refuses the add).
  auto present_lines = TRY(export_entries(s));
  // Taken from the lines and not from the set, which folds equal entries into one, because the
  // limit applies to stored records.
  const std::size_t held = present_lines.size();
  std::set<trust::KnownHostEntry> present;
  for (auto& l : present_lines) present.insert(std::move(l.entry));
  if (s.vdoc().writer_outdated) return std::unexpected(VaultError::of(K::newer_writer_required));
  // Every line is checked, and the store's room, before anything is written.
  std::vector<const KnownHostLine*> fresh;
  for (const auto& line : lines) {
    TRY(vault::known_hosts::validate_record(vault::known_hosts::record_of(line.entry)));
    if (line.comment && !vault::known_hosts::valid_comment(*line.comment))
      return std::unexpected(VaultError::invalid("comment"));
    // The set also takes in new entries, so a line repeated in the input is added once. Comments
    // are not compared: a stored entry keeps its own. `fresh` points into `lines`.
    if (present.insert(line.entry).second) fresh.push_back(&line);
  }
  if (held + fresh.size() > trust::kMaxKnownHosts) return std::unexpected(VaultError::of(K::input_too_large));
  const RecordId device = s.header().device_id;
  // A journal entry holds at most 4 MiB: a large add is stored in parts of
  // even size by what their records take there (about 240 bytes besides
  // their texts), a part made smaller when its entry would not fit after all.
  std::size_t bytes = 0;
  for (const auto* line : fresh) {
    bytes += 240 + line->entry.key_type.size() + line->entry.public_key.size() + (line->comment ? line->comment->size() : 0);
    for (const auto& p : line->entry.host_patterns) bytes += p.size();
  }
  constexpr std::size_t kEntryBudget = 3800u << 10;
  // Rounds up: the budget is 3,891,200 bytes, so 5,000,000 bytes make 2 parts. The minimum of 1
  // keeps the next division valid when nothing is new.
  const std::size_t parts = std::max<std::size_t>(1, (bytes + kEntryBudget - 1) / kEntryBudget);
  // Nine lines in 2 parts give (9 + 1) / 2 = 5 for the first, unless kAddPart is lower. With no
  // fresh lines the loop is skipped and nothing is committed.
  std::size_t done = 0, part = std::min(kAddPart, (fresh.size() + parts - 1) / parts);
  while (done < fresh.size()) {
    const std::size_t end = std::min(fresh.size(), done + part);
    auto committed = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::size_t i = done; i < end; ++i) {
        const auto& line = *fresh[i];
        KnownRecord rec;
        rec.id = RecordId::make();
        rec.created_at = rec.updated_at = now_ms;
        rec.host_patterns = line.entry.host_patterns;
        rec.marker = line.entry.marker;
        rec.key_type = line.entry.key_type;
        rec.public_key = line.entry.public_key;
        rec.source = "imported";
        rec.added_by = device;
        rec.comment = line.comment;
        TRY(trust::put_record(vd, rec.id, rec));
      }
      return {};
    });
    // Tries again from the same `done` with half the lines, such as 2 after 5. A single line is
    // not halved, as a part of 0 would never advance; its error is returned.
    if (!committed && committed.error().kind == K::input_too_large && end - done > 1) {
      part = (end - done) / 2;
      continue;
    }
    // Parts committed earlier stay stored when a later one fails. Repeating the call finds them
    // present and adds only the rest.
    TRY(std::move(committed));
    done = end;
  }
  return fresh.size();
}

}  // namespace korvane::core::hostbook::known_hosts
