/*
 * Writes editor drafts to the vault and guards changes to stored snippets with a baseline: the
 * name, body and newline flag last shown. save and remove_checked both go through load_checked,
 * which reports a missing or differing snippet as stale. set_startup_hosts and startup_snippet_of
 * work on the other side of the link, the host's start-up setting. No lock is taken here, so the
 * caller must hold it across check and write.
 */
#include "core/hostbook/snippet_store.h"

#include <algorithm>

#include "vault/commits/host_commits.h"
#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/snippets.h"
#include "vault/params/effective.h"

namespace korvane::core::hostbook::snippets {
namespace {

using vault::VaultError;
using K = VaultError::Kind;

std::unexpected<VaultError> stale() { return std::unexpected(VaultError::of(K::import_preview_stale)); }

void scrub(std::string& s) {
  secure_zero(s.data(), s.size());
  s.clear();
}

// Zeroes the draft's texts however the save ends.
struct DraftWipe {
  Draft& d;
  ~DraftWipe() {
    d.body.clear();
    if (d.baseline) d.baseline->body.clear();
    for (auto& e : d.entries) e.default_value.clear();
  }
};

}  // namespace

Baseline baseline_of(const vault::records::Snippet& s) { return Baseline{s.name, SecretString(s.body), s.send_newline}; }

vault::VaultResult<vault::records::Snippet> load_checked(const vault::storage::Storage& s, const RecordId& id,
                                                         const Baseline& baseline) {
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  auto stored = TRY(vault::doc::get<vault::records::Snippet>(s.vdoc(), id));
  if (!stored) return stale();
  if (stored->name != baseline.name || stored->body != baseline.body.view() ||
      stored->send_newline != baseline.send_newline) {
    // The record's body is a plain string, so it is zeroed by hand before it is dropped.
    scrub(stored->body);
    return stale();
  }
  return std::move(*stored);
}

vault::VaultResult<RecordId> save(vault::storage::Storage& s, Draft draft, std::int64_t now_ms) {
  DraftWipe wipe{draft};
  vault::records::Snippet snippet;
  if (draft.baseline) {
    // Starting from the stored record keeps its id, its creation time and whatever else the draft
    // does not set.
    snippet = TRY(load_checked(s, draft.id, *draft.baseline));
  } else {
    if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
    snippet.id = RecordId::make();
    snippet.created_at = now_ms;
  }
  // Kept aside because declared_variables takes choice kinds from the old declarations.
  const auto previous = std::move(snippet.variables);
  scrub(snippet.body);
  snippet.name = draft.name;
  snippet.body.assign(draft.body.view());
  snippet.send_newline = draft.send_newline;
  snippet.updated_at = now_ms;
  // Needs the new body in place, since entries are matched to the variables that body uses.
  snippet.variables = declared_variables(snippet, previous, std::move(draft.entries));
  draft.entries.clear();
  // The result is held back until the plain copies are zeroed; a TRY here would return past the
  // scrubbing on failure.
  auto written = vault::ops::snippets::create(s, snippet);
  scrub(snippet.body);
  for (auto& v : snippet.variables)
    if (v.default_value) scrub(*v.default_value);
  TRY(std::move(written));
  return snippet.id;
}

vault::VaultResult<void> set_startup_hosts(vault::storage::Storage& s, const RecordId& snippet_id,
                                           const std::vector<RecordId>& host_ids, std::int64_t now_ms) {
  using Startup = vault::records::StartupSnippet;
  if (s.closed()) return std::unexpected(VaultError::of(K::storage_failed));
  auto rows = TRY(vault::ops::hosts::list(s));
  for (auto& row : rows) {
    auto* host = std::get_if<vault::records::Host>(&row);
    if (!host) continue;
    auto& startup = host->params.startup_snippet_id;
    const bool mine = startup.state == Startup::State::snippet && startup.id == snippet_id;
    const bool chosen = std::find(host_ids.begin(), host_ids.end(), host->id) != host_ids.end();
    // A host is written only when its state is wrong: chosen but without the snippet, or holding
    // it but not chosen. Others keep their updated_at. An empty host_ids takes the snippet from
    // each readable host that has it.
    if (chosen == mine) continue;
    startup = chosen ? Startup::snippet(snippet_id) : Startup::none();
    host->updated_at = now_ms;
    TRY(vault::commits::hosts::update(s, *host));
  }
  return {};
}

vault::VaultResult<void> remove_checked(vault::storage::Storage& s, const RecordId& id, const Baseline& baseline,
                                        std::int64_t now_ms) {
  {
    auto stored = TRY(load_checked(s, id, baseline));
    scrub(stored.body);
  }
  return vault::ops::snippets::remove(s, id, now_ms);
}

vault::VaultResult<std::optional<RecordId>> startup_snippet_of(const vault::storage::Storage& s, const RecordId& host) {
  auto e = TRY(vault::params::hosts::resolve(s, host));
  const auto& id = e.startup_snippet_id.value;
  // A setting that names a missing snippet counts as none; no other level is tried here in its
  // place.
  if (!id || e.missing_refs.contains(*id)) return std::optional<RecordId>();
  return id;
}

}  // namespace korvane::core::hostbook::snippets
