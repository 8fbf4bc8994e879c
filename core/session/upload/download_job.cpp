// The download job of one file and its resume after a restart; the steps a
// folder download shares with it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <mutex>
#include <set>

#include "common/async/cancel_wait.h"
#include "common/clock.h"
#include "core/session/transfer_journal/scan.h"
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
  // A job of many files syncs each folder once per group of journal records.
  const auto where = sftp::browser::local::split_path(slot.local_path);
  slot.sync_folder = !(where && detail::folder_syncs_grouped(journal));
  for (;;) {
    Cancel stop = control.cancel.child();
    Cancel done;
    asio::co_spawn(ex, watch_pause(control.pause, stop, done), asio::detached);
    auto r = co_await sftp::browser::read::download_file(client.browser, slot, rec, stop);
    done.cancel();
    if (r && *r) {
      if (!slot.sync_folder) (void)sync_before_next_group(journal, where->folder);
      auto end = co_await detail::end_item(journal, item, JobState::done);
      CO_VALUE(end);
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
      CO_VALUE(p);
      control.publish(slot.checkpoint, Phase::paused);
      if (co_await wait_unpaused(control)) continue;
    }
    if (control.cancel.is_cancelled()) {
      auto end = co_await detail::end_item(journal, item, JobState::cancelled);
      CO_VALUE(end);
      co_await drop_partial(slot);
      co_return fail_core(ErrorCode::cancelled);
    }
    if (r) continue;  // stopped for a pause that was lifted at once
    if (detail::connection_gone(client)) {
      // The partial file and its checkpoint wait in the journal for a resume.
      auto wait = co_await detail::end_item(journal, item, JobState::waiting_for_connection);
      CO_VALUE(wait);
      if (!journal.kept()) {
        co_await drop_partial(slot);
        co_return fail_core(ErrorCode::connection_lost);
      }
      out.mode = Mode::interrupted;
      co_return out;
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

// Downloads running in this process, by local target: their partial files are
// never taken for stale ones.
std::mutex g_active_mutex;
std::set<std::string> g_active;

}  // namespace

namespace detail {

ActiveDownload::ActiveDownload(std::string local) {
  std::lock_guard lock(g_active_mutex);
  if (g_active.insert(local).second) local_ = std::move(local);
}

ActiveDownload::~ActiveDownload() {
  if (!local_) return;
  std::lock_guard lock(g_active_mutex);
  g_active.erase(*local_);
}

namespace {

// A partial file of `name` in `folder` that no download of this process
// writes and no journal may resume goes, so that it never blocks a new
// download of the same file. False when it was not there or is not ours to drop.
bool drop_stale_partial(const std::string& folder, const std::string& name) {
  const std::string local = joined(folder, name);
  {
    std::lock_guard lock(g_active_mutex);
    if (g_active.contains(local)) return false;
  }
  auto dir = sftp::browser::local::open_dir(folder);
  if (!dir) return false;
  const auto partial = sftp::browser::local::partial_name(name);
  struct stat st {};
  if (::fstatat(dir->get(), partial.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlinkat(dir->get(), partial.c_str(), 0) == 0;
}

}  // namespace

asio::awaitable<Result<PreparedDownload>> prepare_download(DownloadJobInput& in, const TransferClient& client,
                                                           bool may_resume) {
  auto& control = *in.ctx.control;
  auto cancel = control.cancel;
  if (in.local.empty() || in.local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  // The folder the user chose, links resolved once; every later step walks
  // it without following one.
  CO_TRY(where, co_await detail::canonical_local(in.local, false));
  const std::string folder = where.folder, name = where.name;

  auto look = [&]() -> asio::awaitable<Result<std::optional<ConflictKind>>> {
    auto r = co_await sftp::browser::read::check_local_target(folder, name, in.remote_size, in.remote_mtime);
    if (!r) co_return std::unexpected(download_error(r.error()));
    co_return *r;
  };
  auto look_op = look();
  auto first_look = co_await transfers_facade::with_cancel(cancel, std::move(look_op));
  std::optional<ConflictKind> found = CO_VALUE(first_look);
  const ConflictChoice choice = in.ctx.choice->load();
  // "Same" skips the download, so it is never decided on the caller's facts
  // alone: a listing read before the server's file changed would keep the
  // old copy here. The server is asked once more; only its answer can skip.
  if (found == ConflictKind::same && choice != ConflictChoice::overwrite && choice != ConflictChoice::keep_both) {
    // The server's size and time now; nothing when it has no such file.
    using Facts = std::pair<std::optional<std::uint64_t>, std::optional<std::int64_t>>;
    auto facts = [&]() -> asio::awaitable<Result<std::optional<Facts>>> {
      auto st = co_await client.browser->session->stat(in.remote.text());
      if (!st || !st->is_file()) co_return std::nullopt;
      std::optional<std::int64_t> mtime;
      if (st->mtime) mtime = std::int64_t(*st->mtime);
      co_return Facts{st->size, mtime};
    };
    auto fresh_op = facts();
    CO_TRY(fresh, co_await transfers_facade::with_cancel(cancel, std::move(fresh_op)));
    if (!fresh) {
      found = ConflictKind::differs;
    } else {
      std::tie(in.remote_size, in.remote_mtime) = *fresh;
      auto again_op = look();
      auto again = co_await transfers_facade::with_cancel(cancel, std::move(again_op));
      found = CO_VALUE(again);
    }
  }
  const std::optional<ConflictKind> kind = found;
  PreparedDownload out;
  out.folder = folder;
  out.name = name;
  bool keep_both = false;
  if (kind) {
    if (choice == ConflictChoice::keep_both) {
      keep_both = true;
    } else if (choice == ConflictChoice::overwrite) {
      if (*kind == ConflictKind::not_a_file) co_return fail_core(ErrorCode::invalid_input);
    } else {
      out.outcome.emplace();
      out.outcome->mode = *kind == ConflictKind::same ? Mode::skipped : Mode::conflict;
      out.outcome->kind = *kind;
      co_return out;
    }
  }
  out.overwrite = choice == ConflictChoice::overwrite;

  // The partial file beside the first free candidate.
  std::string candidate = name;
  bool dropped = false;
  for (std::uint16_t n = 2;; ++n) {
    if (keep_both) {
      if (n > 999) co_return fail_core(ErrorCode::already_exists);
      auto numbered = sftp::browser::conflict::keep_both_name(name, n);
      if (!numbered || sftp::browser::FileName::is_invalid(*numbered)) co_return fail_core(ErrorCode::invalid_input);
      candidate = *numbered;
    }
    auto create = [folder, candidate, overwrite = out.overwrite] {
      return PartialFile::create(folder, candidate, overwrite);
    };
    auto made = co_await sftp::browser::on_pool(std::move(create));
    if (!made) co_return fail_core(ErrorCode::local_io);
    if (*made) {
      out.partial.emplace(std::move(**made));
      break;
    }
    if (made->error().kind == K::io && !dropped) {
      // A partial file left by a download that can no longer go on: the
      // caller resumes it when a journal still names it, else it goes.
      if (may_resume) {
        out.partial_in_the_way = true;
        out.name = candidate;
        co_return out;
      }
      auto drop = [folder, candidate] { return drop_stale_partial(folder, candidate); };
      auto gone = co_await sftp::browser::on_pool(std::move(drop));
      if (gone && *gone) {
        dropped = true;
        if (keep_both) --n;
        continue;
      }
    }
    if (made->error().kind != K::already_exists) co_return std::unexpected(download_error(made->error()));
    if (!keep_both) {
      auto again = co_await sftp::browser::read::check_local_target(folder, name, in.remote_size, in.remote_mtime);
      out.outcome.emplace();
      out.outcome->mode = Mode::conflict;
      out.outcome->kind = again && *again ? **again : ConflictKind::differs;
      co_return out;
    }
    dropped = false;
  }
  out.name = candidate;
  co_return out;
}

asio::awaitable<Result<JobOutcome>> download_prepared(JobContext& ctx, const TransferClient& client,
                                                      JournalSlot& journal, RecordId item, PreparedDownload p,
                                                      RemotePath remote) {
  auto identity = sftp::browser::transfers::partial_identity(p.partial->fd());
  if (!identity) co_return fail_core(ErrorCode::transfer_failed);
  std::function<Result<void>(transfer_journal::Journal&)> replace = [item, id = *identity](transfer_journal::Journal& j) {
    return j.record(transfer_journal::ReplacePartial{item, id, clock::now_unix_ms()});
  };
  auto replaced = co_await journal_step(journal, std::move(replace));
  CO_VALUE(replaced);
  if (journal.kept()) {
    auto* partial = &*p.partial;
    const bool later = sync_before_next_group(journal, p.folder);
    auto keep = [partial, later] { return partial->keep(true, !later); };
    auto kept = co_await sftp::browser::on_pool(std::move(keep));
    if (!kept || !*kept) co_return fail_core(ErrorCode::transfer_failed);
  }
  DownloadSlot slot;
  slot.partial = std::move(p.partial);
  slot.remote = std::move(remote);
  slot.local_path = joined(p.folder, p.name);
  co_return co_await transfer(ctx, client, journal, slot, item, p.overwrite);
}

asio::awaitable<Result<JobOutcome>> resume_download_item(JobContext& ctx, const TransferClient& client,
                                                         JournalSlot& journal, RecordId item,
                                                         const transfer_journal::IndexEntry& entry) {
  const transfer_journal::Definition def = entry.definition;
  auto remote = RemotePath::parse(transfer_journal::text_of_bytes(def.remote));
  auto where = sftp::browser::local::split_path(transfer_journal::text_of_bytes(def.local));
  if (!remote || !where || !def.partial_identity) co_return fail_core(ErrorCode::invalid_input);
  const std::uint64_t offset = entry.offset;

  auto reopen = [w = *where, id = *def.partial_identity] { return PartialFile::reopen(w.folder, w.name, id); };
  auto got = co_await sftp::browser::on_pool(std::move(reopen));
  if (!got) co_return fail_core(ErrorCode::local_io);
  JobOutcome out;
  out.item = item;
  out.job = journal.kept() ? journal.journal->job() : RecordId{};
  out.journaled = journal.kept();
  DownloadSlot slot;
  if (*got) {
    slot.partial.emplace(std::move(**got));
    slot.checkpoint = offset;
  } else if (got->error().kind == K::missing_partial || got->error().kind == K::changed) {
    // Gone or replaced meanwhile: a new partial file, and the transfer starts again.
    if (got->error().kind == K::changed) {
      auto drop = [w = *where] { return drop_stale_partial(w.folder, w.name); };
      (void)co_await sftp::browser::on_pool(std::move(drop));
    }
    auto create = [w = *where] { return PartialFile::create(w.folder, w.name, false); };
    auto made = co_await sftp::browser::on_pool(std::move(create));
    if (!made) co_return fail_core(ErrorCode::local_io);
    if (!*made) co_return std::unexpected(download_error(made->error()));
    auto id = sftp::browser::transfers::partial_identity((*made)->fd());
    if (!id) co_return fail_core(ErrorCode::transfer_failed);
    auto* p = &**made;
    const bool later = sync_before_next_group(journal, where->folder);
    auto keep = [p, later] { return p->keep(true, !later); };
    (void)co_await sftp::browser::on_pool(std::move(keep));
    std::function<Result<void>(transfer_journal::Journal&)> replace = [item, id = *id](transfer_journal::Journal& j) {
      return j.record(transfer_journal::ReplacePartial{item, id, clock::now_unix_ms()});
    };
    auto replaced = co_await journal_step(journal, std::move(replace));
    CO_VALUE(replaced);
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
  co_return co_await transfer(ctx, client, journal, slot, item, def.choice == ConflictChoice::overwrite);
}

}  // namespace detail

namespace {

// The unfinished download item of this host's journals that writes `local`, if any.
std::optional<std::pair<RecordId, RecordId>> journal_naming(const std::filesystem::path& data_dir, const RecordId& host,
                                                            const std::string& local,
                                                            const transfer_journal::PeerBinding& peer) {
  auto scanned = transfer_journal::scan_journals(data_dir);
  for (const auto& j : scanned.jobs) {
    if (j.host != host || j.direction != transfer_journal::TransferDirection::download) continue;
    for (const auto& [id, e] : j.items)
      if (transfer_journal::text_of_bytes(e.definition.local) == local && e.definition.peer_binding &&
          *e.definition.peer_binding == peer && e.definition.partial_identity)
        return std::pair{j.job, id};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<JobOutcome>> run_download_job(DownloadJobInput in, std::shared_ptr<TransferClient> client) {
  auto first = co_await detail::prepare_download(in, *client, in.ctx.data_dir && in.ctx.host);
  detail::PreparedDownload prepared = CO_VALUE(first);
  if (prepared.partial_in_the_way) {
    // A cut download of this file: it goes on from its partial file when a
    // journal still names it (the server's file checked unchanged first).
    auto find = [dir = *in.ctx.data_dir, host = *in.ctx.host, local = joined(prepared.folder, prepared.name),
                 peer = client->peer] { return journal_naming(dir, host, local, peer); };
    auto named = co_await sftp::browser::on_pool(std::move(find));
    if (named && *named) {
      auto resumed = co_await resume_download_job(in.ctx, (*named)->first, (*named)->second, client);
      if (resumed || resumed.error().code != ErrorCode::invalid_input) co_return resumed;
    }
    auto again = co_await detail::prepare_download(in, *client, false);
    prepared = CO_VALUE(again);
  }
  if (prepared.outcome) co_return *prepared.outcome;
  if (!prepared.partial) co_return fail_core(ErrorCode::transfer_failed);
  const std::string local = joined(prepared.folder, prepared.name);
  detail::ActiveDownload active(local);

  const RecordId item = RecordId::make();
  auto identity = sftp::browser::transfers::partial_identity(prepared.partial->fd());
  auto opened = co_await detail::open_journal(in.ctx, transfer_journal::TransferDirection::download);
  JournalSlot journal = CO_VALUE(opened);
  transfer_journal::Definition def;
  def.item = item;
  def.remote = transfer_journal::bytes_of(in.remote.text());
  def.local = transfer_journal::bytes_of(local);
  def.temporary = transfer_journal::bytes_of(transfer_journal::partial_path_of(local));
  if (identity) def.partial_identity = *identity;
  def.peer_binding = client->peer;  // a resume is never continued on another server
  def.choice = in.ctx.choice->load();
  std::function<Result<void>(transfer_journal::Journal&)> define = [def](transfer_journal::Journal& j) {
    return j.record(def);
  };
  auto defined = co_await journal_step(journal, std::move(define));
  CO_VALUE(defined);

  // A partial file the journal names survives a failure for a resume, once
  // its folder entry is durable.
  if (journal.kept() && def.partial_identity) {
    auto* p = &*prepared.partial;
    auto keep = [p] { return p->keep(true); };
    auto kept = co_await sftp::browser::on_pool(std::move(keep));
    if (!kept || !*kept) co_return fail_core(ErrorCode::transfer_failed);
  }
  DownloadSlot slot;
  slot.partial = std::move(prepared.partial);
  slot.remote = in.remote;
  slot.local_path = local;
  co_return co_await transfer(in.ctx, *client, journal, slot, item, prepared.overwrite);
}

asio::awaitable<Result<JobOutcome>> resume_download_job(JobContext ctx, RecordId job, RecordId item,
                                                        std::shared_ptr<TransferClient> client) {
  CO_TRY(journal, co_await detail::load_journal(ctx, job));
  auto entry = transfer_journal::match_job(journal.journal->index(), job, item, client->peer,
                                           transfer_journal::TransferDirection::download);
  if (!entry || (ctx.host && journal.journal->index().host != *ctx.host)) co_return fail_core(ErrorCode::invalid_input);
  const transfer_journal::IndexEntry e = *entry;
  detail::ActiveDownload active(transfer_journal::text_of_bytes(e.definition.local));
  co_return co_await detail::resume_download_item(ctx, *client, journal, item, e);
}

}  // namespace korvane::core::session::upload
