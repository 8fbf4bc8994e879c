/*
 * Records in the data folder that the first-run setup was dismissed, and decides at start whether
 * to show it. Only the marker's presence counts; its content is not read. dismiss_setup runs the
 * file work on the blocking pool and clears `setup_pending` only when that work succeeded.
 */
#include "desktop/bridge/setup_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/async/hop.h"
#include "common/local_files.h"
#include "common/unique_fd.h"

namespace korvane::desktop::bridge {

namespace fs = std::filesystem;

Result<void> dismiss_setup_file(const fs::path& data_dir) {
  std::error_code ec;
  const bool made = fs::create_directories(data_dir, ec);
  if (ec) return fail_core(ErrorCode::local_io);
  // The data folder holds the vault: a folder made here is the user's alone.
  if (made) ::chmod(data_dir.c_str(), 0700);
  const auto marker = data_dir / kSetupMarker;
  UniqueFd fd(::open(marker.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  // O_EXCL fails with EEXIST for whatever already bears the name, even a dangling link; lstat in
  // show_setup_file sees the same names, so both agree on what counts as dismissed.
  if (!fd && errno != EEXIST) return fail_core(ErrorCode::local_io);
  return {};
}

Result<bool> show_setup_file(const fs::path& data_dir, bool skip) {
  if (skip) return false;
  // A vault made earlier means this is no first run.
  if (auto vault = vault_dir::locate(data_dir); vault && vault->has_value()) return false;
  struct stat st{};
  if (::lstat((data_dir / kSetupMarker).c_str(), &st) == 0) return false;
  if (errno == ENOENT) return true;
  return fail_core(ErrorCode::local_io);
}

asio::awaitable<Result<void>> dismiss_setup(std::shared_ptr<CoreState> core) {
  if (!core || !core->runtime || core->config.data_dir.empty()) co_return fail_core(ErrorCode::invalid_input);
  auto job = [dir = core->config.data_dir] { return dismiss_setup_file(dir); };
  auto done = co_await async::run_blocking(*core->runtime, std::move(job));
  if (done) core->setup_pending.store(false, std::memory_order_release);
  co_return done;
}

}  // namespace korvane::desktop::bridge
