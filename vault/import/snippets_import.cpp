/*
 * Turns the snippet elements of an import into records, each marked as added, changed or unchanged
 * against the vault. Every element goes through shape checks, the optional removal of secret
 * defaults, record reading and validation before it is compared with the stored snippet. A second
 * pass over the hosts corrects the marks of new snippets that a host already starts with. The
 * first bad element fails the whole call.
 */
#include "vault/import/snippets_import.h"

#include "vault/doc/list.h"
#include "vault/import/snippet_scrub.h"
#include "vault/ops/record_ops.h"
#include "vault/params/effective.h"
#include "vault/ops/snippets.h"

namespace korvane::vault::import {
namespace {
using K = VaultError::Kind;
std::unexpected<VaultError> bad(const char* what) { return std::unexpected(VaultError::invalid(what)); }

bool variables_shape_ok(const doc::Json& vars) {
  if (!vars.is_array()) return true;
  for (const auto& v : vars) {
    if (!only_members(v, {"name", "kind", "label", "default"})) return false;
    auto kind = v.find("kind");
    if (kind == v.end() || !only_members(*kind, {"type", "value"})) return false;
  }
  return true;
}

// The form two snippets are compared in: no times, secrets dropped unless kept.
doc::Json comparable(const records::Snippet& s, bool keep_secrets) {
  // Both sides go through this same form, so a snippet that differs only in its times counts as
  // unchanged, as does one that differs only in secret defaults when those are dropped.
  doc::Json j = s.to_value();
  if (!keep_secrets) import::read_snippet_variables(j);
  j["created_at"] = nullptr;
  j["updated_at"] = nullptr;
  return j;
}
}  // namespace

VaultResult<SnippetImport> import_snippets(const doc::VaultDoc& vd, std::vector<doc::Json> elements,
                                           bool keep_secret_snippet_defaults, IdSet skip_ids) {
  if (elements.size() > kMaxElements) return verr(K::input_too_large);
  SnippetImport out;
  bool any_added = false;
  for (auto& element : elements) {
    // Dropped as it is read: the element and its record are never both held for every snippet.
    doc::Json j = std::move(element);
    auto id = id_member(j, "id");
    if (!id) return bad("snippet");
    // Skipped before the shape checks: a skipped element needs a readable id, but its other
    // members cannot fail the import.
    if (skip_ids.contains(*id)) continue;
    if (!only_members(j, {"id", "name", "body", "tag_ids", "sort_key", "variables", "created_at", "updated_at",
                          "description", "send_newline"}))
      return bad("snippet");
    if (auto vars = j.find("variables"); vars != j.end() && !variables_shape_ok(*vars)) return bad("variables");
    // Runs before the record is read, so the record never holds the dropped defaults.
    if (!keep_secret_snippet_defaults) import::read_snippet_variables(j);
    if (auto tags = j.find("tag_ids"); tags != j.end()) {
      auto ids = id_list(*tags);
      if (!ids) return bad("snippet");
      *tags = id_set_form(*ids);
    }
    auto read = records::Snippet::deserialize(j);
    if (!read) return bad("snippet");
    records::Snippet& snippet = *read;
    TRY(ops::snippets::validate_snippet(snippet));

    auto stored = TRY(doc::get<records::Snippet>(vd, *id));
    // With no stored snippet, an id deleted here earlier counts as changed, because the import
    // would bring it back; only an id without a tombstone is added.
    SnippetImportState state;
    if (stored)
      state = doc::json_equal(comparable(*stored, keep_secret_snippet_defaults),
                              comparable(snippet, keep_secret_snippet_defaults))
                  ? SnippetImportState::unchanged
                  : SnippetImportState::changed;
    else
      state = doc::is_tombstoned(vd, id->to_string()) ? SnippetImportState::changed : SnippetImportState::added;
    any_added = any_added || state == SnippetImportState::added;
    // emplace does not overwrite, so a second element with the same id is caught here and fails
    // the import.
    if (!out.snippets.emplace(*id, std::pair(std::move(snippet), state)).second) return bad("snippet_id");
  }

  // A new snippet that a host already starts with is shown as a change.
  if (any_added) {
    // The hosts are listed only when something was added, since the loop alters no other state.
    auto hosts = TRY(doc::list<records::Host>(vd));
    for (const auto& entry : hosts) {
      const auto* host = std::get_if<records::Host>(&entry);
      if (!host) continue;
      auto eff = TRY(params::hosts::effective_params(vd, *host, false));
      const auto& start = eff.startup_snippet_id.value;
      if (!start) continue;
      auto it = out.snippets.find(*start);
      if (it != out.snippets.end() && it->second.second == SnippetImportState::added)
        it->second.second = SnippetImportState::changed;
    }
  }
  out.skip_ids = std::move(skip_ids);
  return out;
}

}  // namespace korvane::vault::import
