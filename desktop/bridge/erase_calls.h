#pragma once
// Erasing everything the client keeps on this computer, in two calls: begin
// hands out a one-time confirmation with what the dialogs must say; only that
// confirmation lets the erase run. The erase stops the core first, then takes
// the vaults' keyring entries, the core's folders and the desktop's sockets.
// It works with the vault locked: nothing here needs the vault's keys.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/record_id.h"

namespace korvane::desktop::bridge {
struct CoreState;
}

namespace korvane::desktop::bridge::erase {

struct EraseSummary {
  std::uint64_t token = 0;
  // The token's end, on the steady clock in milliseconds.
  std::int64_t expiry_ms = 0;
  bool export_offered = false;   // a vault exists here, locked or open
  bool export_possible = false;  // and it is open
  bool sync_note = false;
};

// What the desktop made: its sockets and their folders.
struct RuntimePaths {
  std::vector<std::filesystem::path> sockets;
  std::vector<std::filesystem::path> folders;
};

struct EraseOutcome {
  std::vector<std::filesystem::path> paths_left;  // under the core's folders
  std::vector<std::string> keyring_left;          // labels whose deletion failed
  bool all_removed = false;
  std::vector<std::filesystem::path> desktop_paths_left;
};

// Steady milliseconds, the clock of the token.
std::int64_t now_ms();

// core.cancelled once the core is shutting down.
asio::awaitable<Result<EraseSummary>> begin(std::shared_ptr<CoreState> core);

// core.invalid_input for a missing, reused or wrong token (or no folders),
// core.timeout for one past its time; nothing is removed then.
asio::awaitable<Result<EraseOutcome>> erase_local_data(std::shared_ptr<CoreState> core, std::uint64_t token,
                                                       RuntimePaths desktop);

// The vaults under data/"vault": entries that are the canonical text of a
// record id, sorted, once each. A folder that cannot be read gives none.
std::vector<RecordId> list_vault_ids(const std::filesystem::path& data_dir);

// Sockets unlinked when they are sockets; folders removed when empty, absolute
// and named "korvane" somewhere in their path. The paths that could not go. Blocking.
std::vector<std::filesystem::path> remove_runtime_paths(const RuntimePaths& paths);

}  // namespace korvane::desktop::bridge::erase
