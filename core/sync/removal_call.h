#pragma once
// The sync page's removal of another device as one call: the removal, then
// (when asked) that device's keys taken off the hosts they are on, then
// (when asked) the replacement of the vault keys it could read planned and
// shown. A failed removal ends the call; a later step's failure is carried
// in its own part and does not stop the next.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hostbook/host_book.h"
#include "core/sync/sync_facade.h"

namespace korvane::core::sync {

using ReplacementRows = std::vector<hostbook::HostBook::ReplacementOverviewRow>;

// The keys the departed device could read filed for replacement (once; a
// second call changes nothing), then the overview of their replacement.
asio::awaitable<Result<ReplacementRows>> plan_device_key_replacement(hostbook::HostBook& book, std::string device_id);

struct RemoveDeviceRequest {
  std::string device_id;
  bool remove_keys = false;
  bool follow_up = false;
};

struct RemoveDeviceOutcome {
  SyncStatusView removal;
  std::optional<Result<std::vector<KeyOutcomeRow>>> keys;  // only when asked
  std::optional<Result<ReplacementRows>> follow_up;        // only when asked
};

asio::awaitable<Result<RemoveDeviceOutcome>> remove_device_call(SyncFacade& facade,
                                                                std::shared_ptr<hostbook::HostBook> book,
                                                                RemoveDeviceRequest request);

}  // namespace korvane::core::sync
