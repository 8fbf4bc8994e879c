#pragma once
// Group deletion in two steps: a preview plan, and a confirmation that
// recomputes the plan and refuses when anything differs. The group's direct
// hosts and child groups move one level up.
#include <optional>
#include <string>
#include <vector>

#include "vault/doc/settings.h"
#include "vault/params/destination.h"
#include "vault/records/host.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::groups {

struct GroupForm {
  std::string name;
  std::optional<std::string> user;
  std::optional<std::vector<records::AuthMethod>> auth_order;
  std::optional<records::KeySelection> key_ids;
  std::optional<std::uint16_t> port;
  std::optional<RecordId> parent_id;
  std::optional<records::SessionAttach> session_attach;
  bool operator==(const GroupForm&) const = default;
};
GroupForm form_of(const records::Group& g);

struct GroupDeletePlan {
  records::Group group;
  std::optional<std::string> parent_name;
  RecordId vault_id;
  std::vector<RecordId> host_ids;
  std::vector<RecordId> child_group_ids;
  std::optional<RecordId> new_parent;
  bool operator==(const GroupDeletePlan&) const = default;
};

struct ChildGroup {
  records::Group group;  // parent_id already replaced
  bool moved = false;
};

// The chain of a group (itself first) is `doc::group_ancestors` of vault/doc/settings.h.
VaultResult<std::vector<ChildGroup>> reparented_children(const doc::VaultDoc& vd, const RecordId& id,
                                                         const std::optional<RecordId>& new_parent);
VaultResult<std::vector<std::pair<RecordId, params::hosts::Destination>>> saved_password_destinations(const doc::VaultDoc& vd,
                                                                                              const RecordId& id);

VaultResult<GroupDeletePlan> delete_preview(const storage::Storage& s, const RecordId& id, const GroupForm& expected);
VaultResult<void> delete_confirmed(storage::Storage& s, const GroupDeletePlan& plan, std::int64_t now);
VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t now);

}  // namespace korvane::vault::ops::groups
