// The upload job of one file, its resume after a restart, and giving up an
// interrupted one.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <fcntl.h>
#include <sys/stat.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/async/strand.h"
#include "common/clock.h"
#include "core/session/transfers_facade.h"
#include "core/session/upload/held_journal.h"
#include "core/session/upload/job_common.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/write.h"

namespace korvane::core::session::upload {
namespace {

using namespace asio::experimental::awaitable_operators;
using sftp::browser::BrowserError;
using sftp::browser::RemotePath;
using transfer_journal::JobState;
using K = BrowserError::Kind;
using Mode = JobOutcome::Mode;

struct Source {
  sftp::browser::local::FolderAndName where;
  std::string path;
  struct stat st {};
};

// The file the user chose, links resolved once, opened without following one.
asio::awaitable<Result<std::pair<Source, UniqueFd>>> open_source(const std::string& local) {
  if (local.empty() || local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  // One step on the pool: links resolved, then the file opened.
  auto open = [local]() -> Result<std::pair<Source, UniqueFd>> {
    const auto w = TRY(detail::canonical_local_blocking(local, true));
    auto fd = sftp::browser::local::open_file(w.folder, w.name);
    if (!fd) return fail_core(fd.error().kind == K::invalid_path ? ErrorCode::invalid_input : ErrorCode::local_io);
    Source s;
    s.where = w;
    s.path = w.folder == "/" ? "/" + w.name : w.folder + "/" + w.name;
    if (::fstat(fd->get(), &s.st) < 0) return fail_core(ErrorCode::local_io);
    if (!S_ISREG(s.st.st_mode)) return fail_core(ErrorCode::invalid_input);
    return std::pair(std::move(s), std::move(*fd));
  };
  auto r = co_await sftp::browser::on_pool(std::move(open));
  if (!r) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*r);
}

transfers_facade::LocalFacts facts_of(const struct stat& st) {
  transfers_facade::LocalFacts f;
  f.size = std::uint64_t(st.st_size);
  f.mtime = std::int64_t(st.st_mtim.tv_sec);
  f.mtime_known = st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000;
  return f;
}

// Whether the journal defines the item; a shared journal is read under its lock.
bool has_item(const JournalSlot& journal, const RecordId& item) {
  if (!journal.kept()) return false;
  std::unique_lock<std::mutex> lock;
  if (journal.serial) lock = std::unique_lock(*journal.serial);
  return journal.journal->index().find(item) != nullptr;
}

struct Attempt {
  RemotePath target;
  bool replace = false;
  RecordId item;
  std::optional<std::uint64_t> resume_offset;
  // The first trip asked ahead for this target and item.
  std::shared_ptr<sftp::browser::PreparedUpload> prepared;
};

// One run of the write with the journal: done, the browser's error, or the
// connection gone.
asio::awaitable<Result<JobOutcome>> write_once(const UploadJobInput& in, const TransferClient& client,
                                               JournalSlot& journal, const Attempt& a,
                                               std::optional<std::pair<Source, UniqueFd>> opened,
                                               const detail::FileHints& hints) {
  // The source the conflict check looked at, else opened again.
  Result<std::pair<Source, UniqueFd>> src = fail_core(ErrorCode::local_io);
  if (opened) src = std::move(*opened);
  else src = co_await open_source(in.local);
  auto [source, fd] = CO_VALUE(src);
  const auto facts = facts_of(source.st);
  std::optional<std::int64_t> mtime_ms;
  if (facts.mtime_known) mtime_ms = facts.mtime * 1000;
  auto& control = *in.ctx.control;
  UploadJournalRecorder rec(journal, control, a.item, transfer_journal::bytes_of(in.target.text()),
                            transfer_journal::bytes_of(source.path), client.peer, in.ctx.choice->load(), mtime_ms);
  sftp::browser::UploadRequest req;
  req.size = facts.size;
  req.source = std::move(fd);
  req.source_path = source.path;
  req.source_mtime = {source.st.st_mtim.tv_sec, std::uint32_t(source.st.st_mtim.tv_nsec)};
  if (facts.mtime_known && facts.mtime <= std::int64_t(UINT32_MAX)) req.mtime = std::uint32_t(facts.mtime);
  req.overwrite = a.replace;
  req.transfer_id = a.item.bytes();
  req.cancel = control.cancel;
  req.pause = control.pause;
  req.recorder = &rec;
  req.recheck_source = true;
  req.follow_target_link = in.single_file;
  req.resume_offset = a.resume_offset;
  req.skip_space_check = hints.skip_space_check;
  // A file new in a folder this job made replaces nothing: no flush of its own.
  req.flush = !hints.target_absent;
  req.known_absent = hints.target_absent && !a.replace;
  if (a.target == in.target) req.prepared = a.prepared;

  auto write = sftp::browser::write::upload_file(client.browser, a.target, std::move(req));
  auto gone = detail::until_gone(client);
  auto raced = co_await async::on_a_strand(std::move(write) || std::move(gone));
  JobOutcome out;
  out.item = a.item;
  out.journaled = journal.kept();
  if (journal.kept()) out.job = journal.journal->job();
  const bool lost = raced.index() == 1 || detail::connection_gone(client);
  if (raced.index() == 0) {
    auto& r = std::get<0>(raced);
    if (r) {
      // Done is written only now, after the rename put the file in place,
      // and without a flush of its own: lost in a crash, a resume of the
      // finalized item finds the file in place and ends it there.
      if (!hints.caller_ends) {
        auto end = co_await detail::end_item(journal, a.item, JobState::done, facts.size, false);
        CO_VALUE(end);
      }
      control.publish(facts.size, Phase::done);
      out.mode = Mode::done;
      out.final_path = r->text();
      co_return out;
    }
    if (r.error().kind == K::cancelled) {
      auto end = co_await detail::end_item(journal, a.item, JobState::cancelled);
      CO_VALUE(end);
      co_return fail_core(ErrorCode::cancelled);
    }
    if (journal.error) {
      auto err = *journal.error;
      (void)co_await detail::end_item(journal, a.item, JobState::failed);
      co_return std::unexpected(err);
    }
    if (r.error().kind == K::already_exists) co_return std::unexpected(upload_error(r.error()));
    if (!lost) {
      auto end = co_await detail::end_item(journal, a.item, JobState::failed);
      CO_VALUE(end);
      co_return std::unexpected(upload_error(r.error()));
    }
  }
  // The connection went: the item waits in the journal for a resume.
  auto wait = co_await detail::end_item(journal, a.item, JobState::waiting_for_connection);
  CO_VALUE(wait);
  if (has_item(journal, a.item)) {
    out.mode = Mode::interrupted;
    co_return out;
  }
  co_return fail_core(ErrorCode::connection_lost);
}

// Steps 3 to 13: the conflict check, the choice, the attempts.
asio::awaitable<Result<JobOutcome>> run(const UploadJobInput& in, const TransferClient& client,
                                        std::optional<RecordId> resume_item, std::optional<std::uint64_t> resume_offset,
                                        JournalSlot* existing, const detail::FileHints& hints = {}) {
  auto& control = *in.ctx.control;
  auto cancel = control.cancel;
  if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  Attempt a;
  if (!resume_item) resume_item = hints.item;
  if (!resume_offset) resume_offset = hints.resume_offset;
  a.item = resume_item.value_or(RecordId::make());
  a.target = in.target;
  a.resume_offset = resume_offset;

  // The source is opened on the pool while the target is looked at; a fresh
  // upload asks the free space and makes its temporary in the same trip.
  using Found = std::optional<sftp::browser::Attrs>;
  Result<std::pair<Source, UniqueFd>> src = fail_core(ErrorCode::local_io);
  Result<Found> probed = Found();
  if (hints.target_absent) {
    src = co_await open_source(in.local);
  } else {
    auto look = [&]() -> asio::awaitable<Result<Found>> {
      if (!a.resume_offset) {
        auto p = co_await sftp::browser::write::prepare(client.browser, in.target, a.item.bytes(),
                                                        !hints.skip_space_check, control.pause != nullptr);
        if (!p) co_return std::unexpected(upload_error(p.error()));
        a.prepared = std::move(*p);
        co_return a.prepared->target;
      }
      auto r = co_await sftp::browser::conflict::probe_target(*client.browser, in.target);
      if (!r) co_return std::unexpected(upload_error(r.error()));
      co_return std::move(*r);
    };
    auto look_op = look();
    auto opening = open_source(in.local);
    auto looking = transfers_facade::with_cancel(cancel, std::move(look_op));
    auto both = co_await (std::move(opening) && std::move(looking));
    src = std::move(std::get<0>(both));
    probed = std::move(std::get<1>(both));
  }
  if (!src || !probed) co_await sftp::browser::write::drop_prepared(std::exchange(a.prepared, nullptr));
  CO_CHECK(src);
  CO_CHECK(probed);
  const auto facts = facts_of(src->first.st);
  std::optional<std::pair<Source, UniqueFd>> opened(std::move(*src));

  std::optional<ConflictKind> kind;
  if (!hints.target_absent) {
    auto check = [&]() -> asio::awaitable<Result<std::optional<ConflictKind>>> {
      auto r = co_await transfers_facade::check_conflict_on(*client.browser, in.target, std::move(*probed), facts,
                                                            in.single_file);
      if (!r) co_return std::unexpected(upload_error(r.error()));
      co_return *r;
    };
    auto checked_op = check();
    auto found = co_await transfers_facade::with_cancel(cancel, std::move(checked_op));
    if (!found) co_await sftp::browser::write::drop_prepared(std::exchange(a.prepared, nullptr));
    kind = CO_VALUE(found);
  }

  JobOutcome out;
  const ConflictChoice first_choice = in.ctx.choice->load();
  // Only an overwrite writes the temporary made ahead beside a taken name.
  if (kind && first_choice != ConflictChoice::overwrite)
    co_await sftp::browser::write::drop_prepared(std::exchange(a.prepared, nullptr));
  if (kind) {
    if (first_choice == ConflictChoice::ask) {
      out.mode = *kind == ConflictKind::same ? Mode::skipped : Mode::conflict;
      out.kind = *kind;
      co_return out;
    }
    if (first_choice == ConflictChoice::overwrite && *kind == ConflictKind::not_a_file) {
      co_await sftp::browser::write::drop_prepared(std::exchange(a.prepared, nullptr));
      co_return fail_core(ErrorCode::invalid_input);
    }
  }

  for (int n = 2;; ++n) {
    if (n > 999) co_return fail_core(ErrorCode::already_exists);
    const ConflictChoice choice = in.ctx.choice->load();
    if (choice == ConflictChoice::keep_both && kind) {
      auto search = [&]() -> asio::awaitable<Result<RemotePath>> {
        auto r = co_await transfers_facade::find_keep_both_target(*client.browser, in.target);
        if (!r) co_return std::unexpected(upload_error(r.error()));
        co_return std::move(*r);
      };
      auto search_op = search();
      auto t = co_await transfers_facade::with_cancel(cancel, std::move(search_op));
      a.target = CO_VALUE(t);
      co_await sftp::browser::write::drop_prepared(std::exchange(a.prepared, nullptr));
      // An item defined ahead names the requested target: the sibling is an
      // item of its own, defined before the first one is left.
      if (existing && resume_item && a.item == *resume_item && !(a.target == in.target)) {
        const RecordId fresh_item = RecordId::make();
        CO_TRY(def, detail::queued_upload(fresh_item, a.target, in.local, client.peer, choice, facts.size));
        auto step = [d = std::move(def)](transfer_journal::Journal& j) -> Result<void> {
          if (j.index().find(d.item)) return {};
          return j.record(d);
        };
        auto defined = co_await journal_step(*existing, std::move(step));
        CO_VALUE(defined);
        (void)co_await detail::end_item(*existing, a.item, JobState::skipped);
        a.item = fresh_item;
        a.resume_offset.reset();
      }
    }
    a.replace = choice == ConflictChoice::overwrite && kind.has_value();
    JournalSlot fresh;
    JournalSlot* journal = existing;
    if (!journal) {
      auto opened = co_await detail::open_journal(in.ctx, transfer_journal::TransferDirection::upload);
      fresh = CO_VALUE(opened);
      journal = &fresh;
    }
    auto r = co_await write_once(in, client, *journal, a, std::exchange(opened, std::nullopt), hints);
    a.prepared.reset();  // taken by the first attempt
    if (r || r.error().code != ErrorCode::already_exists) co_return r;
    // Someone else's file took the name during the write.
    if (in.ctx.choice->load() == ConflictChoice::keep_both && kind) {
      auto end = co_await detail::end_item(*journal, a.item, JobState::skipped);
      (void)end;
      a.item = RecordId::make();
      a.resume_offset.reset();
      continue;
    }
    (void)co_await detail::end_item(*journal, a.item, JobState::conflict);
    out.mode = Mode::conflict;
    out.kind = ConflictKind::differs;
    co_return out;
  }
}

// An item whose temporary is gone, committed or small enough to compare
// whole: the rename happened when the target is a file of the source's size
// and time ending in (holding all of) the source's bytes.
asio::awaitable<Result<bool>> in_place(const transfer_journal::IndexEntry& entry, const TransferClient& client,
                                       int source_fd) {
  const auto& d = entry.definition;
  if (!d.upload_target || !d.size) co_return false;
  auto s = client.browser->session;
  const std::string temp = transfer_journal::text_of_bytes(d.temporary);
  const std::string target = transfer_journal::text_of_bytes(*d.upload_target);
  auto left = co_await s->lstat(temp);
  if (left) co_return false;
  if (!left.error().is_status(sftp::proto::kNoSuchFile)) co_return std::unexpected(upload_error(sftp::browser::from_client(left.error())));
  auto st = co_await s->lstat(target);
  if (!st) {
    if (st.error().is_status(sftp::proto::kNoSuchFile)) co_return false;
    co_return std::unexpected(upload_error(sftp::browser::from_client(st.error())));
  }
  if (!st->is_file() || st->size != d.size) co_return false;
  if (d.mtime && (!st->mtime || std::int64_t(*st->mtime) * 1000 != *d.mtime)) co_return false;
  auto h = co_await s->open(target, sftp::proto::kOpenRead);
  if (!h) co_return std::unexpected(upload_error(sftp::browser::from_client(h.error())));
  auto tail = co_await sftp::browser::read::verify_tail(*client.browser, *h, source_fd, *d.size);
  (void)co_await s->close(*h);
  if (!tail) co_return std::unexpected(upload_error(tail.error()));
  co_return *tail == *d.size;
}

}  // namespace

namespace detail {

Result<transfer_journal::Definition> queued_upload(const RecordId& item, const RemotePath& target,
                                                   const std::string& local, const transfer_journal::PeerBinding& peer,
                                                   ConflictChoice choice, std::uint64_t size) {
  auto temp = sftp::browser::write::temp_name(target, item.bytes());
  if (!temp) return std::unexpected(upload_error(temp.error()));
  transfer_journal::Definition d;
  d.item = item;
  d.remote = transfer_journal::bytes_of(target.text());
  d.local = transfer_journal::bytes_of(local);
  d.temporary = transfer_journal::bytes_of(temp->text());
  d.upload_target = d.remote;
  d.peer_binding = peer;
  d.choice = choice;
  d.size = size;
  return d;
}

asio::awaitable<Result<ResumeFrom>> resume_offset_of(const transfer_journal::IndexEntry& entry,
                                                     const TransferClient& client) {
  using Out = ResumeFrom;
  // Never begun, or ended without a resumable temporary: from 0.
  if (entry.state == JobState::queued || entry.state == JobState::failed) co_return Out();
  if (entry.definition.temporary.empty()) co_return Out();
  // The same source as before, or the temporary cannot be continued.
  CO_TRY(src, co_await open_source(transfer_journal::text_of_bytes(entry.definition.local)));
  const auto facts = facts_of(src.first.st);
  const bool same = entry.definition.size == facts.size &&
                    entry.definition.mtime == (facts.mtime_known ? std::optional(facts.mtime * 1000) : std::nullopt);
  const bool whole = entry.definition.size && *entry.definition.size <= sftp::browser::kTailCompare;
  if (same && (entry.finalized || whole)) {
    auto placed = co_await in_place(entry, client, src.second.get());
    if (CO_VALUE(placed)) co_return Out{std::nullopt, true};
  }
  if (same) co_return Out{entry.offset};
  auto temp = RemotePath::parse(transfer_journal::text_of_bytes(entry.definition.temporary));
  if (temp) {
    auto left = co_await sftp::browser::write::reopen_temporary(client.browser->session, *temp);
    if (left) (void)co_await sftp::browser::write::discard(*left);
  }
  co_return Out();
}

asio::awaitable<Result<JobOutcome>> done_in_place(const UploadJobInput& in, JournalSlot& journal, const RecordId& item,
                                                  std::uint64_t size) {
  auto end = co_await end_item(journal, item, JobState::done, size);
  CO_VALUE(end);
  in.ctx.control->publish_total(size);
  in.ctx.control->publish(size, Phase::done);
  JobOutcome out;
  out.item = item;
  out.journaled = journal.kept();
  if (journal.kept()) out.job = journal.journal->job();
  out.final_path = in.target.text();
  co_return out;
}

asio::awaitable<Result<JobOutcome>> upload_with_journal(const UploadJobInput& in, const TransferClient& client,
                                                        JournalSlot& journal, FileHints hints) {
  co_return co_await run(in, client, std::nullopt, std::nullopt, &journal, hints);
}
}  // namespace detail

namespace {

// An item of a held journal, on from where it stood.
asio::awaitable<Result<JobOutcome>> resume_held(JobContext ctx, RecordId job, RecordId item,
                                                const TransferClient& client, JournalSlot& journal) {
  std::optional<transfer_journal::IndexEntry> entry;
  {
    // Other jobs may write the journal meanwhile.
    std::unique_lock<std::mutex> lock;
    if (journal.serial) lock = std::unique_lock(*journal.serial);
    const auto& ix = journal.journal->index();
    if (!ctx.host || ix.host == *ctx.host)
      if (auto e = transfer_journal::match_job(ix, job, item, client.peer, transfer_journal::TransferDirection::upload))
        entry = *e;
  }
  if (!entry) co_return fail_core(ErrorCode::invalid_input);
  auto target = RemotePath::parse(transfer_journal::text_of_bytes(*entry->definition.upload_target));
  if (!target) co_return fail_core(ErrorCode::invalid_input);
  UploadJobInput in;
  in.ctx = std::move(ctx);
  // The choice the row gives now, else the one the item was defined with.
  if (in.ctx.choice->load() == ConflictChoice::ask) in.ctx.choice->store(entry->definition.choice);
  in.local = transfer_journal::text_of_bytes(entry->definition.local);
  in.target = std::move(*target);
  in.single_file = false;
  CO_TRY(from, co_await detail::resume_offset_of(*entry, client));
  if (from.in_place) co_return co_await detail::done_in_place(in, journal, item, *entry->definition.size);
  co_return co_await run(in, client, item, from.offset, &journal);
}

}  // namespace

asio::awaitable<Result<JobOutcome>> run_upload_job(UploadJobInput in, std::shared_ptr<TransferClient> client) {
  if (!in.ctx.request_journal) co_return co_await run(in, *client, std::nullopt, std::nullopt, nullptr);
  CO_TRY(hold, co_await hold_request_journal(in.ctx, in.ctx.request_journal, client->peer));
  auto& slot = hold->slot();
  detail::FileHints hints;
  hints.item = take_request_item(*hold, in.local, in.target);
  auto r = co_await run(in, *client, std::nullopt, std::nullopt, &slot, hints);
  if (hints.item && slot.kept()) {
    // Every write ends its item; one still as it was defined ahead was never
    // begun (a conflict left for the user, a source that could not be read).
    bool untouched = false;
    {
      std::lock_guard lock(*slot.serial);
      auto e = slot.journal->index().find(*hints.item);
      untouched = e && e->state == JobState::running && e->offset == 0 && !e->finalized;
    }
    if (untouched) (void)co_await detail::end_item(slot, *hints.item, JobState::skipped);
  }
  co_await let_go(std::move(hold));
  co_return r;
}

asio::awaitable<Result<JobOutcome>> resume_upload_job(JobContext ctx, RecordId job, RecordId item,
                                                      std::shared_ptr<TransferClient> client) {
  // Another job of this process may hold the journal (the jobs of one request share it).
  CO_TRY(hold, co_await hold_journal(ctx, job));
  auto r = co_await resume_held(std::move(ctx), job, item, *client, hold->slot());
  co_await let_go(std::move(hold));
  co_return r;
}


asio::awaitable<Result<void>> give_up_upload(const std::filesystem::path& data_dir, const RecordId& host, RecordId job,
                                             RecordId item, std::shared_ptr<TransferClient> client) {
  // Through the holder when other jobs of this process hold the journal.
  JobContext ctx;
  ctx.data_dir = data_dir;
  ctx.host = host;
  CO_TRY(hold, co_await hold_journal(ctx, job));
  auto temp = std::make_shared<std::optional<RemotePath>>();
  auto step = [host, peer = client->peer, item, temp](transfer_journal::Journal& j) -> Result<void> {
    if (auto e = j.index().find(item); e && !e->definition.temporary.empty())
      if (auto t = RemotePath::parse(transfer_journal::text_of_bytes(e->definition.temporary))) *temp = *t;
    return transfer_journal::cancel_item(j, host, peer, item);
  };
  auto cancelled = co_await journal_step(hold->slot(), std::move(step));
  co_await let_go(std::move(hold));  // the last hold collects a journal left with nothing to resume
  CO_VALUE(cancelled);
  if (!*temp) co_return Result<void>{};
  // It goes only while it is still the file this transfer wrote.
  auto left = co_await sftp::browser::write::reopen_temporary(client->browser->session, **temp);
  if (!left) co_return Result<void>{};
  auto d = co_await sftp::browser::write::discard(*left);
  if (!d && d.error().kind != K::changed) co_return std::unexpected(upload_error(d.error()));
  co_return Result<void>{};
}

}  // namespace korvane::core::session::upload

namespace korvane::core::session::transfer_journal {

Result<void> cancel_item(Journal& j, const RecordId& host, const PeerBinding& peer, const RecordId& item) {
  const auto& ix = j.index();
  if (ix.direction != TransferDirection::upload || ix.host != host) return fail_core(ErrorCode::invalid_input);
  auto e = ix.find(item);
  if (!e || !e->definition.peer_binding || *e->definition.peer_binding != peer) return fail_core(ErrorCode::invalid_input);
  switch (e->state) {
    case JobState::queued:
    case JobState::preflight:
    case JobState::waiting_for_connection:
    case JobState::paused:
    case JobState::failed: break;  // a failure an earlier run left: given up as well
    default: return fail_core(ErrorCode::invalid_input);
  }
  return j.record(Progress{item, e->offset, JobState::cancelled, clock::now_unix_ms()});
}

}  // namespace korvane::core::session::transfer_journal
