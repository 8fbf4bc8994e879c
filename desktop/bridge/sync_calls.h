#pragma once
// The sync page's calls on the core: each runs against the core's sync
// facade and hands its result back unchanged.
#include <cstddef>  // before asio

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "common/result.h"
#include "common/secret.h"
#include "core/hostbook/security_calls.h"
#include "core/sync/device_key_list.h"
#include "core/sync/removal_call.h"
#include "core/sync/sync_facade.h"

namespace korvane::desktop::bridge {

struct CoreState;

// What one load of the page shows, gathered in one call.
struct SyncPageData {
  core::sync::SyncStatusView status;
  core::sync::SyncTargetView target;
  std::vector<core::sync::DeviceSummary> devices;
  // How the vault is protected; none when it could not be read.
  std::optional<core::sync::ProtectionSummary> protection;
  // The unlock mode, the recovery state and its last confirmation, as the
  // security settings read them; none when they could not be read.
  std::optional<core::hostbook::SecurityOverview> security;
  // The departed devices whose keys are not all replaced yet (empty when the vault could not tell).
  std::vector<std::string> unfinished;
  // The vault's keys a removed device could have read (0 when the vault could not tell).
  std::uint32_t vault_key_count = 0;
  // The devices' keys that hosts lack (empty when the vault could not tell).
  std::vector<core::sync::DeviceKeyEntry> device_keys;
};

asio::awaitable<Result<SyncPageData>> sync_page_data(std::shared_ptr<CoreState> core, Cancel cancel);
asio::awaitable<Result<core::sync::ConnectResult>> connect_sync_target(std::shared_ptr<CoreState> core,
                                                                       core::sync::TargetConfig target,
                                                                       std::optional<SecretString> password);
asio::awaitable<Result<core::sync::SyncStatusView>> sync_now(std::shared_ptr<CoreState> core);
asio::awaitable<Result<core::sync::SyncStatusView>> sync_status(std::shared_ptr<CoreState> core);
asio::awaitable<Result<void>> disconnect_sync_target(std::shared_ptr<CoreState> core);
asio::awaitable<Result<void>> rename_sync_device(std::shared_ptr<CoreState> core, std::string id, std::string name);
asio::awaitable<Result<void>> cancel_sync_join(std::shared_ptr<CoreState> core);
// What the target being joined holds, read anew (a join cut short offers it again).
asio::awaitable<Result<core::sync::ConnectResult>> sync_join_offer(std::shared_ptr<CoreState> core);
// Another device leaves the vault; its key rotation runs at once. Then, as
// asked, its keys come off the hosts and the keys it could read are planned
// for replacement.
struct SyncRemoval {
  core::sync::SyncStatusView status;
  std::optional<Result<std::vector<core::sync::KeyOutcomeRow>>> keys;
  std::optional<Result<std::vector<core::sync::PlannedKey>>> plan;
  std::map<std::string, std::string> host_labels;
};
asio::awaitable<Result<SyncRemoval>> remove_sync_device(std::shared_ptr<CoreState> core,
                                                        core::sync::RemoveDeviceRequest request);
asio::awaitable<Result<std::vector<core::sync::PlannedKey>>> sync_replacement_plan(std::shared_ptr<CoreState> core,
                                                                                   std::string device_id);
asio::awaitable<Result<std::vector<core::sync::ReplacedKey>>> replace_sync_device_keys(std::shared_ptr<CoreState> core,
                                                                                       std::string device_id,
                                                                                       std::string label, Cancel cancel);
// A device's key put on the hosts given by id text, each host that then holds it recorded.
asio::awaitable<Result<std::vector<core::sync::KeyOutcomeRow>>> install_sync_device_key(std::shared_ptr<CoreState> core,
                                                                                       std::string key_id,
                                                                                       std::vector<std::string> hosts);
// Joins the vault the target holds with its password or recovery phrase.
asio::awaitable<Result<core::sync::SyncStatusView>> join_sync_with_secret(std::shared_ptr<CoreState> core,
                                                                          SecretString secret, bool recovery,
                                                                          core::sync::JoinChoice choice);

// The vault password another device set, taken here with the one this device knew.
asio::awaitable<Result<void>> adopt_sync_vault_password(std::shared_ptr<CoreState> core, SecretString current,
                                                        SecretString next);

// A new recovery key, unconfirmed; its words go with the answer.
asio::awaitable<Result<void>> regenerate_sync_recovery_key(std::shared_ptr<CoreState> core);

// The device link: this device's offer (a new one replaces the last), the
// wait for a member's answer (ended by `cancel`), and the join once the user
// saw the same six digits on both devices.
asio::awaitable<Result<core::sync::DeviceLink>> offer_sync_link(std::shared_ptr<CoreState> core);
asio::awaitable<Result<std::uint32_t>> wait_sync_link(std::shared_ptr<CoreState> core, Cancel cancel);
asio::awaitable<Result<core::sync::SyncStatusView>> confirm_sync_link(std::shared_ptr<CoreState> core,
                                                                      core::sync::JoinChoice choice);

}  // namespace korvane::desktop::bridge
