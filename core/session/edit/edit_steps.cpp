/*
 * Moves an edit's content between the local copy and the server and keeps the baseline, the size,
 * time and digest both sides last agreed on. snapshot() makes it after a download, write_back()
 * compares the server with it and replaces it after an upload, and record_state() carries it into
 * the store. Transfers run as upload jobs under a child of the caller's cancel token, and
 * downloads are held to the size cap while they run and once more at the end.
 */
#include "core/session/edit/edit_steps.h"

#include <sys/stat.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/strand.h"
#include "common/log.h"
#include "core/session/transfers_facade.h"
#include "core/session/upload/jobs.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::edit {
namespace {

namespace sb = sftp::browser;
using transfer_journal::ConflictChoice;
using upload::JobOutcome;

// The running copy grew past the cap (a server that did not say its size):
// the job is cancelled through its own control, so it cleans up after itself.
asio::awaitable<void> cap_watch(std::shared_ptr<upload::TransferControl> control, std::shared_ptr<bool> exceeded) {
  // This loop never returns by itself; it ends when the job it is raced against in download_copy()
  // finishes.
  auto seen = control->progress.get();
  for (;;) {
    // Asks once and then goes on waiting. Returning here would win the race and cut the job off
    // before it has cleaned up.
    if (seen.value.bytes > kMaxEditBytes && !*exceeded) {
      *exceeded = true;
      control->request_cancel();
    }
    seen = co_await control->progress.changed(seen.version);
  }
}

asio::awaitable<bool> chmod_private(fs::path p) {
  auto work = [p] { return ::chmod(p.c_str(), 0600) == 0; };
  auto r = co_await sb::on_pool(std::move(work));
  co_return r && *r;
}

asio::awaitable<Result<std::shared_ptr<TransferClient>>> client_of(const EditLink& link, Cancel cancel) {
  // A link without a way to connect reads as a lost connection, so callers need no check of their
  // own.
  if (!link.open_client) co_return fail_core(ErrorCode::connection_lost);
  auto opening = link.open_client(std::move(cancel));
  co_return co_await std::move(opening);
}

}  // namespace

// The path is taken by value because the work outlives the call expression. A pool failure and an
// unreadable file both come back as none.
asio::awaitable<std::optional<Digest>> hash_local(fs::path copy) {
  auto work = [copy] { return edit_store::file_sha256(copy); };
  auto r = co_await sb::on_pool(std::move(work));
  if (!r) co_return std::nullopt;
  co_return *r;
}

asio::awaitable<Result<EditBaseline>> snapshot(const TransferClient& client, const sb::RemotePath& remote,
                                               const fs::path& copy) {
  auto st = co_await client.browser->session->stat(remote.text());
  if (!st) co_return fail_core(ErrorCode::transfer_failed);
  auto digest = co_await hash_local(copy);
  if (!digest) co_return fail_core(ErrorCode::local_io);
  // Size and time stay optional as the server gave them. write_back() compares them as they are,
  // so a value missing both times counts as equal.
  co_return EditBaseline{st->size, st->mtime, *digest};
}

asio::awaitable<Result<fs::path>> download_copy(std::shared_ptr<TransferClient> client, const sb::RemotePath& remote,
                                                const fs::path& folder, const std::string& name, bool replace,
                                                Cancel cancel) {
  upload::DownloadJobInput in;
  // No journal: an edit's copy is taken again from the server, never resumed.
  in.ctx.choice = upload::make_choice(replace ? ConflictChoice::overwrite : ConflictChoice::ask);
  in.ctx.control->cancel = cancel.child();
  in.remote = remote;
  in.local = (folder / name).string();
  // Taken before `in` is moved into the job; cap_watch() needs it while the job runs.
  auto control = in.ctx.control;
  auto exceeded = std::make_shared<bool>(false);
  using namespace asio::experimental::awaitable_operators;
  auto job = upload::run_download_job(std::move(in), std::move(client));
  auto cap = cap_watch(control, exceeded);
  // The first branch to finish ends the other. Both touch the plain bool behind `exceeded`, so
  // they share one strand.
  auto raced = co_await async::on_a_strand(std::move(job) || std::move(cap));
  // Asked first: a job stopped for its size ends like a cancelled one, and its own result would
  // hide the reason.
  if (*exceeded) co_return fail_core(ErrorCode::resource_exhausted);
  // Index 0 is the job; the cap branch has no way to finish first by returning.
  if (raced.index() != 0) co_return fail_core(ErrorCode::internal);
  auto r = std::move(std::get<0>(raced));
  // Looked at before the job's result, so a caller who cancelled gets `cancelled` and not whatever
  // error the job ended with.
  if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  CO_CHECK(r);
  if (r->mode != JobOutcome::Mode::done) co_return fail_core(ErrorCode::transfer_failed);
  fs::path copy = r->final_path;
  // Never executable, whatever mode the server's file had.
  if (!co_await chmod_private(copy)) co_return fail_core(ErrorCode::local_io);
  std::error_code ec;
  // Catches a copy that finished before the cap branch saw its last bytes. A failing file_size()
  // returns the largest possible value, and the test of `ec` keeps that from being taken for a
  // file that is too large.
  if (fs::file_size(copy, ec) > kMaxEditBytes && !ec) co_return fail_core(ErrorCode::resource_exhausted);
  co_return copy;
}

