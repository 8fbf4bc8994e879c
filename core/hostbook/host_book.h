#pragma once
// The host book: owns the open vault inside one mutex for the life of the
// process; every method runs one vault operation on the blocking pool and
// hands back CodedError only.
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async/oneshot.h"
#include "common/secret.h"
#include "core/hostbook/book_read.h"
#include "core/hostbook/host_labels.h"
#include "core/hostbook/journal_marker.h"
#include "core/hostbook/snippet_run.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/hostbook/vault_cell.h"
#include "core/hostbook/workspace/flush.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/session_ops.h"
#include "vault/records/certificate.h"
#include "vault/records/settings.h"
#include "vault/records/snippet.h"
#include "vault/storage/local_files.h"
#include "vault/storage/storage.h"
#include "vault/workspace/document.h"

namespace korvane::core::hostbook {

// The two device-local files of the multiplexer store.
enum class MuxFile : std::uint8_t { state, approval_audit };
std::string_view file_name(MuxFile f) noexcept;

struct TerminalDefaults {
  std::uint32_t scrollback_lines = 0;
  vault::records::CursorStyle cursor_style = vault::records::CursorStyle::block;
  bool operator==(const TerminalDefaults&) const = default;
};

// Milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::int64_t epoch_millis(std::chrono::system_clock::time_point t);

// 1 while a new recovery key awaits the user's confirmation, 2 otherwise.
enum class RecoveryWait : std::uint8_t { awaiting = 1, settled = 2 };

class HostBook {
public:
  using Cell = VaultCell<std::unique_ptr<vault::storage::Storage>>;
  // Opens the saved password of a host for a destination; none when there is
  // none or it was saved for another destination. The vault's own opener
  // unless a caller hands in another.
  using PasswordOpener = std::function<vault::VaultResult<std::optional<SecretBytes>>(
      vault::storage::Storage&, const RecordId& host_id, const vault::params::hosts::Destination& destination)>;

  HostBook(std::unique_ptr<vault::storage::Storage> storage, trust::Matcher matcher,
           std::shared_ptr<FlushClock> clock = steady_flush_clock());

  // Runs `op(Storage&)` under the lock on the blocking pool.
  template <class Op>
  auto with_vault(Op op) {
    return hostbook::with_vault(core_->cell, [op = std::move(op)](std::unique_ptr<vault::storage::Storage>& s) mutable {
      return op(*s);
    });
  }
  // The folder of the vault the book holds now (a join moves it to the joined one).
  std::filesystem::path vault_dir() const { return core_->folder(); }
  // The locked vault, for the synchronous host-key operations of a connection.
  std::weak_ptr<Cell> cell() const noexcept { return core_->cell; }
  const trust::Matcher& matcher() const noexcept { return matcher_; }
  // The lock: the storage goes, and every key it held with it, while this book
  // and each handle to its cell stay for the next unlock (operations answer
  // "core.vault_locked" meanwhile). The storage's own closing work runs on the
  // blocking pool; dropping the keys never fails.
  asio::awaitable<void> close_vault();
  // The next unlock's storage, in the same cell.
  void reopen(std::unique_ptr<vault::storage::Storage> storage);
  // A join: `step` builds, under the lock, the vault that takes the open
  // one's place; the replaced one is handed back (to be retired). The new one
  // reports its changes like the first. The book's folder becomes the new
  // vault's, and this device's windows and multiplexer files are written
  // there again under its keys, so nothing of them stays behind in the
  // folder that is retired.
  using Replacement =
      std::function<vault::VaultResult<std::unique_ptr<vault::storage::Storage>>(vault::storage::Storage&)>;
  asio::awaitable<Result<std::unique_ptr<vault::storage::Storage>>> replace_vault(Replacement step);
  // The book as the open read it, on the thread that had just loaded the
  // vault (at journal entry `seq`): the next read takes it when nothing was
  // written since. The lock drops it.
  void keep_opened_read(BookRead read, std::uint64_t seq);
  std::optional<BookRead> take_opened_read(const vault::storage::Storage& s);
  // What the open found and repaired, for the user to be told after the unlock.
  const vault::storage::OpenReport& open_report() const noexcept { return open_report_; }
  // Another copy of the program took the vault: the changes since wait in
  // memory. Taking it back fails with "core.already_exists" while that copy
  // still has the vault open.
  asio::awaitable<Result<void>> retake_lock();
  asio::awaitable<Result<bool>> lock_taken();
  // Called on a core thread each time a vault operation finds the vault taken
  // (at once when it is taken already); it only hands the news on.
  void on_lock_taken(std::function<void()> listener);
  // Called after every local change of the document, also after a later
  // unlock (the sync engine's wake-up); replaces an earlier hook. It may run
  // while the vault's lock is held, so it only hands the news on.
  void on_local_change(std::function<void()> hook);

