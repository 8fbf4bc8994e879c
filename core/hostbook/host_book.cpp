/*
 * Runs vault operations as closures under the cell's lock, and changes the storage inside that one
 * cell when the vault is closed, reopened or replaced by a join. Listeners on the storage lead out
 * of it: a change refreshes the labels, then tells the journal marker, then calls the local change
 * hook, while a lost vault lock goes to the lock watch. These parts are shared pointers, captured
 * without the book, because a job on the pool may outlive it. A storage gets its listeners before
 * it enters the cell, so no operation can commit unheard.
 */
#include "core/hostbook/host_book.h"

#include <mutex>

#include "common/log.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/commits/host_commits.h"
#include "vault/doc/records_access.h"
#include "vault/storage/local_files.h"
#include "vault/ops/session_ops.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {

std::string_view file_name(MuxFile f) noexcept {
  return f == MuxFile::approval_audit ? "approval-audit.json" : "mux.json";
}

namespace {
// This device's own files that belong to the windows and sessions, not to a
// vault: a join writes them into the joined vault's folder under its keys. A
// file that does not carry over is only logged (the join itself stands).
void carry_local_files(vault::storage::Storage& from, vault::storage::Storage& to) {
  for (std::string_view name : {std::string_view("workspace.json"), file_name(MuxFile::state),
                                file_name(MuxFile::approval_audit)}) {
    // Sealed or, as an older version left it, in the clear: written sealed.
    auto bytes = vault::storage::local_files::read_sealed_or_plain(from, from.dir(), name);
    // No such file in the old vault: nothing to carry.
    if (bytes && !*bytes) continue;
    // A read error is passed on as the write's result, so the one warning below covers both.
    auto written = bytes ? vault::storage::local_files::write(to, to.dir(), name, (*bytes)->bytes)
                         : vault::VaultResult<void>(std::unexpected(bytes.error()));
    if (!written) log::logger("korvane_core::hostbook")->warn("join: {} not carried over: {}", name, written.error().display());
  }
}
}  // namespace

// Remembers that the vault was taken as well as who wants to know, so the news arrives whichever
// comes first. The listener is copied under the mutex and called outside it, so it may register
// another listener without a deadlock.
struct HostBook::LockWatch {
  std::mutex mutex;
  std::function<void()> listener;
  bool taken_once = false;
  void taken() {
    std::function<void()> l;
    {
      std::lock_guard g(mutex);
      taken_once = true;
      l = listener;
    }
    if (l) l();
  }
};

void HostBook::on_lock_taken(std::function<void()> listener) {
  bool now = false;
  {
    // Storing the listener and reading the flag under one lock leaves no gap: a loss before this
    // point is reported below, a later one by `taken`.
    std::lock_guard g(lock_watch_->mutex);
    lock_watch_->listener = listener;
    now = lock_watch_->taken_once;
  }
  // Taken before anyone listened (and not taken back since).
  if (now && listener) listener();
}

HostBook::HostBook(std::unique_ptr<vault::storage::Storage> storage, trust::Matcher matcher, std::shared_ptr<FlushClock> clock)
    : saver_(std::make_shared<WorkspaceSaver>(clock)), marker_(std::make_shared<JournalMarker>(clock)),
      matcher_(std::move(matcher)), open_report_(storage->open_report()) {
  // The folder is copied out before the storage is moved into the cell.
  std::filesystem::path dir = storage->dir();
  // Must exist before `listen`, which copies this pointer into the storage's listener.
  lock_watch_ = std::make_shared<LockWatch>();
  listen(*storage);
  core_ = std::make_shared<Core>(std::make_shared<Cell>(std::move(storage)), std::move(dir));
  // Weak, because the storage's change listener holds the marker: a strong pointer here would
  // close a ring from core to cell to storage to marker, and the vault would never be released.
  std::weak_ptr<Core> weak = core_;
  marker_->set_record([weak]() -> std::optional<JournalMarker::Record> {
    auto core = weak.lock();
    if (!core) return std::nullopt;
    return JournalMarker::Record([cell = core->cell]() -> asio::awaitable<void> {
      auto op = [](std::unique_ptr<vault::storage::Storage>& s) { return s->record_durable(); };
      // The outcome is dropped on purpose: a vault locked in the meantime simply has nothing
      // recorded here.
      [[maybe_unused]] auto recorded = co_await hostbook::with_vault(cell, std::move(op));
    });
  });
}

