#pragma once
// The plan an import shows before it writes anything: per record kind, the
// rows the user may choose. The host book marks the chosen rows here, then
// the import applies only those.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vault/doc/field_change.h"

namespace korvane::vault::import {

struct PlanRow {
  RecordId id;
  std::string text;
  bool chosen = false;
  bool operator==(const PlanRow&) const = default;
};

// A row that may carry a value; only those that do can be chosen.
struct ValueRow {
  std::optional<std::string> value;
  bool chosen = false;
  bool operator==(const ValueRow&) const = default;
};

// The selection kinds, numbered as the host book sends them.
enum class SelectionKind : std::uint8_t {
  record = 0,         // records of the import selection
  host_field = 1,     // field changes of hosts
  group_field = 2,    // field changes of groups
  tag_field = 3,      // field changes of tags
  known_host = 4,     // field changes of known hosts
  tunnel_field = 5,   // field changes of tunnels
  setting = 6,        // portable settings, by position
  key = 7,            // keys, by id
  startup = 8,        // host start-up snippets, by host id, when they carry one
  snippet = 9,        // snippets to copy, by id
  certificate = 10,   // certificates, by id
  deployment = 11,    // key deployments, by key and host
};

struct Selection {
  SelectionKind kind = SelectionKind::record;
  RecordId id;
  std::string text;                 // the row's text, byte for byte
  std::optional<RecordId> second;   // deployment: the host
  std::size_t index = 0;            // setting: the row's position
};

struct ImportPlan {
  RecordId id;
  std::vector<PlanRow> records;
  std::vector<doc::FieldChange> host_fields, group_fields, tag_fields, known_host_fields, tunnel_fields;
  std::vector<PlanRow> settings;
  std::map<RecordId, PlanRow> keys;
  std::map<RecordId, ValueRow> startup_snippets;
  std::map<RecordId, PlanRow> snippets;
  std::map<RecordId, PlanRow> certificates;
  std::map<std::pair<RecordId, RecordId>, PlanRow> deployments;

  // Marks the first matching row chosen. No match: "invalid <kind's text>",
  // except for settings and start-up snippets, which answer false and leave
  // the failure to the caller.
  VaultResult<bool> mark_selected(const Selection& item);

  struct KeyRowRequest {
    RecordId plan_id;
    RecordId key_id;
  };
  // Drops a key's row from this plan; another plan or no such row is stale.
  VaultResult<void> remove_key_row(const KeyRowRequest& request);
};

}  // namespace korvane::vault::import