  asio::awaitable<Result<void>> record_host_key(trust::HostKeyChange change);
  asio::awaitable<Result<std::optional<std::string>>> host_name_for_key(vault::Bytes public_key);
  // The editor's save of `host`, which it opened as `expected` (none: a new
  // host). A stored host that is no longer `expected` (a sync, another
  // window) is not overwritten: the save is not applied and `current` holds
  // the host as it stands (none when it was deleted). Applied, `current` is
  // the host as stored. `forget_password`: the host's own saved password goes
  // with the change (the user agreed).
  struct HostSaved {
    bool applied = false;
    std::optional<vault::records::Host> current;
  };
  asio::awaitable<Result<HostSaved>> save_host(vault::records::Host host, std::optional<vault::records::Host> expected,
                                               std::vector<std::string> tag_names, std::int64_t now_ms,
                                               bool forget_password = false);
  // `expected`: the host as the user saw it; a host changed or deleted since
  // is left as it is and refused as stale ("core.already_exists").
  asio::awaitable<Result<void>> delete_host(RecordId id, std::int64_t now_ms,
                                            std::optional<vault::records::Host> expected = std::nullopt);
  asio::awaitable<Result<std::vector<vault::ops::Row<vault::records::Host>>>> list_hosts();
  // The host's name and its group's as of the vault's last change, without
  // waiting for the vault; none for a host not in the book or while locked.
  std::optional<HostLabel> lookup_group(const RecordId& host) const { return labels_->find(host); }

  // Session records and settings.
  asio::awaitable<Result<std::vector<vault::records::SessionRecord>>> list_sessions();
  asio::awaitable<Result<void>> upsert_session(vault::records::SessionRecord record,
                                               vault::ops::sessions::SessionUpdate update);
  asio::awaitable<Result<void>> remove_session(RecordId host_id, std::string key);
  asio::awaitable<Result<void>> prune_sessions(std::int64_t now_ms);
  asio::awaitable<Result<vault::records::LocalSettings>> load_local_settings();

  // Device-local files.
  asio::awaitable<Result<std::optional<vault::Bytes>>> load_mux_file(MuxFile file);
  asio::awaitable<Result<void>> save_mux_file(MuxFile file, vault::Bytes bytes);
  // The file's bytes, sealed or as an older version left it in the clear
  // (`plain`: its owner seals it at once); none when there is no file.
  asio::awaitable<Result<std::optional<vault::storage::local_files::LocalBytes>>> load_mux_file_any(MuxFile file);
  // The file moved aside to "{name}{suffix}" beside it: kept, never written over.
  asio::awaitable<Result<void>> set_mux_file_aside(MuxFile file, std::string suffix);
  // Serialises the windows at once and starts a flush; the handle gives the
  // flush's outcome to a caller that waits for it.
  Result<async::OneShotReceiver<Result<void>>> save_workspace(const vault::workspace::Workspace& workspace);
  // Writes what is still pending, waiting at most `limit`; running out of time
  // is not an error (the quit goes on without it).
  asio::awaitable<Result<void>> flush_pending_workspace(std::chrono::milliseconds limit);
  // The saved workspace: empty when there is none, or when the file was
  // unreadable (it is set aside under a ".damaged-" name).
  asio::awaitable<Result<vault::workspace::Workspace>> load_workspace();

  // Snippets.
  asio::awaitable<Result<std::optional<std::vector<snippets::FillField>>>> prepare_snippet_fill(RecordId snippet_id);
  asio::awaitable<Result<snippets::RunAnswer>> prepare_snippet_run(snippets::RunRequest request);
  asio::awaitable<Result<std::optional<snippets::StartupAnswer>>> prepare_startup_run(snippets::RunRequest request);

