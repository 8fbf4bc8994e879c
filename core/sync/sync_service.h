#pragma once
// The running program's sync facade: made once at boot over the core's vault
// opening, so it sees the host book of each opening and none while the vault
// is locked; its cycles run the document steps against the target.
#include <cstddef>  // before asio

#include <memory>

#include <asio/any_io_executor.hpp>

#include "core/sync/sync_facade.h"

namespace korvane::core::boot { struct CoreContext; }

namespace korvane::core::sync {

// `keyring` may be null (the vault then keeps the WebDAV password).
std::shared_ptr<SyncFacade> start_sync_service(const std::shared_ptr<boot::CoreContext>& core,
                                               std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring,
                                               asio::any_io_executor executor);

}  // namespace korvane::core::sync
