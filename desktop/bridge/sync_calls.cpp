/*
 * Serves the sync page's calls on the core side. Most of them get the sync facade through
 * facade_of, let go of the core and await a single facade method, passing its result on. The page
 * load, device removal and key replacement also open the host book and run core::sync functions on
 * it. Calls are first stored in a named local and then awaited, for the compiler reason given in
 * sync_page_data.
 */
#include "desktop/bridge/sync_calls.h"

#include "core/session/service.h"
#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_state.h"
#include "desktop/bridge/host_book_source.h"

namespace korvane::desktop::bridge {

namespace {
// Hands out a shared reference, so a caller can drop its core and still hold a live facade for the
// length of its call. A missing core and a core without sync give the same "unsupported".
Result<std::shared_ptr<core::sync::SyncFacade>> facade_of(const std::shared_ptr<CoreState>& core) {
  if (!core || !core->sync) return fail_core(ErrorCode::unsupported);
  return core->sync;
}
}  // namespace

// Loads the page in two tiers. Status, target, devices and protection are required, and the first
// of them to fail ends the load with its error. What comes from the host book is optional: a book
// that cannot be opened, or a read that fails, leaves the fields concerned at their defaults.
asio::awaitable<Result<SyncPageData>> sync_page_data(std::shared_ptr<CoreState> core, Cancel) {
  CO_TRY(facade, facade_of(core));
  // The core is copied here, not moved, because the locked-vault branch below still needs it.
  auto opening = core_host_book(core);
  auto book = co_await std::move(opening);
  SyncPageData out;
  // Each call a named local: gcc 12 ends temporaries in a co_await operand early.
  auto status_call = facade->refresh_status();
  auto status = co_await std::move(status_call);
  // Only a locked vault gets the added detail; any other status error leaves through CO_VALUE
  // below unchanged.
  if (!status && status.error().code == ErrorCode::vault_locked) {
    // The page's introduction says whether the click opens a vault or makes one.
    auto told = with_vault_detail(std::move(core), std::move(status.error()));
    co_return fail(co_await std::move(told));
  }
  out.status = CO_VALUE(status);
  auto target_call = facade->current_target();
  auto target = co_await std::move(target_call);
  out.target = CO_VALUE(target);
  auto devices_call = facade->device_summaries();
  auto devices = co_await std::move(devices_call);
  out.devices = CO_VALUE(devices);
  auto protection_call = facade->protection_summary();
  auto protection = co_await std::move(protection_call);
  // Unlike the reads below, the protection summary is no extra: without it the load fails.
  out.protection = CO_VALUE(protection);
  // Two tests: the outer one for opening the book, the inner one for a null book inside a
  // successful result.
  if (book && *book) {
    auto reading = core::hostbook::security_overview(**book);
    // Each of these reads stands alone: if this one fails, the unfinished replacements, key count
    // and missing device keys are still read.
    if (auto security = co_await std::move(reading)) out.security = *security;
    auto listing = core::sync::unfinished_replacements(**book);
    if (auto unfinished = co_await std::move(listing)) out.unfinished = std::move(*unfinished);
    auto counting = core::sync::vault_key_count(**book);
    if (auto count = co_await std::move(counting)) out.vault_key_count = *count;
    auto missing = core::sync::missing_device_keys(**book);
    if (auto keys = co_await std::move(missing)) out.device_keys = std::move(*keys);
  }
  co_return out;
}

asio::awaitable<Result<std::vector<core::sync::KeyOutcomeRow>>> install_sync_device_key(std::shared_ptr<CoreState> core,
                                                                                       std::string key_id,
                                                                                       std::vector<std::string> hosts) {
  CO_TRY(facade, facade_of(core));
  // From here the frame holds only the facade, so a long call does not keep the whole core alive
  // through this coroutine. The other facade calls below do the same.
  core.reset();
  auto call = facade->apply_device_keys(std::move(key_id), std::move(hosts));
  co_return co_await std::move(call);
}

asio::awaitable<Result<core::sync::ConnectResult>> connect_sync_target(std::shared_ptr<CoreState> core,
                                                                       core::sync::TargetConfig target,
                                                                       std::optional<SecretString> password) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->connect_target(std::move(target), std::move(password));
  co_return co_await std::move(call);
}

asio::awaitable<Result<core::sync::SyncStatusView>> sync_now(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->sync_now();
  co_return co_await std::move(call);
}

// Makes the same refresh as the first read of sync_page_data, but a locked vault comes back as the
// bare error, without the vault detail added there.
asio::awaitable<Result<core::sync::SyncStatusView>> sync_status(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->refresh_status();
  co_return co_await std::move(call);
}

asio::awaitable<Result<void>> disconnect_sync_target(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->disconnect_target();
  co_return co_await std::move(call);
}

asio::awaitable<Result<void>> rename_sync_device(std::shared_ptr<CoreState> core, std::string id, std::string name) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->rename_device(std::move(id), std::move(name));
  co_return co_await std::move(call);
}

asio::awaitable<Result<void>> cancel_sync_join(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->cancel_join();
  co_return co_await std::move(call);
}

// Answers with a ConnectResult like connect_sync_target, though it takes neither a target nor a
// password: the facade has to know the join already.
asio::awaitable<Result<core::sync::ConnectResult>> sync_join_offer(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->join_offer();
  co_return co_await std::move(call);
}

