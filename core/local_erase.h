#pragma once
// Erasing what the client keeps on this computer: its sockets and its folders.
// Only the client's own objects go: a socket at a socket path, a real folder
// (never a link) whose absolute path has a component containing "korvane".
// The walk works on open folder descriptors (openat with O_NOFOLLOW, fstatat
// without following, unlinkat), so a link swapped in anywhere below a folder
// is removed as a link and never followed out of the tree.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"

namespace korvane::local_erase {

struct ErasePlan {
  std::vector<std::filesystem::path> files;    // sockets
  std::vector<std::filesystem::path> folders;  // sorted by path
};

// Appends a socket and, when it has one, its parent folder.
void add_socket(ErasePlan& plan, const std::filesystem::path& socket);
// The folders of the start configuration (empty ones left out), sorted.
void add_folders(ErasePlan& plan, const std::vector<std::filesystem::path>& folders);

// The vaults whose files lie in the data folder, the copies a join set aside
// ("<id>.bak") among them: their keyring entries go with an erase too.
std::vector<RecordId> vault_record_ids(const std::filesystem::path& data_dir);

// Whether some component of the path, in ASCII lower case, contains "korvane".
bool names_korvane(const std::filesystem::path& path);

// Carries the plan out; every item is tried. The paths left behind, files
// first, in the order met. Blocking.
std::vector<std::filesystem::path> execute(const ErasePlan& plan);

// The confirmation of an erase: a one-time token handed out with the erase
// summary, good for 600000 ms. Redeeming it uses it up; a second use, an
// unknown token or one past its time answers false ("erase.expired").
class EraseTokens {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLifetime{600000};
  std::uint64_t issue(Clock::time_point now);
  bool redeem(std::uint64_t token, Clock::time_point now);

private:
  std::optional<std::pair<std::uint64_t, Clock::time_point>> live_;  // one erase is asked for at a time
};

}  // namespace korvane::local_erase
