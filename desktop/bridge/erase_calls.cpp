#include "desktop/bridge/erase_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/async/hop.h"
#include "core/boot/host_book_open.h"
#include "core/boot/vault_key_copies.h"
#include "core/local_erase.h"
#include "core/sync/sync_facade.h"
#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_state.h"
#include "platform-desktop/keyring/platform_keyring.h"

namespace korvane::desktop::bridge::erase {
namespace fs = std::filesystem;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

local_erase::EraseTokens::Clock::time_point at(std::int64_t ms) {
  return local_erase::EraseTokens::Clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

std::vector<RecordId> list_vault_ids(const fs::path& data_dir) {
  std::vector<RecordId> ids;
  std::error_code ec;
  fs::directory_iterator it(data_dir / "vault", ec);
  if (ec) return ids;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    // Only the canonical form: a name that parses but reads back otherwise is not a vault's.
    if (auto id = RecordId::parse(name); id && id->to_string() == name) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<fs::path> remove_runtime_paths(const RuntimePaths& paths) {
  std::vector<fs::path> left;
  for (const auto& s : paths.sockets) {
    struct stat st {};
    if (::lstat(s.c_str(), &st) != 0) {
      if (errno != ENOENT) left.push_back(s);
      continue;
    }
    // Whatever else took the socket's place is not ours.
    if (S_ISSOCK(st.st_mode) && ::unlink(s.c_str()) != 0 && errno != ENOENT) left.push_back(s);
  }
  auto folders = paths.folders;
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders) {
    const bool named = std::any_of(f.begin(), f.end(), [](const fs::path& part) {
      std::string s = part.string();
      for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      return s == "korvane";
    });
    struct stat st {};
    if (!f.is_absolute() || !named || ::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Only an empty folder goes: what still holds files is someone's.
    if (::rmdir(f.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) left.push_back(f);
  }
  return left;
}

asio::awaitable<Result<EraseSummary>> begin(std::shared_ptr<CoreState> core) {
  if (!core || !core->runtime) co_return fail_core(ErrorCode::invalid_input);
  if (core->shut_down.load()) co_return fail_core(ErrorCode::cancelled);
  core::boot::VaultState state = core::boot::VaultState::unknown;
  if (core->core_context && core->core_context->boot) state = core::boot::vault_status(*core->core_context->boot).state;
  // Closures built as locals: gcc 12 ends temporaries inside a co_await operand too early.
  auto list = [dir = core->config.data_dir] { return list_vault_ids(dir); };
  auto ids = co_await async::run_blocking(*core->runtime, std::move(list));
  const bool exists = !ids.empty() || state != core::boot::VaultState::unknown;
  EraseSummary s;
  s.export_offered = exists;
  s.export_possible = state == core::boot::VaultState::open;
  // The note is for a vault that syncs: an open one tells by its target; a
  // locked one cannot, and an answer the facade cannot give counts as synchronised.
  s.sync_note = exists;
  if (state == core::boot::VaultState::open && core->sync) {
    auto asking = core->sync->current_target();
    auto target = co_await std::move(asking);
    if (target && target->kind == core::sync::SyncTargetView::Kind::none) s.sync_note = false;
  }
  const std::int64_t now = now_ms();
  {
    std::lock_guard l(core->erase_token_mutex);
    s.token = core->erase_tokens.issue(at(now));
  }
  s.expiry_ms = now + local_erase::EraseTokens::kLifetime.count();
  co_return s;
}

asio::awaitable<Result<EraseOutcome>> erase_local_data(std::shared_ptr<CoreState> core, std::uint64_t token,
                                                       RuntimePaths desktop) {
  if (!core || !core->runtime || core->config.data_dir.empty()) co_return fail_core(ErrorCode::invalid_input);
  {
    std::lock_guard l(core->erase_token_mutex);
    if (!core->erase_tokens.redeem(token, at(now_ms()))) co_return fail_core(ErrorCode::invalid_input);
  }
  const entry::StartConfig config = core->config;
  // Sessions closed, sync stopped, the workspace written; a failure does not stop the erase.
  auto down = co_await shutdown(core);
  if (!down) warn_code(ErrorCode::local_io);

  EraseOutcome out;
  // The copies a join set aside hold the same kind of entries as the vault itself.
  auto list = [dir = config.data_dir] { return local_erase::vault_record_ids(dir); };
  auto ids = co_await async::run_blocking(*core->runtime, std::move(list));
  if (auto ring = core->platform.keyring) {
    for (const auto& id : ids) {
      const std::vector<std::string> labels = {::korvane::keyring::vault_key_entry(id.to_string()),
                                               ::korvane::keyring::webdav_entry(id.to_string())};
      // Another home's copy of this vault may open by the same entries.
      auto last = co_await core::boot::release_vault_key_copy(*ring, id.to_string());
      if (!last) {
        out.keyring_left.insert(out.keyring_left.end(), labels.begin(), labels.end());
        continue;
      }
      if (!*last) continue;
      for (const auto& label : labels) {
        std::string name = label;
        auto removed = co_await ring->remove(std::move(name));
        if (!removed) out.keyring_left.push_back(label);
      }
    }
  }
  local_erase::ErasePlan plan;
  std::vector<fs::path> roots = {config.data_dir, config.cache_dir, fs::path(config.config_dir)};
  if (!config.runtime_dir.empty()) roots.push_back(config.runtime_dir);
  local_erase::add_folders(plan, roots);
  auto walk = [plan = std::move(plan)] { return local_erase::execute(plan); };
  out.paths_left = co_await async::run_blocking(*core->runtime, std::move(walk));
  out.all_removed = out.paths_left.empty() && out.keyring_left.empty();
  auto sockets = [desktop = std::move(desktop)] { return remove_runtime_paths(desktop); };
  out.desktop_paths_left = co_await async::run_blocking(*core->runtime, std::move(sockets));
  co_return out;
}

}  // namespace korvane::desktop::bridge::erase
