#include "core/mux/local_store.h"

#include <fmt/format.h>

#include "common/log.h"

namespace korvane::core::multiplexer {

asio::awaitable<Result<void>> ensure_local_loaded(ManagerState& state, const LocalStateFile& file, std::int64_t now_ms) {
  if (state.local_loaded()) co_return Result<void>{};
  if (!file.load) co_return fail(CodedError::internal());
  auto loading = file.load();
  CO_TRY(bytes, co_await std::move(loading));
  std::string text;
  if (bytes) text.assign(bytes->begin(), bytes->end());
  // Another need may have loaded it meanwhile: the first load stays.
  state.load_local(text, now_ms);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> save_local_state(ManagerState& state, const LocalStateFile& file) {
  if (!file.save) co_return fail(CodedError::internal());
  // Nothing loaded, nothing changed: the file stays as it is.
  if (!state.local_loaded()) co_return Result<void>{};
  const std::string text = state.local_text();
  auto saving = file.save(LocalStateFile::Bytes(text.begin(), text.end()));
  auto saved = co_await std::move(saving);
  if (!saved) {
    log::logger("korvane_mux::manager")->warn("device-local multiplexer state not saved: {}", saved.error().key);
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<bool>> remember_own_client(ManagerState& state, const LocalStateFile& file,
                                                  std::string host_id, mux::OwnClient client, std::int64_t now_ms) {
  auto loading = ensure_local_loaded(state, file, now_ms);
  CO_CHECK(co_await std::move(loading));
  if (!state.record_own_client(host_id, client, now_ms)) co_return false;
  auto saving = save_local_state(state, file);
  CO_CHECK(co_await std::move(saving));
  co_return true;
}

}  // namespace korvane::core::multiplexer