// Removes a device and, where the removal calls for it, describes the keys to replace next. The
// removal's own failure fails the call; trouble with the follow-up plan is reported inside the
// result.
asio::awaitable<Result<SyncRemoval>> remove_sync_device(std::shared_ptr<CoreState> core,
                                                        core::sync::RemoveDeviceRequest request) {
  CO_TRY(facade, facade_of(core));
  auto opening = core_host_book(std::move(core));
  auto book = co_await std::move(opening);
  // A book that could not be opened is passed as null, so the removal is still attempted without
  // it.
  auto call = core::sync::remove_device_call(*facade, book ? *book : nullptr, std::move(request));
  CO_TRY(removed, co_await std::move(call));
  SyncRemoval out{std::move(removed.removal), std::move(removed.keys), std::nullopt, std::move(removed.host_labels)};
  // Three outcomes: no follow-up leaves `plan` empty, a failed one puts its error in `plan`, and a
  // successful one puts the described keys there, or the error from describing them. In all three
  // the caller still learns that the device was removed.
  if (removed.follow_up) {
    if (!*removed.follow_up) {
      out.plan = fail(std::move(removed.follow_up->error()));
    } else {
      auto describing = core::sync::planned_keys(**book, std::move(**removed.follow_up));
      out.plan = co_await std::move(describing);
    }
  }
  co_return out;
}

asio::awaitable<Result<std::vector<core::sync::PlannedKey>>> sync_replacement_plan(std::shared_ptr<CoreState> core,
                                                                                   std::string device_id) {
  // Unlike in remove_sync_device, the book is required here: without it there is nothing to plan
  // from, and the error ends the call.
  auto opening = core_host_book(std::move(core));
  CO_TRY(book, co_await std::move(opening));
  auto planning = core::sync::plan_device_key_replacement(*book, std::move(device_id));
  auto rows = co_await std::move(planning);
  // Planning yields bare rows; this second pass over the same book turns them into the PlannedKey
  // entries, the type the follow-up plan of a removal uses as well.
  auto describing = core::sync::planned_keys(*book, CO_VALUE(rows));
  co_return co_await std::move(describing);
}

asio::awaitable<Result<std::vector<core::sync::ReplacedKey>>> replace_sync_device_keys(std::shared_ptr<CoreState> core,
                                                                                       std::string device_id,
                                                                                       std::string label, Cancel cancel) {
  // The hosts with a live session are reached over it; the others are dialled.
  std::shared_ptr<core::session::SessionRegistry> registry;
  // Taken before `core` is moved away below. Without a core or its sessions it stays null, and the
  // null is handed on to the replacement. Only a raw pointer is passed there, so this local is
  // what owns the registry meanwhile.
  if (core && core->sessions) registry = core->sessions->registry();
  auto opening = core_host_book(std::move(core));
  CO_TRY(book, co_await std::move(opening));
  auto replacing = core::sync::replace_device_keys_call(std::move(book), registry.get(), std::move(device_id),
                                                        std::move(label), std::move(cancel));
  // `registry` stays alive until the last host is done with it.
  auto out = co_await std::move(replacing);
  co_return out;
}

// One call for both kinds of secret: `recovery` travels with the secret to tell the facade which
// kind it was given.
asio::awaitable<Result<core::sync::SyncStatusView>> join_sync_with_secret(std::shared_ptr<CoreState> core,
                                                                          SecretString secret, bool recovery,
                                                                          core::sync::JoinChoice choice) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->join_with_secret(std::move(secret), recovery, std::move(choice));
  co_return co_await std::move(call);
}

asio::awaitable<Result<void>> adopt_sync_vault_password(std::shared_ptr<CoreState> core, SecretString current,
                                                        SecretString next) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->adopt_new_vault_password(std::move(current), std::move(next));
  co_return co_await std::move(call);
}

asio::awaitable<Result<void>> regenerate_sync_recovery_key(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->regenerate_recovery_key();
  // Only success or failure is taken from the call; whatever value it yields is dropped, so no key
  // words pass through this result.
  CO_CHECK(co_await std::move(call));
  // The security settings show the words of the key now in the vault.
  co_return Result<void>();
}

asio::awaitable<Result<core::sync::DeviceLink>> offer_sync_link(std::shared_ptr<CoreState> core) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->start_enrollment_op();
  co_return co_await std::move(call);
}

// Nothing from offer_sync_link is passed in: offering, waiting and confirming meet only in the
// facade, so they have to reach the same one. `cancel` is handed on, so the facade can be told to
// give up the wait.
asio::awaitable<Result<std::uint32_t>> wait_sync_link(std::shared_ptr<CoreState> core, Cancel cancel) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->check_device_link(std::move(cancel));
  co_return co_await std::move(call);
}

// The last step of a link: `choice` goes to the facade, which completes the enrollment and answers
// with the sync status that results.
asio::awaitable<Result<core::sync::SyncStatusView>> confirm_sync_link(std::shared_ptr<CoreState> core,
                                                                      core::sync::JoinChoice choice) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->complete_enrollment(std::move(choice));
  co_return co_await std::move(call);
}

}  // namespace korvane::desktop::bridge
