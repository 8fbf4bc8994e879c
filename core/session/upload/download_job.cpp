// The download job of one file and its resume after a restart.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "common/async/cancel_wait.h"
#include "common/clock.h"
#include "core/session/transfers_facade.h"
#include "core/session/upload/job_common.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/read.h"

namespace korvane::core::session::upload {
namespace {

using sftp::browser::BrowserError;
using sftp::browser::DownloadSlot;
using sftp::browser::PartialFile;
using sftp::browser::RemotePath;
using transfer_journal::JobState;
using K = BrowserError::Kind;
using Mode = JobOutcome::Mode;

// Fires `stop` when the pause flag goes up; ends with `done`.
asio::awaitable<void> watch_pause(std::shared_ptr<sftp::browser::PauseSignal> pause, Cancel stop, Cancel done) {
  auto seen = pause->cell().get();
  while (!done.is_cancelled()) {
    if (seen.value) {
      stop.cancel();
      co_return;
    }
    auto next = pause->cell().changed(seen.version);
    auto r = co_await async::unless_cancelled(std::move(next), done);
    if (!r) co_return;
    seen = *r;
  }
}

// Until the pause flag is down again; false when the job was cancelled meanwhile.
asio::awaitable<bool> wait_unpaused(TransferControl& c) {
  auto seen = c.pause->cell().get();
  while (seen.value) {
    if (c.cancel.is_cancelled()) co_return false;
    auto next = c.pause->cell().changed(seen.version);
    auto r = co_await async::unless_cancelled(std::move(next), c.cancel);
    if (!r) co_return false;
    seen = *r;
  }
  co_return !c.cancel.is_cancelled();
}

// The partial file goes unless a journal names it for a resume.
asio::awaitable<void> drop_partial(DownloadSlot& slot) {
  if (!slot.partial) co_return;
  auto drop = [p = std::move(*slot.partial)]() mutable {
    (void)p.keep(false);
    PartialFile gone = std::move(p);
    return true;
  };
  slot.partial.reset();
  (void)co_await sftp::browser::on_pool(std::move(drop));
}

// The file loop with pause and resume: done, stopped by cancel, or an error.
asio::awaitable<Result<JobOutcome>> transfer(JobContext& ctx, const TransferClient& client, JournalSlot& journal,
                                             DownloadSlot& slot, RecordId item, bool overwrite) {
  auto& control = *ctx.control;
  DownloadJournalRecorder rec(journal, control, item, slot, overwrite);
  JobOutcome out;
  out.item = item;
  out.journaled = journal.kept();
  if (journal.kept()) out.job = journal.journal->job();
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    Cancel stop = control.cancel.child();
    Cancel done;
    asio::co_spawn(ex, watch_pause(control.pause, stop, done), asio::detached);
    auto r = co_await sftp::browser::read::download_file(client.browser, slot, rec, stop);
    done.cancel();
    if (r && *r) {
      auto end = co_await detail::end_item(journal, item, JobState::done);
      if (!end) co_return std::unexpected(end.error());
      control.publish(slot.checkpoint, Phase::done);
      out.mode = Mode::done;
      out.final_path = **r;
      co_return out;
    }
    if (journal.error) {
      auto err = *journal.error;
      (void)co_await detail::end_item(journal, item, JobState::failed);
      co_await drop_partial(slot);
      co_return std::unexpected(err);
    }
    const bool cancelled = control.cancel.is_cancelled();
    if (r && !cancelled && control.pause->paused()) {
      auto p = co_await detail::end_item(journal, item, JobState::paused, slot.checkpoint);
      if (!p) co_return std::unexpected(p.error());
      control.publish(slot.checkpoint, Phase::paused);
      if (co_await wait_unpaused(control)) continue;
    }
    if (control.cancel.is_cancelled()) {
      auto end = co_await detail::end_item(journal, item, JobState::cancelled);
      if (!end) co_return std::unexpected(end.error());
      co_await drop_partial(slot);
      co_return fail_core(ErrorCode::cancelled);
    }
    if (r) continue;  // stopped for a pause that was lifted at once
    if (detail::connection_gone(client)) {
      // The partial file and its checkpoint wait in the journal for a resume.
      auto wait = co_await detail::end_item(journal, item, JobState::waiting_for_connection);
      if (!wait) co_return std::unexpected(wait.error());
      if (!journal.kept()) co_await drop_partial(slot);
      co_return fail_core(ErrorCode::connection_lost);
    }
    auto err = download_error(r.error());
    (void)co_await detail::end_item(journal, item, JobState::failed);
    co_await drop_partial(slot);
    co_return std::unexpected(err);
  }
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

asio::awaitable<Result<JobOutcome>> run_download_job(DownloadJobInput in, std::shared_ptr<TransferClient> client) {
  auto& control = *in.ctx.control;
  auto cancel = control.cancel;
  if (in.local.empty() || in.local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  // The folder the user chose, links resolved once; every later step walks
  // it without following one.
  auto where = co_await detail::canonical_local(in.local, false);
  if (!where) co_return std::unexpected(where.error());
  const std::string folder = where->folder, name = where->name;

  auto look = [&]() -> asio::awaitable<Result<std::optional<ConflictKind>>> {
    auto r = co_await sftp::browser::read::check_local_target(folder, name, in.remote_size, in.remote_mtime);
    if (!r) co_return std::unexpected(download_error(r.error()));
    co_return *r;
  };
  auto look_op = look();
  auto found = co_await transfers_facade::with_cancel(cancel, std::move(look_op));
  if (!found) co_return std::unexpected(found.error());
  const ConflictChoice choice = in.ctx.choice->load();
  // "Same" skips the download, so it is never decided on the caller's facts
  // alone: a listing read before the server's file changed would keep the
  // old copy here. The server is asked once more; only its answer can skip.
  if (*found == ConflictKind::same && choice != ConflictChoice::overwrite && choice != ConflictChoice::keep_both) {
    // The server's size and time now; nothing when it has no such file.
    using Facts = std::pair<std::optional<std::uint64_t>, std::optional<std::int64_t>>;
    auto facts = [&]() -> asio::awaitable<Result<std::optional<Facts>>> {
      auto st = co_await client->browser->session->stat(in.remote.text());
      if (!st || !st->is_file()) co_return std::nullopt;
      std::optional<std::int64_t> mtime;
      if (st->mtime) mtime = std::int64_t(*st->mtime);
      co_return Facts{st->size, mtime};
    };
    auto fresh_op = facts();
    auto fresh = co_await transfers_facade::with_cancel(cancel, std::move(fresh_op));
    if (!fresh) co_return std::unexpected(fresh.error());
    if (!*fresh) {
      *found = ConflictKind::differs;
    } else {
      std::tie(in.remote_size, in.remote_mtime) = **fresh;
      auto again_op = look();
      found = co_await transfers_facade::with_cancel(cancel, std::move(again_op));
      if (!found) co_return std::unexpected(found.error());
    }
  }
  const std::optional<ConflictKind> kind = *found;
  JobOutcome out;
  bool keep_both = false;
  if (kind) {
    if (choice == ConflictChoice::keep_both) {
      keep_both = true;
    } else if (choice == ConflictChoice::overwrite) {
      if (*kind == ConflictKind::not_a_file) co_return fail_core(ErrorCode::invalid_input);
    } else {
      out.mode = *kind == ConflictKind::same ? Mode::skipped : Mode::conflict;
      out.kind = *kind;
      co_return out;
    }
  }
  const bool overwrite = choice == ConflictChoice::overwrite;

  // The partial file beside the first free candidate.
  std::string candidate = name;
  std::optional<PartialFile> partial;
  for (std::uint16_t n = 2;; ++n) {
    if (keep_both) {
      if (n > 999) co_return fail_core(ErrorCode::already_exists);
      auto numbered = sftp::browser::conflict::keep_both_name(name, n);
      if (!numbered || sftp::browser::FileName::is_invalid(*numbered)) co_return fail_core(ErrorCode::invalid_input);
      candidate = *numbered;
    }
    auto create = [folder, candidate, overwrite] { return PartialFile::create(folder, candidate, overwrite); };
    auto made = co_await sftp::browser::on_pool(std::move(create));
    if (!made) co_return fail_core(ErrorCode::local_io);
    if (*made) {
      partial.emplace(std::move(**made));
      break;
    }
    if (made->error().kind != K::already_exists) co_return std::unexpected(download_error(made->error()));
    if (!keep_both) {
      auto again = co_await sftp::browser::read::check_local_target(folder, name, in.remote_size, in.remote_mtime);
      out.mode = Mode::conflict;
      out.kind = again && *again ? **again : ConflictKind::differs;
      co_return out;
    }
  }

  const RecordId item = RecordId::make();
  const std::string local = joined(folder, candidate);
  auto identity = sftp::browser::transfers::partial_identity(partial->fd());
  auto opened = co_await detail::open_journal(in.ctx, transfer_journal::TransferDirection::download);
  if (!opened) co_return std::unexpected(opened.error());
  JournalSlot journal = std::move(*opened);
  transfer_journal::Definition def;
  def.item = item;
  def.remote = transfer_journal::bytes_of(in.remote.text());
  def.local = transfer_journal::bytes_of(local);
  def.temporary = transfer_journal::bytes_of(transfer_journal::partial_path_of(local));
  if (identity) def.partial_identity = *identity;
  def.peer_binding = client->peer;  // a resume is never continued on another server
  def.choice = choice;
  std::function<Result<void>(transfer_journal::Journal&)> define = [def](transfer_journal::Journal& j) {
    return j.record(def);
  };
  auto defined = co_await journal_step(journal, std::move(define));
  if (!defined) co_return std::unexpected(defined.error());

  // A partial file the journal names survives a failure for a resume, once
  // its folder entry is durable.
  if (journal.kept() && def.partial_identity) {
    auto* p = &*partial;
    auto keep = [p] { return p->keep(true); };
    auto kept = co_await sftp::browser::on_pool(std::move(keep));
    if (!kept || !*kept) co_return fail_core(ErrorCode::transfer_failed);
  }
  DownloadSlot slot;
  slot.partial = std::move(partial);
  slot.remote = in.remote;
  slot.local_path = local;
  co_return co_await transfer(in.ctx, *client, journal, slot, item, overwrite);
}

asio::awaitable<Result<JobOutcome>> resume_download_job(JobContext ctx, RecordId job, RecordId item,
                                                        std::shared_ptr<TransferClient> client) {
  auto loaded = co_await detail::load_journal(ctx, job);
  if (!loaded) co_return std::unexpected(loaded.error());
  auto& journal = *loaded;
  auto entry = transfer_journal::match_job(journal.journal->index(), job, item, client->peer,
                                           transfer_journal::TransferDirection::download);
  if (!entry || (ctx.host && journal.journal->index().host != *ctx.host)) co_return fail_core(ErrorCode::invalid_input);
  const transfer_journal::Definition def = entry->definition;
  auto remote = RemotePath::parse(transfer_journal::text_of_bytes(def.remote));
  auto where = sftp::browser::local::split_path(transfer_journal::text_of_bytes(def.local));
  if (!remote || !where) co_return fail_core(ErrorCode::invalid_input);
  const std::uint64_t offset = entry->offset;

  auto reopen = [w = *where, id = *def.partial_identity] { return PartialFile::reopen(w.folder, w.name, id); };
  auto got = co_await sftp::browser::on_pool(std::move(reopen));
  if (!got) co_return fail_core(ErrorCode::local_io);
  JobOutcome out;
  out.item = item;
  out.job = job;
  out.journaled = true;
  DownloadSlot slot;
  if (*got) {
    slot.partial.emplace(std::move(**got));
    slot.checkpoint = offset;
  } else if (got->error().kind == K::missing_partial) {
    // Gone meanwhile: a new partial file, and the transfer starts again.
    auto create = [w = *where] { return PartialFile::create(w.folder, w.name, false); };
    auto made = co_await sftp::browser::on_pool(std::move(create));
    if (!made) co_return fail_core(ErrorCode::local_io);
    if (!*made) co_return std::unexpected(download_error(made->error()));
    auto id = sftp::browser::transfers::partial_identity((*made)->fd());
    if (!id) co_return fail_core(ErrorCode::transfer_failed);
    auto* p = &**made;
    auto keep = [p] { return p->keep(true); };
    (void)co_await sftp::browser::on_pool(std::move(keep));
    std::function<Result<void>(transfer_journal::Journal&)> replace = [item, id = *id](transfer_journal::Journal& j) {
      return j.record(transfer_journal::ReplacePartial{item, id, clock::now_unix_ms()});
    };
    auto replaced = co_await journal_step(journal, std::move(replace));
    if (!replaced) co_return std::unexpected(replaced.error());
    slot.partial.emplace(std::move(**made));
  } else if (got->error().kind == K::already_exists) {
    // The target is there now: the user decides.
    out.mode = Mode::conflict;
    co_return out;
  } else {
    (void)co_await detail::end_item(journal, item, JobState::failed);
    co_return std::unexpected(download_error(got->error()));
  }
  slot.remote = *remote;
  slot.local_path = transfer_journal::text_of_bytes(def.local);
  if (def.size) slot.saved.size = *def.size;
  if (def.mtime && *def.mtime >= 0) {
    slot.saved.time_known = true;
    slot.saved.mtime = std::uint32_t(*def.mtime / 1000);
  }
  co_return co_await transfer(ctx, *client, journal, slot, item, def.choice == ConflictChoice::overwrite);
}

}  // namespace korvane::core::session::upload