void HostBook::listen(vault::storage::Storage& s) {
  // The listener lives in `s` and runs in its commits, under the lock.
  s.set_change_listener([marker = marker_, change = change_hook_, labels = labels_, &s] {
    // Labels come first, so the hook already finds the new names when it looks up a host.
    labels->refresh(s);
    marker->changed();
    std::function<void()> hook;
    {
      std::lock_guard g(change->mutex);
      // Copied out so that the hook runs without this mutex and may itself call `on_local_change`.
      hook = change->hook;
    }
    if (hook) hook();
  });
  s.set_lock_taken_listener([watch = lock_watch_] { watch->taken(); });
}

// The listeners look the hook up at each change, so one set here also serves storages opened
// later.
void HostBook::on_local_change(std::function<void()> hook) {
  std::lock_guard g(change_hook_->mutex);
  change_hook_->hook = std::move(hook);
}

void HostBook::keep_opened_read(BookRead read, std::uint64_t seq) {
  // Before the move below, which leaves `read` empty of its content.
  labels_->take(read);
  std::lock_guard g(opened_read_->mutex);
  opened_read_->read = std::move(read);
  opened_read_->seq = seq;
}

// Empties the slot either way, so a read is handed out at most once. One kept at entry 40 is
// dropped when the storage stands at 41.
std::optional<BookRead> HostBook::take_opened_read(const vault::storage::Storage& s) {
  std::lock_guard g(opened_read_->mutex);
  auto read = std::exchange(opened_read_->read, std::nullopt);
  if (read && opened_read_->seq == s.current_seq()) return read;
  return std::nullopt;
}

asio::awaitable<void> HostBook::close_vault() {
  {
    std::lock_guard g(opened_read_->mutex);
    opened_read_->read.reset();
  }
  // Labels are answered without the vault, so emptying the cell alone would leave host names
  // readable while locked.
  labels_->clear();
  auto rt = async::core_runtime();
  if (!rt) {
    // No pool to run on: the keys still go, here.
    core_->cell->empty();
    co_return;
  }
  // Holds the cell itself, so the job stays valid if the book goes first.
  auto closure = [cell = core_->cell] { cell->empty(); };
  try {
    co_await async::run_blocking(**rt, std::move(closure));
  } catch (...) {
    // The pool did not finish the job, so the keys are dropped on this thread.
    core_->cell->empty();
  }
}

void HostBook::reopen(std::unique_ptr<vault::storage::Storage> storage) {
  listen(*storage);
  open_report_ = storage->open_report();
  {
    // Cleared before the cell is filled: done later, it could wipe out a loss the new storage has
    // just reported. The listener stays registered.
    std::lock_guard g(lock_watch_->mutex);
    lock_watch_->taken_once = false;
  }
  core_->cell->fill(std::move(storage));
}

asio::awaitable<Result<std::unique_ptr<vault::storage::Storage>>> HostBook::replace_vault(Replacement step) {
  {
    // Sequence numbers are compared without regard to the vault, so a read of the old one could
    // pass for the new one if both stood at, say, entry 12.
    std::lock_guard g(opened_read_->mutex);
    opened_read_->read.reset();
  }
  // The job may outlive the book: it holds what the listeners need, not the book.
  std::weak_ptr<Core> core = core_;
  auto op = [marker = marker_, change = change_hook_, watch = lock_watch_, labels = labels_, core, step = std::move(step)](
                std::unique_ptr<vault::storage::Storage>& s) -> vault::VaultResult<std::unique_ptr<vault::storage::Storage>> {
    // A failing step returns here, with the old storage still in the cell and its listeners in
    // place.
    auto next = TRY(step(*s));
    carry_local_files(*s, *next);
    // The core is gone when the book was closed during the join; the folder then no longer
    // matters.
    if (auto c = core.lock()) c->move_to(next->dir());
    labels->refresh(*next);
    // The same chain as in `listen`, which cannot be called here because it needs the book. The
    // raw pointer holds because the listener lives in the storage it points to.
    next->set_change_listener([marker, change, labels, n = next.get()] {
      labels->refresh(*n);
      marker->changed();
      std::function<void()> hook;
      {
        std::lock_guard g(change->mutex);
        hook = change->hook;
      }
      if (hook) hook();
    });
    next->set_lock_taken_listener([watch] { watch->taken(); });
    // The old vault's listener would refresh the shared labels from its own document, putting its
    // hosts over those of the new vault.
    s->set_change_listener({});
    return std::exchange(s, std::move(next));
  };
  co_return co_await hostbook::with_vault(core_->cell, std::move(op));
}

