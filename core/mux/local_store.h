#pragma once
// Loading and saving the device-local multiplexer state ("mux.json") for the
// manager. The file itself belongs to the host book; the manager reaches it
// through the two operations of LocalStateFile (bound to the host book's
// multiplexer file of kind `state` by whoever owns both).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/mux/manager_state.h"
#include "mux/records.h"

namespace korvane::core::multiplexer {

struct LocalStateFile {
  using Bytes = std::vector<std::uint8_t>;
  // The file's bytes, none when there is no file.
  std::function<asio::awaitable<Result<std::optional<Bytes>>>()> load;
  // Stores the bytes whole (the host book writes device-local files atomically).
  std::function<asio::awaitable<Result<void>>(Bytes)> save;
};

// Loads the state once, on first need: no file gives the empty state, a text
// LocalState::from_json (an unusable one the empty state too), pruned with
// `now_ms`. A read failure is returned and leaves the state unloaded, so the
// next need tries again. Later calls reuse the loaded state.
asio::awaitable<Result<void>> ensure_local_loaded(ManagerState& state, const LocalStateFile& file, std::int64_t now_ms);

// The whole state as text under the manager's lock, written afterwards. A
// failure is logged as a warning (target korvane_mux::manager) and returned;
// the state in memory stays as it is and the next save writes it again.
// Before the state is loaded nothing is written.
asio::awaitable<Result<void>> save_local_state(ManagerState& state, const LocalStateFile& file);

}  // namespace korvane::core::multiplexer