  // Sign-in, deployment and settings.
  asio::awaitable<Result<std::optional<SecretString>>> saved_password(RecordId host_id,
                                                                      vault::params::hosts::Destination destination,
                                                                      PasswordOpener opener = {});
  // Whether the host's sign-in takes keys at all: its effective key choice is
  // a list (an empty one too), not "none". A host the vault does not hold is
  // "core.invalid_input".
  asio::awaitable<Result<bool>> key_list_probe(RecordId host_id);
  // What decides the sessions a host's connection offers: its effective
  // start mode and multiplexer settings, and the session attached last here.
  struct SessionStart {
    vault::records::SessionAttach mode = vault::records::SessionAttach::ask;
    std::optional<std::string> tmux_path, herdr_path, tmux_socket, last_attached_key;
  };
  asio::awaitable<Result<SessionStart>> session_start(RecordId host_id);
  // The host's last attached session on this device (device-local, never synchronised).
  asio::awaitable<Result<void>> set_last_attached_key(RecordId host_id, std::string key);
  asio::awaitable<Result<RecoveryWait>> recovery_wait();
  asio::awaitable<Result<void>> record_deployment(RecordId key_id, RecordId host_id, vault::records::DeploymentState state);
  // The live deployment entries of one key, by host, in entry order (an
  // entry whose ids do not read, or either of them deleted, is left out).
  asio::awaitable<Result<std::vector<std::pair<RecordId, vault::records::KeyDeployment>>>> deployments_of_key(
      RecordId key_id);
  // The replacement overview of a departed device (by id text, else
  // "core.invalid_input"): each key filed for it with the key standing for
  // it now, the old key's certificates and where it is still deployed.
  struct ReplacementOverviewRow {
    std::string old_key;      // id texts
    std::string replacement;
    bool done = false;
    std::vector<vault::records::Certificate> certificates;
    std::vector<std::pair<RecordId, vault::records::KeyDeployment>> deployments;
  };
  asio::awaitable<Result<std::vector<ReplacementOverviewRow>>> replacement_overview(std::string device_id);
  asio::awaitable<Result<bool>> reopen_shell();
  // A host row's ssh_config "Host" block, from the host alone: a host in a
  // group is refused ("field" "group"), as is one whose route the block
  // cannot state without other records ("jump", "proxy_command").
  asio::awaitable<Result<std::string>> row_export(RecordId host_id);
  asio::awaitable<Result<TerminalDefaults>> terminal_options(RecordId host_id, std::uint32_t fallback_scrollback);

  // What a flush holds weakly: closing the host book ends its flushes.
  struct Core {
    Core(std::shared_ptr<Cell> c, std::filesystem::path d) : cell(std::move(c)), dir(std::move(d)) {}
    std::shared_ptr<Cell> cell;
    std::filesystem::path folder() const {
      std::lock_guard g(dir_mutex);
      return dir;
    }
    void move_to(std::filesystem::path d) {
      std::lock_guard g(dir_mutex);
      dir = std::move(d);
    }

  private:
    mutable std::mutex dir_mutex;
    std::filesystem::path dir;
  };

private:
  void listen(vault::storage::Storage& s);

  std::shared_ptr<Core> core_;
  std::shared_ptr<WorkspaceSaver> saver_;
  std::shared_ptr<JournalMarker> marker_;
  struct LockWatch;
  std::shared_ptr<LockWatch> lock_watch_;
  struct ChangeHook {
    std::mutex mutex;
    std::function<void()> hook;
  };
  std::shared_ptr<ChangeHook> change_hook_ = std::make_shared<ChangeHook>();
  trust::Matcher matcher_;
  vault::storage::OpenReport open_report_;
  struct OpenedRead {
    std::mutex mutex;
    std::optional<BookRead> read;
    std::uint64_t seq = 0;
  };
  std::shared_ptr<OpenedRead> opened_read_ = std::make_shared<OpenedRead>();
  std::shared_ptr<HostLabels> labels_ = std::make_shared<HostLabels>();
};

}  // namespace korvane::core::hostbook
