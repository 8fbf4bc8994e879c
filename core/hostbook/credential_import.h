#pragma once
// The import page's apply step as one call: a security key of an export, a
// key or certificate file, chosen ssh_config hosts or the chosen rows of an
// export, each written by the task that owns it, and for hosts and exports
// the host listing read after the write so the page shows the new state.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/coded_error.h"
#include "core/hostbook/config_import_task.h"
#include "core/hostbook/json_import.h"
#include "core/hostbook/key_file_source.h"

namespace korvane::core::hostbook {

// The longest key or certificate line an import takes.
inline constexpr std::size_t kMaxTrustedKeyText = 65536;

namespace import_request {

// One security key of an analysed export, with the field changes the user
// took on it; written as the export's own commit writes it.
struct SecurityKeyRecord {
  RecordId source_vault_id;  // the vault the record came from
  RecordId vault_id;         // the vault it was read against
  json_import::Analysis::SecurityKey key;
  std::vector<vault::doc::FieldChange> changes;
};

// A key or certificate line and the vault key it goes with (`chosen_key`).
struct TrustedKeys {
  key_source::KeySource source;
};

// A previewed ssh_config and the aliases the user left out.
struct ConfigHosts {
  ConfigPreview preview;
  std::set<std::string> skip;
};

// One row of an analysed export the user kept. The kind (0 to 13, as
// `select_row` lists them) says which of the analysis's lists the row is on;
// `id` and, where the kind has one, `name` find it; kind 6 finds it by
// `position`.
struct ImportSelection {
  std::uint8_t kind = 0;
  RecordId id;
  std::string name;
  std::size_t position = 0;
};

// An analysed export and the rows the user kept. Without a selection list the
// choices already marked on the analysis are taken as they stand; with one,
// every choice is first cleared and only the listed rows are marked.
struct ExportPlan {
  json_import::Analysis plan;
  std::optional<std::vector<ImportSelection>> selections;
};

}  // namespace import_request

// Tags 0 to 3, in this order.
using ImportRequest = std::variant<import_request::SecurityKeyRecord, import_request::TrustedKeys,
                                   import_request::ConfigHosts, import_request::ExportPlan>;

struct ImportOutcome {
  std::uint64_t written = 0;  // what the write answered: the records or hosts stored
  // Hosts and exports: the host listing after the write.
  std::optional<std::vector<vault::ops::Row<vault::records::Host>>> hosts;
  // Hosts: the import's own report, for the page's notice.
  std::optional<ConfigImportOutcome> config;
};

// Marks the row the selection names, by kind:
//   0 a host field change (id, field path)       "import_selection"
//   1 a group field change (id, field path)      "json_import"
//   2 a tag field change (id, field path)        "json_import"
//   3 a software key field change (id, path)     "json_import"
//   4 a server key field change (id, path)       "known_hosts"
//   5 a device key field change (id, path)       "json_import"
//   6 a saved password, by its position          "json_import"
//   7 a security key field change (id, path)     "json_import"
//   8 a key's private part, by the key's id      "json_import"
//   9 a snippet taken as a copy (id, name)       "snippet_copy"
//  10 a certificate (id)                         "certificate_id"
//  11 a key check (the vault key's id, and the host's id as text) "deployment_id"
//  12 a tunnel field change (id, field path)     "json_import"
//  13 a security key's handle, by the id it is stored under here (only one
//     the file brings sealed for this vault)     "json_import"
// A selection that names no row is "core.invalid_input" with the field of its
// kind in the detail "field"; the analysis is then left as it was found.
Result<void> select_row(json_import::Analysis& plan, const import_request::ImportSelection& selection);

// Refused at once, with nothing written, as "core.invalid_input": a line
// over kMaxTrustedKeyText bytes; a certificate, or a key the vault holds
// already, without the vault key it goes with; hosts with none chosen; an
// export selection that names no row.
// Write failures come through the vault's error mapping; a failed listing
// read after a successful write is the answer.
asio::awaitable<Result<ImportOutcome>> apply_import(HostBook& book, ImportRequest request, std::int64_t now_ms);

}  // namespace korvane::core::hostbook