// One client serves the download and the look after it. The edit's old baseline is not touched
// here; the caller has to put the returned one in its place.
asio::awaitable<Result<EditBaseline>> reload(const EditLink& link, RemoteEdit& edit) {
  CO_TRY(client, co_await client_of(link, edit.cancel()));
  auto name = edit.copy().filename().string();
  CO_CHECK(co_await download_copy(client, edit.remote(), edit.folder(), name, true, edit.cancel()));
  co_return co_await snapshot(*client, edit.remote(), edit.copy());
}

asio::awaitable<Result<std::uint64_t>> upload_file(const EditLink& link, const fs::path& copy, const sb::RemotePath& target,
                                          ConflictChoice choice, Cancel cancel) {
  CO_TRY(client, co_await client_of(link, cancel));
  co_return co_await upload_file(std::move(client), copy, target, choice, std::move(cancel));
}

asio::awaitable<Result<std::uint64_t>> upload_file(std::shared_ptr<TransferClient> client, const fs::path& copy,
                                                   const sb::RemotePath& target, ConflictChoice choice, Cancel cancel) {
  upload::UploadJobInput in;
  in.ctx.choice = upload::make_choice(choice);
  in.ctx.control->cancel = cancel.child();
  in.local = copy.string();
  in.target = target;
  // Kept because `in` is moved away, and the byte count is read from it at the end.
  auto control = in.ctx.control;
  auto job = upload::run_upload_job(std::move(in), std::move(client));
  CO_TRY(r, co_await transfers_facade::with_cancel(cancel, std::move(job)));
  // A job can end without an error and still not have written the file; any mode but done is a
  // failure here.
  if (r.mode != JobOutcome::Mode::done) co_return fail_core(ErrorCode::transfer_failed);
  co_return control->progress.get().value.bytes;
}

// Returns the state the edit should go to: open when the content is up, conflict when the server's
// file is gone or differs, pending when the attempt failed and the changes are still only local.
// `baseline` changes only on open.
asio::awaitable<EditState> write_back(const EditLink& link, RemoteEdit& edit, EditBaseline& baseline,
                                      const Digest& digest, bool check_remote) {
  auto client = co_await client_of(link, edit.cancel());
  if (!client) co_return EditState::pending;
  if (check_remote) {
    auto st = co_await (*client)->browser->session->stat(edit.remote().text());
    if (!st) {
      if (st.error().is_status(sftp::proto::kNoSuchFile)) co_return EditState::conflict;
      co_return EditState::pending;
    }
    // Any difference counts, not just a newer time: with a baseline of 1200 bytes at time 5000, a
    // server file of 1200 bytes at 4999 is a conflict too.
    if (!st->is_file() || st->size != baseline.size || st->mtime != baseline.mtime) co_return EditState::conflict;
  }
  // Once stop() has closed the edit this is false and nothing is sent. Once it is true, stop()
  // refuses while the state stays uploading.
  if (!edit.publish(EditState::uploading)) co_return EditState::pending;
  // One client for the check, the upload and the look after it: a channel
  // costs round trips that a small edit's upload does not.
  auto up = co_await upload_file(*client, edit.copy(), edit.remote(), ConflictChoice::overwrite, edit.cancel());
  if (!up) {
    log::logger("korvane_core::edit")->info("edit write-back failed: {}", code_text(up.error().code));
    co_return EditState::pending;
  }
  // Only the server's time is looked at: the digest is the one of what went
  // up (a save made during the upload stays a change), so the copy is not
  // read again. And the size that went up: a server write between the upload
  // and this look is not taken for ours, the next check sees it.
  auto st = co_await (*client)->browser->session->stat(edit.remote().text());
  if (!st) co_return EditState::pending;
  // If 500 bytes went up and someone else has made it 520 since, the baseline says 500 and the
  // next check finds a conflict. Without a size from the server it stays empty, or each later
  // comparison would fail.
  baseline = EditBaseline{st->size ? std::optional<std::uint64_t>(*up) : std::nullopt, st->mtime, digest};
  co_return EditState::open;
}

asio::awaitable<void> record_state(const RemoteEdit& edit, std::optional<std::int64_t> changed_at,
                                   std::optional<EditBaseline> baseline) {
  if (!edit.data_dir()) co_return;
  // Directory and id are copied out, so the work on the pool never touches the edit itself.
  auto dir = *edit.data_dir();
  auto id = edit.id();
  auto step = [dir, id, changed_at, baseline] {
    auto r = edit_store::modify(dir, [&](std::vector<edit_store::SavedEdit>& all) {
      for (auto& e : all) {
        if (e.id != id) continue;
        if (baseline) {
          e.size = baseline->size;
          e.mtime = baseline->mtime ? std::optional<std::int64_t>(*baseline->mtime) : std::nullopt;
          e.sha256 = edit_store::hex_lower(
              std::string_view(reinterpret_cast<const char*>(baseline->sha256.data()), baseline->sha256.size()));
        }
        if (changed_at) e.changed_at = *changed_at;
        return true;
      }
      // No record has this id, for instance after stop() removed it: nothing is written and it is
      // not created again.
      return false;
    });
    return r.has_value();
  };
  (void)co_await sb::on_pool(std::move(step));
}

}  // namespace korvane::core::session::edit
