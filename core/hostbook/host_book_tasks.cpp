// The host book's device-local file, snippet and sign-in tasks.
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/timeout.h"
#include "common/crypto/error.h"
#include "common/text.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/saved_password.h"
#include "vault/doc/deployments.h"
#include "vault/inventory/deployments.h"
#include "vault/doc/records_access.h"
#include "vault/ops/settings_ops.h"
#include "vault/secrets/passwords.h"
#include "vault/sealed_files/fs.h"
#include "vault/storage/local_files.h"

namespace korvane::core::hostbook {
namespace {

using vault::VaultError;
using K = VaultError::Kind;

// The write of one workspace snapshot: the first write of the process sets
// an unreadable old file aside first.
// The file goes beside the vault in the cell when it runs (a join may have
// put another one there since the snapshot was taken).
asio::awaitable<Result<void>> write_workspace_file(std::shared_ptr<HostBook::Cell> cell,
                                                   WorkspaceSaver::Snapshot snapshot, bool first_write) {
  // This op takes the slot that holds the storage instead of the storage itself, so s->dir() is
  // asked for only when the op runs.
  auto op = [snapshot = std::move(snapshot),
             first_write](std::unique_ptr<vault::storage::Storage>& s) -> vault::VaultResult<void> {
    // The loaded workspace is dropped, as load is called here for what it does to an unreadable
    // file. If it fails, TRY ends the op before the write, so the old file is not overwritten.
    if (first_write) TRY(vault::storage::workspace_store::load(*s, s->dir()));
    return vault::storage::local_files::write(*s, s->dir(), "workspace.json", crypto::as_bytes(*snapshot));
  };
  co_return co_await hostbook::with_vault(std::move(cell), std::move(op));
}

// Runs one flush and sends its outcome to whoever holds the receiver. It is spawned detached, so
// it owns the saver through its own shared pointer, but holds the book weakly: a waiting flush
// does not keep the core alive.
asio::awaitable<void> flush_workspace(std::shared_ptr<WorkspaceSaver> saver, std::weak_ptr<HostBook::Core> book,
                                      async::OneShotSender<Result<void>> done) {
  // Asked for a writer, this gives none once the core is gone. A writer that is given holds the
  // core strongly, so the cell stays valid for as long as that writer exists.
  WorkspaceSaver::Upgrade upgrade = [book]() -> std::optional<WorkspaceSaver::Writer> {
    auto core = book.lock();
    if (!core) return std::nullopt;
    return WorkspaceSaver::Writer([core](WorkspaceSaver::Snapshot snapshot, bool first) {
      return write_workspace_file(core->cell, std::move(snapshot), first);
    });
  };
  // Starts as a failure, so that a throw out of flush still leaves something to send.
  Result<void> result = std::unexpected(CodedError::internal());
  try {
    result = co_await saver->flush(std::move(upgrade));
  } catch (...) {
    // Only a fault of the runtime itself gets here.
  }
  // Both the normal and the caught path reach this send, so a receiver is not left waiting after a
  // throw.
  done.send(std::move(result));
}

}  // namespace

std::int64_t epoch_millis(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The name comes from file_name(file), as in save_mux_file, so both reach the same file in the
// vault's directory.
asio::awaitable<Result<std::optional<vault::Bytes>>> HostBook::load_mux_file(MuxFile file) {
  auto op = [file](vault::storage::Storage& s) { return vault::storage::local_files::read(s, s.dir(), file_name(file)); };
  co_return co_await with_vault(std::move(op));
}

// The bytes are taken by value and moved into the op, so the caller need not keep them while the
// write waits its turn.
asio::awaitable<Result<void>> HostBook::save_mux_file(MuxFile file, vault::Bytes bytes) {
  auto op = [file, bytes = std::move(bytes)](vault::storage::Storage& s) {
    return vault::storage::local_files::write(s, s.dir(), file_name(file), bytes);
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::optional<vault::storage::local_files::LocalBytes>>> HostBook::load_mux_file_any(MuxFile file) {
  auto op = [file](vault::storage::Storage& s) {
    return vault::storage::local_files::read_sealed_or_plain(s, s.dir(), file_name(file));
  };
  co_return co_await with_vault(std::move(op));
}

// Renames the file within its directory by adding the suffix to its full name: with ".old",
// "a.json" becomes "a.json.old". A file that does not exist makes the rename fail, which comes
// back as storage_failed.
asio::awaitable<Result<void>> HostBook::set_mux_file_aside(MuxFile file, std::string suffix) {
  auto op = [file, suffix = std::move(suffix)](vault::storage::Storage& s) {
    return vault::storage::local_files::hold<void>(s, [&]() -> vault::VaultResult<void> {
      auto path = TRY(vault::storage::local_files::path_for(s.dir(), file_name(file)));
      auto aside = path;
      // += adds the text with no separator, where /= would make the suffix a path component of its
      // own.
      aside += suffix;
      std::error_code ec;
      std::filesystem::rename(path, aside, ec);
      if (ec) return std::unexpected(vault::VaultError::of(vault::VaultError::Kind::storage_failed));
      // A rename changes the directory, so the directory is what must be synced for the new name
      // to last through a crash. An error here is returned although the rename has already
      // happened.
      return vault::sealed_files::fsync_path(path.parent_path());
    });
  };
  co_return co_await with_vault(std::move(op));
}

// Does not wait for the write: the caller gets a receiver for its result. An error returned
// directly means that nothing was handed to the saver.
Result<async::OneShotReceiver<Result<void>>> HostBook::save_workspace(const vault::workspace::Workspace& workspace) {
  auto text = vault::workspace::to_json(workspace);
  if (!text) return fail(to_coded(text.error()));
  // Asked for before put, so that without a runtime no snapshot is left pending with no flush
  // started for it.
  auto* rt = TRY(async::core_runtime());
  saver_->put(std::move(*text));
  auto [done, handle] = async::make_oneshot<Result<void>>();
  asio::co_spawn(rt->executor(), flush_workspace(saver_, core_, std::move(done)), asio::detached);
  return std::move(handle);
}

// Success here can also mean that the limit ran out, so it does not prove that the workspace
// reached the disk.
asio::awaitable<Result<void>> HostBook::flush_pending_workspace(std::chrono::milliseconds limit) {
  // Its own flush: it takes its turn after any flush still running and ends
  // at once when nothing is pending. The flush outlives a wait that ran out.
  auto [done, handle] = async::make_oneshot<Result<void>>();
  asio::co_spawn(co_await asio::this_coro::executor, flush_workspace(saver_, core_, std::move(done)), asio::detached);
  auto heard = co_await async::with_timeout(handle.wait(), limit);
  if (!heard) co_return Result<void>{};  // out of time: the quit goes on without it
  // Two layers remain: *heard is empty when the receiver got no result, and **heard is the flush's
  // own result, passed on as it is.
  if (!*heard) co_return fail(CodedError::internal());
  co_return std::move(**heard);
}

asio::awaitable<Result<vault::workspace::Workspace>> HostBook::load_workspace() {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<vault::workspace::Workspace> {
    auto windows = TRY(vault::storage::workspace_store::load(s, s.dir()));
    return vault::workspace::Workspace{std::move(windows)};
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::optional<std::vector<snippets::FillField>>>> HostBook::prepare_snippet_fill(
    RecordId snippet_id) {
  auto op = [snippet_id](vault::storage::Storage& s) { return snippets::prepare_fill(s, s.dir(), snippet_id); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<snippets::RunAnswer>> HostBook::prepare_snippet_run(snippets::RunRequest request) {
  // The op is mutable because it moves its captured request out. A second call would find the
  // request moved from, so it is good for one call only.
  auto op = [request = std::move(request)](vault::storage::Storage& s) mutable {
    return snippets::prepare_run(s, std::move(request));
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::optional<snippets::StartupAnswer>>> HostBook::prepare_startup_run(
    snippets::RunRequest request) {
  auto op = [request = std::move(request)](vault::storage::Storage& s) mutable {
    return snippets::prepare_startup_run(s, std::move(request));
  };
  co_return co_await with_vault(std::move(op));
}

// The opener decides how the password is read, and its result is turned into text inside the op,
// while the vault is still held.
asio::awaitable<Result<std::optional<SecretString>>> HostBook::saved_password(RecordId host_id,
                                                                              vault::params::hosts::Destination destination,
                                                                              PasswordOpener opener) {
  // An empty opener falls back to the vault's own function, so the op can call it without a check.
  if (!opener) opener = &vault::secrets::saved_password;
  auto op = [host_id, destination = std::move(destination),
             opener = std::move(opener)](vault::storage::Storage& s) -> Result<std::optional<SecretString>> {
    return saved_password_text(opener(s, host_id, destination));
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<bool>> HostBook::key_list_probe(RecordId host_id) {
  auto op = [host_id](vault::storage::Storage& s) -> vault::VaultResult<bool> {
    auto e = TRY(hosts::resolve(s, host_id));
    // True when the resolved setting holds a list of key ids, even an empty one. Any other
    // alternative gives false.
    return std::holds_alternative<std::vector<RecordId>>(e.effective.key_ids.value);
  };
  co_return co_await with_vault(std::move(op));
}

// A host that cannot be resolved fails the whole call, while a last attached key that cannot be
// read only leaves its field at the default.
asio::awaitable<Result<HostBook::SessionStart>> HostBook::session_start(RecordId host_id) {
  auto op = [host_id](vault::storage::Storage& s) -> vault::VaultResult<SessionStart> {
    auto e = TRY(hosts::resolve(s, host_id));
    SessionStart out;
    out.mode = e.effective.session_attach.value;
    out.tmux_path = e.effective.tmux_path.value;
    out.herdr_path = e.effective.herdr_path.value;
    out.tmux_socket = e.effective.tmux_socket.value;
    // A local store this build cannot read remembers nothing.
    if (auto k = vault::ops::settings::last_attached_key(s, host_id)) out.last_attached_key = *k;
    return out;
  };
  co_return co_await with_vault(std::move(op));
}

// Stores the key that session_start later hands back as last_attached_key for the same host.
asio::awaitable<Result<void>> HostBook::set_last_attached_key(RecordId host_id, std::string key) {
  auto op = [host_id, key = std::move(key)](vault::storage::Storage& s) {
    return vault::ops::settings::set_last_attached_key(s, host_id, key);
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<RecoveryWait>> HostBook::recovery_wait() {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<RecoveryWait> {
    // The new recovery phrase is kept on this device until it is confirmed.
    return s.device_keys().recovery ? RecoveryWait::awaiting : RecoveryWait::settled;
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::record_deployment(RecordId key_id, RecordId host_id,
                                                          vault::records::DeploymentState state) {
  auto op = [key_id, host_id, state](vault::storage::Storage& s) -> vault::VaultResult<void> {
    // A state already on record is kept as it is: every reconnect signs in
    // again, and each would otherwise be one more journal entry to sync.
    const auto entry = vault::records::KeyDeployment::entry_text(key_id, host_id);
    // Only an equal state ends here. A missing entry or a different state goes on to the write,
    // and a failed read is returned as an error. Read and write share one op, so they see the same
    // storage.
    if (auto stored = TRY(vault::doc::read_deployment(s.vdoc(), entry)); stored && stored->state == state) return {};
    return vault::inventory::record_deployment(s, key_id, host_id, state, epoch_millis(std::chrono::system_clock::now()));
  };
  co_return co_await with_vault(std::move(op));
}

// Settings that cannot be read give an error, not false, so the caller can tell the two apart.
asio::awaitable<Result<bool>> HostBook::reopen_shell() {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<bool> {
    return TRY(vault::ops::settings::read_settings(s)).terminal_reopen_shell;
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<TerminalDefaults>> HostBook::terminal_options(RecordId host_id,
                                                                     std::uint32_t fallback_scrollback) {
  auto op = [host_id, fallback_scrollback](vault::storage::Storage& s) -> vault::VaultResult<TerminalDefaults> {
    auto lines = TRY(vault::ops::settings::scrollback_for_host(s, host_id));
    auto settings = TRY(vault::ops::settings::read_settings(s));
    // The fallback counts only when no scrollback is set: with a fallback of 5000, an unset value
    // gives 5000, while a stored 200 or 0 is kept.
    return TerminalDefaults{lines.value_or(fallback_scrollback), settings.terminal_cursor_style};
  };
  co_return co_await with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
