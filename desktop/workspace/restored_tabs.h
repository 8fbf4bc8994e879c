#pragma once
// Group marks of the saved workspace's entries: a group needs at least two
// entries of one list with its number, so lone marks are dropped on restore.
#include <cstdint>
#include <vector>

#include "common/record_id.h"

namespace korvane::desktop::workspace {

inline constexpr std::uint8_t kNoGroupMark = 2;

struct SavedEntry {
  RecordId id;
  std::int32_t group = 0;
  std::uint8_t mode = kNoGroupMark;
};
struct EntryGroup {
  std::int32_t number = 0;
  std::uint8_t mode = 0;  // of the first member
  std::vector<RecordId> ids;
};

std::vector<EntryGroup> entry_groups(const std::vector<SavedEntry>& list);
void normalize_entry_groups(std::vector<std::vector<SavedEntry>>& lists);

}  // namespace korvane::desktop::workspace
