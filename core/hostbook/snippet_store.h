#pragma once
// Storing snippets from the editor: save (new or over the stored one), the
// hosts that run a snippet when they connect, and a guarded delete. A change
// over a stored snippet is refused ("core.already_exists") when the snippet
// is no longer the one the editor showed; the check and the write happen
// under one hold of the host book's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"
#include "core/hostbook/snippet_text.h"
#include "vault/records/snippet.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook::snippets {

// What the editor or the list showed of a stored snippet.
struct Baseline {
  std::string name;
  SecretString body;
  bool send_newline = true;
};
Baseline baseline_of(const vault::records::Snippet& s);

struct Draft {
  std::string name;
  SecretString body;
  bool send_newline = true;
  std::vector<EditorEntry> entries;
  RecordId id;                       // the stored snippet; ignored without a baseline
  std::optional<Baseline> baseline;  // none: a new snippet
};

// The stored snippet when it still matches; the stale error otherwise (also
// for a snippet that is gone).
vault::VaultResult<vault::records::Snippet> load_checked(const vault::storage::Storage& s, const RecordId& id,
                                                         const Baseline& baseline);
// The id written; consumes the draft (its secret texts are zeroed).
vault::VaultResult<RecordId> save(vault::storage::Storage& s, Draft draft, std::int64_t now_ms);
// Makes the snippet the start-up snippet of exactly these hosts: a host that
// had it and is not listed gets "none"; hosts with another snippet stay.
vault::VaultResult<void> set_startup_hosts(vault::storage::Storage& s, const RecordId& snippet_id,
                                           const std::vector<RecordId>& host_ids, std::int64_t now_ms);
vault::VaultResult<void> remove_checked(vault::storage::Storage& s, const RecordId& id, const Baseline& baseline,
                                        std::int64_t now_ms);
// The start-up snippet that applies to a stored host: its own setting, else
// its groups' (nearest first), else the host defaults'. None for "none", for
// no setting anywhere, and for a snippet that is gone.
vault::VaultResult<std::optional<RecordId>> startup_snippet_of(const vault::storage::Storage& s, const RecordId& host);

}  // namespace korvane::core::hostbook::snippets
