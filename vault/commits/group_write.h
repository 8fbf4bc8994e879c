#pragma once
// Writing a group: its own fields checked, and a parent that would make the
// group its own ancestor or nest groups deeper than a chain can be read
// refused. A stored cycle is repaired when the group written is the one that
// breaks it.
#include "vault/doc/vault_doc.h"
#include "vault/records/host.h"

namespace korvane::vault::commits {

// Name, notes and sort key, then the group's parameters.
VaultResult<void> validate_named(const records::Group& group);

namespace groups {
VaultResult<void> put_checked(doc::VaultDoc& vd, const records::Group& group);
}  // namespace groups

}  // namespace korvane::vault::commits
