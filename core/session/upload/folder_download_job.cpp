// The download of a whole folder as one job: every file of its tree defined
// in the job's one journal as queued, then several at a time over the job's
// transfer client, each into its own partial file. A job the connection cut
// waits in its journal; its resume takes the files not yet done, the begun
// ones from their partial files.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "core/session/upload/job_common.h"

namespace korvane::core::session::upload {
namespace {

using sftp::browser::RemotePath;
using transfer_journal::JobState;
using Mode = JobOutcome::Mode;

// The item id is made once at planning and also stands in the file's journal definition, so later
// state changes find the same entry.
struct Planned {
  FolderDownloadFile file;
  RecordId item;
  std::optional<transfer_journal::IndexEntry> left;  // a begun file an earlier run left
  // Set as the file is taken, before its first await. After a cancel, fetch_all itself marks as
  // cancelled just the files where this is still false.
  bool begun = false;
};

// Wherever `error` is set, `stop` is set too, and the first error is kept. `stop` does not break
// off running files: the workers see it before they take another one.
struct Shared {
  std::vector<Planned> plan;
  std::size_t next = 0;
  std::uint64_t bytes_done = 0;
  // One cell per worker, indexed by its slot and holding the bytes of its current file.
  std::vector<std::uint64_t> in_flight;
  FolderOutcome out;
  std::optional<CodedError> error;
  bool lost = false;  // the connection went
  bool stop = false;

