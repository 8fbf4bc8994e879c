#include "desktop/bridge/sync_calls.h"

#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

namespace {
Result<std::shared_ptr<core::sync::SyncFacade>> facade_of(const std::shared_ptr<CoreState>& core) {
  if (!core || !core->sync) return fail_core(ErrorCode::unsupported);
  return core->sync;
}
}  // namespace

asio::awaitable<Result<SyncPageData>> sync_page_data(std::shared_ptr<CoreState> core, Cancel) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  SyncPageData out;
  // Each call a named local: gcc 12 ends temporaries in a co_await operand early.
  auto status_call = facade->refresh_status();
  auto status = co_await std::move(status_call);
  if (!status) co_return fail(std::move(status.error()));
  out.status = std::move(*status);
  auto target_call = facade->current_target();
  auto target = co_await std::move(target_call);
  if (!target) co_return fail(std::move(target.error()));
  out.target = std::move(*target);
  auto devices_call = facade->device_summaries();
  auto devices = co_await std::move(devices_call);
  if (!devices) co_return fail(std::move(devices.error()));
  out.devices = std::move(*devices);
  co_return out;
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

asio::awaitable<Result<core::sync::SyncStatusView>> remove_sync_device(std::shared_ptr<CoreState> core, std::string id) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->remove_device(std::move(id));
  co_return co_await std::move(call);
}

asio::awaitable<Result<core::sync::SyncStatusView>> join_sync_with_secret(std::shared_ptr<CoreState> core,
                                                                          SecretString secret, bool recovery,
                                                                          core::sync::JoinChoice choice) {
  CO_TRY(facade, facade_of(core));
  core.reset();
  auto call = facade->join_with_secret(std::move(secret), recovery, std::move(choice));
  co_return co_await std::move(call);
}

}  // namespace korvane::desktop::bridge
