#pragma once
// The portable JSON export document of an open vault.
#include "vault/doc/snapshot.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::json_export {

// The export normalisers of hosts and groups, supplied by the export code:
// the record's export form (none leaves it out). When unset, the record's
// written form is used.
struct RecordForms {
  std::function<VaultResult<std::optional<doc::Json>>(const records::Host&, const doc::DocSnapshot&)> host;
  std::function<VaultResult<std::optional<doc::Json>>(const records::Group&, const doc::DocSnapshot&)> group;
  // Rewrites a confirmation policy into its export form in place.
  std::function<void(doc::Json&)> confirm_policy;
};

// Takes the document in file order: whole members, and the record lists one
// record at a time, so a writer need not hold the whole document.
struct Sink {
  virtual ~Sink() = default;
  virtual VaultResult<void> member(std::string_view name, doc::Json&& value) = 0;
  virtual VaultResult<void> open_list(std::string_view name) = 0;
  virtual VaultResult<void> record(doc::Json&& record) = 0;
  virtual VaultResult<void> close_list() = 0;
};

VaultResult<void> produce(const storage::Storage& s, std::int64_t exported_at, bool keep_secret_snippet_defaults,
                          const doc::ExportNormaliser& normaliser, const RecordForms& forms, Sink& sink);

// The whole document as one tree: what the streamed file must parse to.
VaultResult<doc::Json> preview(const storage::Storage& s, std::int64_t exported_at, bool keep_secret_snippet_defaults,
                               const doc::ExportNormaliser& normaliser, const RecordForms& forms = {});
// None when nothing was omitted.
VaultResult<std::optional<std::string>> preview_text(const doc::DocSnapshot& snap);

}  // namespace korvane::vault::ops::json_export
