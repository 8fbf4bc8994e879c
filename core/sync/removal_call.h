#pragma once
// The sync page's removal of another device as one call: the removal, then
// (when asked) that device's keys taken off the hosts they are on, then
// (when asked) the replacement of the vault keys it could read planned and
// shown. A failed removal ends the call; a later step's failure is carried
// in its own part and does not stop the next.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "core/hostbook/host_book.h"
#include "core/sync/sync_facade.h"

namespace korvane::core::session {
class SessionRegistry;
}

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
  // The labels of the hosts the rows name (host id text to its name, else the id).
  std::map<std::string, std::string> host_labels;
};

asio::awaitable<Result<RemoveDeviceOutcome>> remove_device_call(SyncFacade& facade,
                                                                std::shared_ptr<hostbook::HostBook> book,
                                                                RemoveDeviceRequest request);

// One key of a replacement as the page lists it. Hosts are labels: the
// host's name, else the reference as stored.
struct PlannedKey {
  std::string key_id, name, fingerprint;
  std::vector<std::string> hosts;              // where the vault shows it deployed
  std::vector<std::string> unconfirmed_hosts;  // where it may be: never confirmed
  std::uint32_t certificate_count = 0;
  bool done = false;
};

// The rows with the keys' names and fingerprints and the hosts' names, read
// in one vault job. A key the vault no longer holds keeps its id as its name.
asio::awaitable<Result<std::vector<PlannedKey>>> planned_keys(hostbook::HostBook& book, ReplacementRows rows);

struct ReplacedHost {
  enum class Outcome : std::uint8_t { replaced, not_verified, failed };
  Outcome outcome = Outcome::replaced;
  std::optional<CodedError> error;  // failed
  std::string host;                 // label, as in PlannedKey
  bool unconfirmed = false;
  bool signed_in = false;
};

struct ReplacedKey {
  std::optional<CodedError> error;  // the old key stays
  std::string key_id, name, new_fingerprint;
  std::vector<ReplacedHost> hosts;
  bool done = false;  // the old key is gone from the vault
};

// Each key the departed device could read and that is not replaced yet: a
// new key in its place on every host it is deployed on, then the old key
// retired and the entry marked finished. One key's failure is its own row;
// the next key still runs. Finished keys are listed as done.
asio::awaitable<Result<std::vector<ReplacedKey>>> replace_device_keys_call(std::shared_ptr<hostbook::HostBook> book,
                                                                           session::SessionRegistry* registry,
                                                                           std::string device_id, std::string label,
                                                                           Cancel cancel);

// The departed devices with a key not replaced yet, by id text, in id order.
asio::awaitable<Result<std::vector<std::string>>> unfinished_replacements(hostbook::HostBook& book);

// The vault's own keys a removed device could have read (its software keys
// with their private part), saturated at the largest 32-bit count.
asio::awaitable<Result<std::uint32_t>> vault_key_count(hostbook::HostBook& book);

}  // namespace korvane::core::sync
