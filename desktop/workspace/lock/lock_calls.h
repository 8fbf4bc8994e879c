#pragma once
// The lock's core side over the bridge: the core lock and the two lock
// settings of this device, read and saved through the host book.
#include "desktop/workspace/lock/vault_lock.h"

namespace korvane::desktop::workspace {

class HostBookBackend;

// The backend must outlive the calls' owner.
VaultLock::Calls core_lock_calls(HostBookBackend& book);

}  // namespace korvane::desktop::workspace
