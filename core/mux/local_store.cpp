/*
 * Moves the device-local state between ManagerState and the file through the two callbacks. The
 * state's lock is not held across an await, since each call on the state takes and releases it by
 * itself.
 */
#include "core/mux/local_store.h"

#include <fmt/format.h>

#include "common/log.h"

namespace korvane::core::multiplexer {

asio::awaitable<Result<void>> ensure_local_loaded(ManagerState& state, const LocalStateFile& file, std::int64_t now_ms) {
  if (state.local_loaded()) co_return Result<void>{};
  if (!file.load) co_return fail(CodedError::internal());
  auto loading = file.load();
  CO_TRY(bytes, co_await std::move(loading));
  // With no file the text stays empty and is still loaded, so the state counts as loaded
  // afterwards.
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
  // A snapshot: a change made during the write is not in it and needs another save.
  const std::string text = state.local_text();
  auto saving = file.save(LocalStateFile::Bytes(text.begin(), text.end()));
  auto saved = co_await std::move(saving);
  if (!saved) {
    log::logger("korvane_mux::manager")->warn("device-local multiplexer state not saved: {}", saved.error().key);
    co_return std::unexpected(std::move(saved.error()));
  }
  co_return Result<void>{};
}

}  // namespace korvane::core::multiplexer
