#pragma once
// Group deletion in two steps: a preview plan, and a confirmation that
// recomputes the plan and refuses when anything differs. The group's direct
// hosts and child groups move one level up.
#include <optional>
#include <string>
#include <vector>

#include "vault/ops/params_merge.h"
#include "vault/records/host.h"
#include "vault/storage/storage.h"

namespace korvane::vault::groups {

struct GroupForm {
  std::string name;
  std::optional<std::string> user;
  std::optional<std::vector<AuthMethod>> auth_order;
  std::optional<KeySelection> key_ids;
  std::optional<std::uint16_t> port;
  std::optional<RecordId> parent_id;
  std::optional<SessionAttach> session_attach;
  bool operator==(const GroupForm&) const = default;
};
GroupForm form_of(const Group& g);

struct GroupDeletePlan {
  Group group;
  std::optional<std::string> parent_name;
  RecordId vault_id;
  std::vector<RecordId> host_ids;
  std::vector<RecordId> child_group_ids;
  std::optional<RecordId> new_parent;
  bool operator==(const GroupDeletePlan&) const = default;
};

struct ChildGroup {
  Group group;  // parent_id already replaced
  bool moved = false;
};

// The group itself first, then its parents; stops at a missing or deleted
// group, cuts a cycle, at most 16 entries.
VaultResult<std::vector<Group>> ancestors(const crdt::Doc& d, const RecordId& id);
VaultResult<std::vector<ChildGroup>> reparented_children(const crdt::Doc& d, const RecordId& id,
                                                         const std::optional<RecordId>& new_parent);
VaultResult<std::vector<std::pair<RecordId, hosts::Destination>>> saved_password_destinations(const crdt::Doc& d,
                                                                                              const RecordId& id);

VaultResult<GroupDeletePlan> delete_preview(const Storage& s, const RecordId& id, const GroupForm& expected);
VaultResult<void> delete_confirmed(Storage& s, const GroupDeletePlan& plan, std::int64_t now);
VaultResult<void> remove(Storage& s, const RecordId& id, std::int64_t now);

}  // namespace korvane::vault::groups
