#pragma once
// The marker "setup-dismissed" in the data folder: present once the user has
// dismissed the first-run setup, so later starts skip it. Device-local, never synced.
#include <filesystem>

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

inline constexpr const char* kSetupMarker = "setup-dismissed";

// Blocking: creates the data folder (0700) and the empty marker; an existing
// marker is left alone and counts as done. "core.local_io" on any other failure.
Result<void> dismiss_setup_file(const std::filesystem::path& data_dir);
// Blocking: whether the setup is to be shown (no marker). `skip` is the earlier
// start step's answer that the setup is not wanted at all; the folder is then
// not looked at. "core.local_io" when the marker cannot be looked up.
Result<bool> show_setup_file(const std::filesystem::path& data_dir, bool skip = false);

// The same on the blocking pool, for bridge calls; without a data folder
// "core.invalid_input".
asio::awaitable<Result<void>> dismiss_setup(std::shared_ptr<CoreState> core);

}  // namespace korvane::desktop::bridge
