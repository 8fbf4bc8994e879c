#include "core/sync/removal_call.h"

#include "core/hostbook/errors.h"
#include "vault/inventory/key_replacement.h"

namespace korvane::core::sync {

asio::awaitable<Result<ReplacementRows>> plan_device_key_replacement(hostbook::HostBook& book, std::string device_id) {
  auto device = RecordId::parse(device_id);
  if (!device) co_return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  auto filing = book.with_vault([device = *device](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::inventory::start_for_device(s, device);
    if (!r) return std::unexpected(hostbook::to_coded(r.error()));
    return {};
  });
  if (auto filed = co_await std::move(filing); !filed) co_return std::unexpected(std::move(filed.error()));
  co_return co_await book.sync_task_1352(std::move(device_id));
}

asio::awaitable<Result<RemoveDeviceOutcome>> remove_device_call(SyncFacade& facade,
                                                                std::shared_ptr<hostbook::HostBook> book,
                                                                RemoveDeviceRequest request) {
  auto removed = co_await facade.remove_device(request.device_id);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  RemoveDeviceOutcome out{std::move(*removed), std::nullopt, std::nullopt};
  if (request.remove_keys) out.keys = co_await facade.remove_device_keys(request.device_id);
  if (request.follow_up) {
    if (book) out.follow_up = co_await plan_device_key_replacement(*book, request.device_id);
    else out.follow_up = std::unexpected(CodedError::core(ErrorCode::vault_locked));
  }
  co_return out;
}

}  // namespace korvane::core::sync
