#pragma once
// The values the groups page shows, compares and hands back to the host book:
// a group's form, the plan of a deletion, and the group as it was loaded.
#include "vault/commits/host_commits.h"
#include "vault/ops/group_delete.h"

namespace korvane::core::hostbook::groups {

using GroupForm = vault::ops::groups::GroupForm;
using GroupDeletePlan = vault::ops::groups::GroupDeletePlan;
using ExpectedGroup = vault::commits::groups::ExpectedGroup;
using vault::ops::groups::form_of;

}  // namespace korvane::core::hostbook::groups
