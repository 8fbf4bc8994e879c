#pragma once
// Group rows with their display paths ("Servers / Europe / Berlin"). A
// missing parent, a cycle or an over-long chain never stops the listing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/records/host.h"

namespace korvane::core::hostbook::groups {

inline constexpr std::size_t kMaxAncestors = 16;

// The group's own settings as the group listing summarises them; copied as is.
struct ParamsSummary {
  std::optional<std::string> user;
  std::optional<std::vector<vault::records::AuthMethod>> auth_order;
  std::optional<vault::records::KeySelection> key_ids;
  std::optional<std::uint16_t> port;
  std::optional<vault::records::JumpSpec> jump;
  bool operator==(const ParamsSummary&) const = default;
};

struct GroupEntry {
  RecordId id;
  std::string name;
  std::optional<RecordId> parent_id;
  ParamsSummary summary;
};

struct GroupRow {
  GroupEntry entry;
  std::string path;
  std::vector<RecordId> ancestors;  // the group itself first
  std::uint32_t height = 1;
};

std::vector<GroupRow> list_rows(const std::vector<GroupEntry>& entries);

}  // namespace korvane::core::hostbook::groups