  // With 100 bytes in finished files and two workers at 30 and 20, the job shows 150.
  void publish(TransferControl& job) const {
    std::uint64_t n = bytes_done;
    for (auto b : in_flight) n += b;
    job.publish(n, Phase::transferring);
  }
};

// One file: on from what an earlier run left, or prepared afresh.
asio::awaitable<Result<JobOutcome>> one_file(Planned& f, JobContext& ctx, const TransferClient& client,
                                             JournalSlot& journal) {
  // A file that was only queued has no partial identity and goes the fresh way below.
  if (f.left && f.left->definition.partial_identity) {
    detail::ActiveDownload active(f.file.local);
    co_return co_await detail::resume_download_item(ctx, client, journal, f.item, *f.left);
  }
  DownloadJobInput in;
  in.ctx = ctx;
  in.remote = f.file.remote;
  // No modification time is passed on. Before prepare_download lets a file count as the same, it
  // asks the server for its current size and time.
  in.remote_size = f.file.size;
  in.local = f.file.local;
  // With false, a stale partial file in the way is dropped instead of being reported back, so
  // `partial_in_the_way` needs no handling here.
  CO_TRY(prepared, co_await detail::prepare_download(in, client, false));
  if (prepared.outcome) co_return *prepared.outcome;
  if (!prepared.partial) co_return fail_core(ErrorCode::transfer_failed);
  detail::ActiveDownload active(f.file.local);
  // This records the partial file's identity under the queued item before any transfer, which is
  // what lets a later resume continue it.
  co_return co_await detail::download_prepared(in.ctx, client, journal, f.item, std::move(prepared), f.file.remote);
}

// Every worker runs on the job's strand: `Shared` needs no lock.
asio::awaitable<void> worker(Shared& sh, std::size_t slot, const JobContext& ctx, const TransferClient& client,
                             JournalSlot& journal) {
  auto& job = *ctx.control;
  auto ex = co_await asio::this_coro::executor;
  // Nothing suspends between this test and `next++`, so two workers on the strand cannot take the
  // same file.
  while (!sh.stop && sh.next < sh.plan.size()) {
    if (job.cancel.is_cancelled()) {
      // Plain assignment loses no earlier error: one would have set `stop` and ended the loop.
      // fetch_all recognises a cancelled job by this code.
      sh.error = CodedError::core(ErrorCode::cancelled);
      sh.stop = true;
      break;
    }
    auto& f = sh.plan[sh.next++];
    f.begun = true;
    JobContext one;
    one.choice = ctx.choice;
    // The job's pause and cancel; a latch of its own per file.
    one.control = std::make_shared<TransferControl>();
    one.control->pause = job.pause;
    one.control->cancel = job.cancel;
    Cancel followed;
    // The count is the file's position, so it replaces the cell instead of adding to it.
    std::function<void(std::uint64_t)> moved = [&sh, slot, &job](std::uint64_t b) {
      sh.in_flight[slot] = b;
      sh.publish(job);
    };
    // Spawned on the worker's own executor, so that the callback touches `Shared` on the same
    // strand.
    asio::co_spawn(ex, detail::follow_file(one.control, std::move(moved), followed), asio::detached);
    auto r = co_await one_file(f, one, client, journal);
    followed.cancel();
    // Cleared before the file's size goes into `bytes_done`, or the file would be counted twice.
    sh.in_flight[slot] = 0;
    if (!r) {
      if (!sh.error) sh.error = r.error();
      sh.lost = sh.lost || detail::connection_gone(client);
      sh.stop = true;
      break;
    }
    // A file left as it is here is final for this job.
    if (r->mode == Mode::skipped || r->mode == Mode::conflict) {
      // Conflicts are stored as skipped too, so a resumed job counts them under `skipped`, not
      // `conflicts`.
      auto end = co_await detail::end_item(journal, f.item, JobState::skipped);
      if (!end && !sh.error) {
        sh.error = end.error();
        sh.stop = true;
      }
    }
    switch (r->mode) {
      case Mode::done:
        ++sh.out.done;
        // Adds the planned size, the same figure the total was summed from; an unknown size adds 0
        // to both.
        sh.bytes_done += f.file.size.value_or(0);
        sh.publish(job);
        break;
      case Mode::skipped: ++sh.out.skipped; break;
      case Mode::conflict: ++sh.out.conflicts; break;
      case Mode::interrupted:
        // An interrupted file comes back as a success with its waiting state already journaled, so
        // the error that ends the job is made here.
        if (!sh.error) sh.error = CodedError::core(ErrorCode::connection_lost);
        sh.lost = true;
        sh.stop = true;
        break;
    }
  }
}

// Shared by new and resumed jobs: runs the workers to their end, then settles the journal, and
// only then picks between outcome and error.
asio::awaitable<Result<FolderOutcome>> fetch_all(Shared& sh, const JobContext& ctx, std::size_t files_in_flight,
                                                 const TransferClient& client, JournalSlot& journal) {
  auto& job = *ctx.control;
  job.publish(sh.bytes_done, Phase::transferring);
  const std::size_t width = std::clamp<std::size_t>(files_in_flight, 1, kMaxFolderFilesInFlight);
  // A width of 4 with two files gives two workers; a requested 0 gives one. An empty plan still
  // gets one worker, which ends at once.
  const std::size_t workers = std::min(width, std::max<std::size_t>(sh.plan.size(), 1));
  // Must be sized before the workers start, since each writes to its own index.
  sh.in_flight.assign(workers, 0);
  std::function<asio::awaitable<void>(std::size_t)> make = [&](std::size_t i) {
    return worker(sh, i, ctx, client, journal);
  };
  std::function<void()> threw = [&sh] {
    if (!sh.error) sh.error = CodedError::internal();
    sh.stop = true;
  };
  auto all = detail::run_workers(workers, std::move(make), std::move(threw));
  co_await std::move(all);

  const bool cancelled = sh.error && sh.error->code == ErrorCode::cancelled;
  if (journal.kept() && cancelled) {
    std::vector<RecordId> items;
    // Begun files are left out because the transfer records their end itself.
    for (const auto& f : sh.plan)
      if (!f.begun) items.push_back(f.item);
    auto step = [items = std::move(items)](transfer_journal::Journal& j) -> Result<void> {
      for (const auto& item : items)
        if (auto e = j.index().find(item); e && !transfer_journal::is_finished(e->state))
          TRY(j.set_state(item, JobState::cancelled));
      return {};
    };
    (void)co_await journal_step(journal, std::move(step));
  }
  // After any other error the journal is not collected, so its unfinished items stay for a resume.
  if (journal.kept() && (!sh.error || cancelled)) {
    auto collect = co_await journal_step(journal, [](transfer_journal::Journal& j) -> Result<void> {
      TRY(j.collect_if_final());
      return {};
    });
    if (!collect && !sh.error) sh.error = collect.error();
  }
  // Cut by the network: the journal keeps the rest for a resume.
  if (sh.error && sh.lost && journal.kept()) {
    // A cut job is returned as an outcome, not an error, but only with a journal; without one the
    // caller gets the error.
    sh.out.interrupted = true;
    co_return sh.out;
  }
  if (sh.error) co_return std::unexpected(*sh.error);
  job.publish(sh.bytes_done, Phase::done);
  co_return sh.out;
}

}  // namespace

asio::awaitable<Result<FolderOutcome>> run_folder_download_job(FolderDownloadInput in,
                                                               std::shared_ptr<TransferClient> client) {
  auto& job = *in.ctx.control;
  if (!client || !client->browser) co_return fail_core(ErrorCode::invalid_input);
  if (job.cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  Shared sh;
  sh.out.final_path = in.local;
  sh.out.files = in.files.size();
  std::uint64_t total = 0;
  sh.plan.reserve(in.files.size());
  for (auto& f : in.files) {
    if (f.local.empty() || f.local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
    // Read before `f` is moved into the plan. Sizes of 10, unknown and 5 give a total of 15.
    total += f.size.value_or(0);
    sh.plan.push_back(Planned{std::move(f), RecordId::make(), std::nullopt, false});
  }
  job.publish_total(total);

  const auto choice = in.ctx.choice->load();
  // The definitions carry no partial identity; its absence later tells a queued file from a begun
  // one.
  auto define = [&]() -> Result<std::vector<transfer_journal::Record>> {
    std::vector<transfer_journal::Record> defs;
    defs.reserve(sh.plan.size());
    for (const auto& p : sh.plan) {
      transfer_journal::Definition d;
      d.item = p.item;
      d.remote = transfer_journal::bytes_of(p.file.remote.text());
      d.local = transfer_journal::bytes_of(p.file.local);
      d.temporary = transfer_journal::bytes_of(transfer_journal::partial_path_of(p.file.local));
      d.peer_binding = client->peer;
      d.choice = choice;
      d.size = p.file.size;
      defs.push_back(std::move(d));
    }
    return defs;
  };
  auto opened = co_await detail::open_folder_journal(in.ctx, transfer_journal::TransferDirection::download, define);
  JournalSlot journal = CO_VALUE(opened);
  sh.out.journaled = journal.kept();
  if (journal.kept()) sh.out.job = journal.journal->job();
  co_return co_await fetch_all(sh, in.ctx, in.files_in_flight, *client, journal);
}

asio::awaitable<Result<FolderOutcome>> resume_folder_download_job(JobContext ctx, RecordId job,
                                                                  std::shared_ptr<TransferClient> client,
                                                                  std::size_t files_in_flight) {
  if (!client || !client->browser) co_return fail_core(ErrorCode::invalid_input);
  if (ctx.control->cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  auto loaded = co_await detail::load_folder_journal(ctx, job, transfer_journal::TransferDirection::download);
  JournalSlot journal = CO_VALUE(loaded);
  const auto& ix = journal.journal->index();

  Shared sh;
  sh.out.journaled = true;
  sh.out.job = job;
  std::vector<std::string> locals;
  std::uint64_t total = 0;
  std::optional<transfer_journal::ConflictChoice> choice;
  for (const auto& [id, e] : ix.items) {
    const auto& d = e.definition;
    // One item bound to another server refuses the whole job before any file is touched.
    if (!d.peer_binding || *d.peer_binding != client->peer) co_return fail_core(ErrorCode::invalid_input);
    auto remote = RemotePath::parse(transfer_journal::text_of_bytes(d.remote));
    if (!remote) co_return fail_core(ErrorCode::invalid_input);
    const std::string local = transfer_journal::text_of_bytes(d.local);
    // Finished files are included, so the final folder is derived from the whole tree and not just
    // from what is left.
    locals.push_back(local);
    const std::uint64_t size = d.size.value_or(0);
    total += size;
    ++sh.out.files;
    if (e.state == JobState::done) {
      ++sh.out.done;
      // Finished bytes count in both figures: with 100 of 300 bytes done, progress starts at 100.
      sh.bytes_done += size;
      continue;
    }
    if (transfer_journal::is_finished(e.state)) {
      ++sh.out.skipped;
      continue;
    }
    Planned p{FolderDownloadFile{std::move(*remote), local, d.size}, id, std::nullopt, false};
    if (d.partial_identity) p.left = e;
    if (!choice) choice = d.choice;
    sh.plan.push_back(std::move(p));
  }
  if (sh.plan.empty()) co_return fail_core(ErrorCode::invalid_input);
  sh.out.final_path = detail::deepest_folder(locals);
  // Only `ask` gives way to the stored choice; an explicit new one stands. Files with a partial
  // file still take their overwrite setting from their own definition.
  if (ctx.choice->load() == transfer_journal::ConflictChoice::ask && choice) ctx.choice->store(*choice);
  ctx.control->publish_total(total);
  co_return co_await fetch_all(sh, ctx, files_in_flight, *client, journal);
}

}  // namespace korvane::core::session::upload
