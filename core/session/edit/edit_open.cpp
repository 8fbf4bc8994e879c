/*
 * Opens a server file for local editing and takes recorded edits up again in a later session.
 * open() uses one client to check the file and copy it into a private folder, records it, and
 * hands the baseline to a watcher coroutine through start(). resume() rebuilds a RemoteEdit from
 * each matching record and hashes the copy to choose its first state. Callers steer a running edit
 * with send() and stop(), where closed_ under m_ decides whether commands and states are still
 * accepted. The coroutines send blocking file work through on_pool; stop() itself blocks.
 */
#include "core/session/edit/edit_steps.h"

#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "common/log.h"
#include "core/session/session.h"
#include "core/session/transfers_facade.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::edit {
namespace {

namespace sb = sftp::browser;
using edit_store::SavedEdit;

std::string hex_of(std::span<const std::uint8_t> b) {
  return edit_store::hex_lower(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// create_directories gives new folders the umask's mode, so the folder and its parent, shared by
// all edits, are narrowed to 0700 afterwards. A folder that is already there is no error and gets
// the same mode.
bool make_private_dir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return false;
  return ::chmod(p.parent_path().c_str(), 0700) == 0 && ::chmod(p.c_str(), 0700) == 0;
}

// The outcome is dropped on purpose: open() calls this with an error of its own to report.
asio::awaitable<void> remove_folder(fs::path folder) {
  auto work = [folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
  };
  (void)co_await sb::on_pool(std::move(work));
}

// What open() needs for the RemoteEdit and its watcher. changed_at is the value that went into the
// record, so both start from the same time.
struct Copied {
  fs::path copy;
  EditBaseline base;
  std::int64_t changed_at = 0;
};

// The copy downloaded, its snapshot taken and its record appended.
asio::awaitable<Result<Copied>> copy_and_record(std::shared_ptr<TransferClient> client, const EditLink& link,
                                                fs::path data_dir, RecordId id, sb::RemotePath remote,
                                                fs::path folder, Cancel cancel, std::int64_t now) {
  const std::string name(remote.name());
  CO_TRY(copy, co_await download_copy(client, remote, folder, name, false, cancel));
  auto base = co_await snapshot(*client, remote, copy);
  // Gives up this coroutine's reference before the record is written, and also when the snapshot
  // failed.
  client.reset();
  CO_CHECK(base);

  SavedEdit rec;
  rec.id = id;
  rec.host = link.host;
  rec.peer = hex_of(link.peer);
  // Hex, because a remote path can hold any bytes while JSON strings must be UTF-8; dump() would
  // throw on others.
  rec.remote = edit_store::hex_lower(remote.view());
  rec.size = base->size;
  if (base->mtime) rec.mtime = *base->mtime;
  rec.sha256 = hex_of(base->sha256);
  rec.changed_at = now;
  // Taken from the path the download ended at, not from the remote name: working_copy() finds the
  // file by this after a restart.
  rec.file = edit_store::hex_lower(copy.filename().string());
  auto append = [data_dir, rec] {
    return edit_store::modify(data_dir, [&](std::vector<SavedEdit>& all) {
      all.push_back(rec);
      return true;
    });
  };
  auto saved = co_await sb::on_pool(std::move(append));
  // The outer result is the pool's own, the inner one tells whether the store could write the
  // record.
  if (!saved) co_return std::unexpected(CodedError::internal());
  if (!*saved) co_return fail_core(ErrorCode::local_io);
  co_return Copied{std::move(copy), *base, now};
}

}  // namespace

// An injected clock is returned as it is; the system clock is held at 0 or above, so a time before
// 1970 reads as 0.
std::int64_t now_ms(const EditOptions& o) {
  if (o.now_ms) return o.now_ms();
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : ms;
}

RemoteEdit::RemoteEdit(RecordId id, sb::RemotePath remote, fs::path folder, fs::path copy,
                       std::optional<fs::path> data_dir, EditState initial)
    : id_(id), remote_(std::move(remote)), folder_(std::move(folder)), copy_(std::move(copy)),
      data_dir_(std::move(data_dir)), state_(initial) {}

// Released by everyone: the watcher ends, the record and folder stay for a later resume.
RemoteEdit::~RemoteEdit() { cancel_.cancel(); }

// Never waits: gives the oldest command, or nothing when the queue is empty.
std::optional<EditCommand> RemoteEdit::Commands::take() {
  std::lock_guard l(m);
  if (queue.empty()) return std::nullopt;
  auto c = queue.front();
  queue.pop_front();
  return c;
}

// Commands sent after stop() are dropped without an error. The two locks are taken one after the
// other, never nested.
void RemoteEdit::send(EditCommand c) {
  {
    std::lock_guard l(m_);
    if (closed_) return;
  }
  {
    std::lock_guard l(commands_->m);
    commands_->queue.push_back(c);
  }
  // Raised only after the push, so whoever wakes on it finds the command already queued.
  commands_->sent.set(commands_->sent.get().value + 1);
}

// closed_ is checked and the state set under one lock, so no state published here can follow
// stop(). write_back() takes a false as the sign not to upload.
bool RemoteEdit::publish(EditState s) {
  std::lock_guard l(m_);
  if (closed_) return false;
  state_.set(s);
  return true;
}

// Refuses while the copy may hold changes the server lacks, since closing deletes it. A second
// call succeeds and does nothing. publish() uses the same lock, so an upload cannot begin between
// the check and the closing.
Result<void> RemoteEdit::stop() {
  {
    std::lock_guard l(m_);
    if (closed_) return {};
    const auto s = state_.get().value;
    if (s == EditState::uploading || s == EditState::pending || s == EditState::conflict)
      return fail_core(ErrorCode::invalid_input);
    closed_ = true;
    state_.set(EditState::closed);
  }
  cancel_.cancel();
  // The record goes before the folder: if the program ends in between, a folder without a record
  // is left, which prune() clears away.
  if (data_dir_) {
    auto r = edit_store::modify(*data_dir_, [&](std::vector<SavedEdit>& all) {
      return std::erase_if(all, [&](const SavedEdit& e) { return e.id == id_; }) > 0;
    });
    (void)r;  // a stale record is dropped at the next successful save
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
  return {};
}

EditLink session_link(std::shared_ptr<SessionRegistry> registry, RecordId session, RecordId host,
                      std::array<std::uint8_t, 32> peer) {
  EditLink l;
  // A weak reference, so a link held by a long-running watcher does not keep the registry alive.
  std::weak_ptr<SessionRegistry> weak = registry;
  // The coroutine reads its captures from the function object, so the EditLink must outlive the
  // awaitable it gave out.
  l.open_client = [weak, session](Cancel cancel) -> asio::awaitable<Result<std::shared_ptr<TransferClient>>> {
    auto reg = weak.lock();
    if (!reg) co_return fail_core(ErrorCode::connection_lost);
    auto opened = co_await transfers_facade::open_transfer_client(*reg, session, std::move(cancel), std::nullopt);
    co_return std::make_shared<TransferClient>(CO_VALUE(opened));
  };
  l.alive = [weak, session] {
    auto reg = weak.lock();
    return reg && reg->find(session) != nullptr;
  };
  l.peer = peer;
  l.host = host;
  return l;
}

// The watcher gets only a weak reference. The caller's shared_ptr keeps the edit alive, and
// dropping the last one cancels the watcher through the destructor.
void start(asio::any_io_executor ex, EditLink link, EditStart s, EditOptions options) {
  std::weak_ptr<RemoteEdit> weak = s.edit;
  asio::co_spawn(ex, watch(std::move(link), std::move(weak), s.baseline, s.changed_at, std::move(options)),
                 asio::detached);
}

asio::awaitable<Result<std::shared_ptr<RemoteEdit>>> open(asio::any_io_executor ex, EditLink link, fs::path data_dir,
                                                          sb::RemotePath remote, Cancel cancel, EditOptions options) {
  if (!link.open_client) co_return fail_core(ErrorCode::connection_lost);
  // One client for the look, the copy and its snapshot.
  auto opening = link.open_client(cancel);
  CO_TRY(client, co_await std::move(opening));
  auto st = co_await client->browser->session->stat(remote.text());
  if (!st) {
    if (st.error().is_status(sftp::proto::kNoSuchFile)) co_return fail_core(ErrorCode::invalid_input);
    co_return fail_core(ErrorCode::transfer_failed);
  }
  if (!st->is_file()) co_return fail_core(ErrorCode::invalid_input);
  // A file of exactly kMaxEditBytes passes. A server that gives no size passes too;
  // download_copy() then enforces the cap on the bytes that arrive.
  if (st->size && *st->size > kMaxEditBytes) co_return fail_core(ErrorCode::resource_exhausted);
  const RecordId id = RecordId::make();
  const fs::path folder = edit_store::edit_path(data_dir, id);
  auto work = [folder] { return make_private_dir(folder); };
  auto made = co_await sb::on_pool(std::move(work));
  if (!made || !*made) co_return fail_core(ErrorCode::local_io);

  auto made_copy =
      co_await copy_and_record(std::move(client), link, data_dir, id, remote, folder, cancel, now_ms(options));
  // From here on the folder exists, so a failed download, snapshot or record takes it away again.
  if (!made_copy) {
    co_await remove_folder(folder);
    co_return std::unexpected(made_copy.error());
  }
  auto& [copy, base, changed_at] = *made_copy;
  auto edit = std::make_shared<RemoteEdit>(id, remote, folder, copy, data_dir, EditState::open);
  start(ex, std::move(link), EditStart{base, changed_at, edit}, std::move(options));
  co_return edit;
}

asio::awaitable<std::vector<std::shared_ptr<RemoteEdit>>> resume(asio::any_io_executor ex, EditLink link,
                                                                 fs::path data_dir, std::vector<RecordId> open_ids,
                                                                 EditOptions options) {
  std::vector<std::shared_ptr<RemoteEdit>> out;
  auto work = [data_dir] { return edit_store::load_locked(data_dir); };
  auto loaded = co_await sb::on_pool(std::move(work));
  if (!loaded) co_return out;
  const std::string peer = hex_of(link.peer);
  const std::int64_t now = now_ms(options);
  for (const auto& rec : *loaded) {
    // Both must match: the same host answering with another peer identity gets none of its edits
    // back. Skipped records stay in the file.
    if (rec.host != link.host || rec.peer != peer) continue;
    // An edit that is already open must not get a second watcher on the same copy.
    if (std::find(open_ids.begin(), open_ids.end(), rec.id) != open_ids.end()) continue;
    auto remote_bytes = edit_store::hex_decode(rec.remote);
    auto sha = edit_store::hex_decode(rec.sha256);
    // The copy into base.sha256 below relies on exactly 32 bytes, which is 64 hex digits.
    if (!remote_bytes || !sha || sha->size() != 32) continue;
    auto remote = sb::RemotePath::parse(*remote_bytes);
    if (!remote) continue;
    auto work = [data_dir, rec] { return edit_store::working_copy(data_dir, rec); };
    auto copy = co_await sb::on_pool(std::move(work));
    if (!copy || !*copy) continue;
    EditBaseline base;
    std::copy(sha->begin(), sha->end(), reinterpret_cast<char*>(base.sha256.data()));
    base.size = rec.size;
    // A time outside 32 bits is left unset instead of wrapped: 4294967296 would otherwise become
    // 0.
    if (rec.mtime && *rec.mtime >= 0 && *rec.mtime <= std::int64_t(UINT32_MAX)) base.mtime = std::uint32_t(*rec.mtime);
    auto digest = co_await hash_local(**copy);
    // A copy that cannot be hashed counts as changed, so it becomes pending and is never retired
    // below.
    const bool clean = digest && *digest == base.sha256;
    auto edit = std::make_shared<RemoteEdit>(rec.id, *remote, edit_store::edit_path(data_dir, rec.id), **copy,
                                             data_dir, clean ? EditState::open : EditState::pending);
    // A clean edit untouched for a week was left behind: it retires instead.
    if (clean && now - rec.changed_at >= kRetireAfterMs) {
      // stop() accepts this because a clean edit is in the open state. No watcher was started for
      // it, so only the record and folder have to go.
      auto work = [edit] { return edit->stop().has_value(); };
      auto stopped = co_await sb::on_pool(std::move(work));
      (void)stopped;
      continue;
    }
    start(ex, link, EditStart{base, rec.changed_at, edit}, options);
    out.push_back(std::move(edit));
  }
  co_return out;
}

}  // namespace korvane::core::session::edit