asio::awaitable<Result<void>> HostBook::retake_lock() {
  // The other copy's changes come in whole, past the change listener.
  auto op = [labels = labels_](vault::storage::Storage& s) -> vault::VaultResult<void> {
    TRY(s.retake_lock());
    labels->refresh(s);
    return {};
  };
  auto r = co_await with_vault(std::move(op));
  // Only on success: after a refusal the vault is still taken, and a listener registered later
  // must hear so at once.
  if (r) {
    std::lock_guard g(lock_watch_->mutex);
    lock_watch_->taken_once = false;
  }
  co_return r;
}

asio::awaitable<Result<bool>> HostBook::lock_taken() {
  // Asks the storage itself, not the flag in the lock watch.
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<bool> { return s.lock_taken(); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::record_host_key(trust::HostKeyChange change) {
  // Copied, so the job does not reach into the book from the pool.
  auto matcher = matcher_;
  auto op = [change = std::move(change), matcher](vault::storage::Storage& s) {
    return trust::record_host_key(s, change, matcher);
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::optional<std::string>>> HostBook::host_name_for_key(vault::Bytes public_key) {
  auto op = [key = std::move(public_key)](vault::storage::Storage& s) { return trust::lookup_host_name(s, key); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<HostBook::HostSaved>> HostBook::save_host(vault::records::Host host,
                                                                 std::optional<vault::records::Host> expected,
                                                                 std::vector<std::string> tag_names, std::int64_t now_ms,
                                                                 bool forget_password) {
  auto op = [host = std::move(host), expected = std::move(expected), names = std::move(tag_names), now_ms,
             forget_password](vault::storage::Storage& s) -> vault::VaultResult<HostSaved> {
    // Three results are possible: applied; not applied because the stored host differs from
    // `expected`, which is an answer and not an error; or any other failure, passed on as it is.
    auto saved = vault::commits::hosts::save_edited(s, host, expected, names, now_ms, forget_password);
    // Stale for another reason (a tag deleted meanwhile) is that refusal, not a changed host.
    if (!saved && (saved.error().kind != vault::VaultError::Kind::import_preview_stale ||
                   vault::commits::hosts::check_unchanged(s, host.id, expected)))
      return std::unexpected(std::move(saved.error()));
    // Read under the same lock as the save, so a caller sees exactly the state that was written or
    // that stood in its way.
    auto current = TRY(vault::doc::get<vault::records::Host>(s.vdoc(), host.id));
    return HostSaved{saved.has_value(), std::move(current)};
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::delete_host(RecordId id, std::int64_t now_ms,
                                                   std::optional<vault::records::Host> expected) {
  // Without `expected` there is no comparison, and the host is deleted in whatever state it is.
  auto op = [id, now_ms, expected = std::move(expected)](vault::storage::Storage& s) -> vault::VaultResult<void> {
    // Checked under the same lock as the delete: a sync between the two cannot slip in.
    if (expected) TRY(vault::commits::hosts::check_unchanged(s, id, expected));
    return vault::ops::hosts::remove(s, id, now_ms);
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::vector<vault::ops::Row<vault::records::Host>>>> HostBook::list_hosts() {
  auto op = [](vault::storage::Storage& s) { return vault::ops::hosts::list(s); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<std::vector<vault::records::SessionRecord>>> HostBook::list_sessions() {
  auto op = [](vault::storage::Storage& s) -> vault::VaultResult<std::vector<vault::records::SessionRecord>> {
    auto listed = TRY(vault::ops::sessions::list(s));
    // Unreadable entries are neither reported nor repaired here.
    std::vector<vault::records::SessionRecord> out;
    // Each entry is either a record or something else; only records are moved out, in their listed
    // order.
    for (auto& entry : listed)
      if (auto* r = std::get_if<vault::records::SessionRecord>(&entry)) out.push_back(std::move(*r));
    return out;
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::remove_session(RecordId host_id, std::string key) {
  auto op = [host_id, key = std::move(key)](vault::storage::Storage& s) { return vault::ops::sessions::remove(s, host_id, key); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::upsert_session(vault::records::SessionRecord record,
                                                       vault::ops::sessions::SessionUpdate update) {
  // The closure keeps its own record, which stays valid on the pool even if the waiting caller is
  // gone.
  auto op = [record = std::move(record), update](vault::storage::Storage& s) {
    return vault::ops::sessions::upsert(s, record, update);
  };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<void>> HostBook::prune_sessions(std::int64_t now_ms) {
  auto op = [now_ms](vault::storage::Storage& s) { return vault::ops::sessions::prune(s, now_ms); };
  co_return co_await with_vault(std::move(op));
}

asio::awaitable<Result<vault::records::LocalSettings>> HostBook::load_local_settings() {
  auto op = [](vault::storage::Storage& s) { return vault::ops::settings::load_local(s); };
  co_return co_await with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
