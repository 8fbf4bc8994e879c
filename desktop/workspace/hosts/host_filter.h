#pragma once
// What the host list, the sidebar and the palette agree on: the host entries,
// the name lookup of groups and tags, and the one filter that decides which
// hosts are shown, so every view shows the same hosts and counts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/record_id.h"
#include "core/hostbook/groups.h"
#include "vault/records/host.h"

namespace korvane::desktop::workspace {

using core::hostbook::groups::GroupRow;

// A record this version cannot use: only its id and name are known.
struct UnsupportedEntry {
  RecordId id;
  std::string name;
};
using HostEntry = std::variant<vault::records::Host, UnsupportedEntry>;

const RecordId& entry_id(const HostEntry& e);
const std::string& entry_name(const HostEntry& e);

struct TagRow {
  RecordId id;
  std::string name;
  std::vector<RecordId> also;  // further ids that stand for the same tag (merged tags)
};

enum class GroupFilterMode : std::uint8_t { all = 0, ungrouped = 1, group = 2 };
struct GroupFilter {
  GroupFilterMode mode = GroupFilterMode::all;
  RecordId group;  // for mode group
  bool operator==(const GroupFilter&) const = default;
};

// Keyed per process so a crafted set of ids cannot pile into one bucket.
struct RecordIdHash {
  std::size_t operator()(const RecordId& id) const noexcept;
};

// Group ids to their labels (the display path, so two groups named "Lab" differ)
// and every tag id (own and further) to its tag's name. Borrows the lists.
struct NameLookup {
  std::unordered_map<RecordId, std::string_view, RecordIdHash> groups;
  std::unordered_map<RecordId, std::string_view, RecordIdHash> tags;
};
NameLookup name_lookup(const std::vector<GroupRow>& groups, const std::vector<TagRow>& tags);

using Endpoints = std::map<RecordId, std::string>;

// Unicode-aware: white space trimmed, lower-cased.
std::string normalize_query(std::string_view text);
std::string lower(std::string_view text);

// An empty query matches; else a substring of the lower-cased name, address or endpoint.
bool host_text_matches(const vault::records::Host& host, const std::string* endpoint, std::string_view query);

class HostFilter {
public:
  // `query` is already normalised. The lists must outlive the filter.
  HostFilter(std::string query, GroupFilter filter, bool include_subgroups, const std::vector<GroupRow>& groups,
             const std::vector<TagRow>& tags, const Endpoints& endpoints);
  bool matches(const HostEntry& entry) const;
  bool matches(const vault::records::Host& host) const;
  const std::string& query() const { return query_; }

private:
  bool passes_group(const vault::records::Host& host) const;
  std::string query_;
  GroupFilter filter_;
  std::unordered_set<RecordId, RecordIdHash> descendants_;
  NameLookup names_;
  const Endpoints& endpoints_;
};

}  // namespace korvane::desktop::workspace
