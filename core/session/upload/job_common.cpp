/*
 * Shared groundwork of the transfer jobs: it maps browser errors, opens and loads journals, writes
 * item end states, runs a folder job's workers and waits for the connection to end. Blocking work
 * leaves the coroutine through on_pool or journal_step, and a pool call that fails comes back as
 * local_io. A folder journal goes through a fixed order: opened or loaded, defined or checked,
 * then shared, after which its steps take the grouped path in journal_step.
 */
#include "core/session/upload/job_common.h"

#include <cstdlib>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "common/async/strand.h"
#include "common/clock.h"
#include "common/log.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::upload {

using sftp::browser::BrowserError;
using K = BrowserError::Kind;

CodedError upload_error(const BrowserError& e) {
  // The server's reason goes with it for the row to say.
  auto out = CodedError::core(sftp::browser::transfer_code(e));
  if (e.kind == K::permission_denied || e.kind == K::not_found || e.kind == K::source_changed ||
      e.kind == K::insufficient_space)
    out.details["reason"] = std::string(e.code_text());
  return out;
}

CodedError download_error(const BrowserError& e) {
  // As for uploads, but a target that exists is a failed transfer here.
  if (e.kind == K::already_exists) return CodedError::core(ErrorCode::transfer_failed);
  // An already_exists error never gets past the check above, so what transfer_code makes of it
  // matters to uploads only.
  return upload_error(e);
}

namespace detail {

asio::awaitable<Result<JournalSlot>> open_journal(const JobContext& ctx, transfer_journal::TransferDirection d) {
  JournalSlot slot;
  // Not an error: the slot goes back empty, and journal_step on an empty slot succeeds without
  // running its step, so callers need no separate path for a job without a journal.
  if (!ctx.data_dir || !ctx.host) {
    log::logger("korvane_core::transfers")
        ->warn("transfer without a journal: {}", !ctx.host ? "the session has no saved host" : "no data folder");
    co_return slot;
  }
  // Holds copies of the folder and host, so the pool thread never reads through ctx.
  auto create = [base = *ctx.data_dir, host = *ctx.host, d] { return transfer_journal::Journal::create(base, host, d); };
  auto j = co_await sftp::browser::on_pool(std::move(create));
  if (!j) co_return fail_core(ErrorCode::local_io);
  slot.journal.emplace(CO_VALUE(*j));
  co_return slot;
}

asio::awaitable<Result<JournalSlot>> load_journal(const JobContext& ctx, const RecordId& job) {
  // A resume has nothing to go on without its journal, so here a missing folder is refused, where
  // open_journal carries on.
  if (!ctx.data_dir) co_return fail_core(ErrorCode::invalid_input);
  auto load = [base = *ctx.data_dir, job] { return transfer_journal::Journal::load(base, job); };
  auto j = co_await sftp::browser::on_pool(std::move(load));
  if (!j) co_return fail_core(ErrorCode::local_io);
  JournalSlot slot;
  slot.journal.emplace(CO_VALUE(*j));
  co_return slot;
}

asio::awaitable<Result<JournalSlot>> open_folder_journal(
    const JobContext& ctx, transfer_journal::TransferDirection d,
    std::function<Result<std::vector<transfer_journal::Record>>()> define) {
  auto opened = co_await open_journal(ctx, d);
  JournalSlot journal = CO_VALUE(opened);
  // Shared only after the definitions: a group's writer holds the journal's
  // address, and the slot moves to the caller.
  if (!journal.kept()) {
    share_journal(journal);
    co_return journal;
  }
  // Asked only once a journal exists; if it fails, the job ends with no item defined.
  CO_TRY(defs, define());
  auto step = [defs = std::move(defs)](transfer_journal::Journal& j) -> Result<void> {
    j.defer_sync();  // one flush for every definition
    for (const auto& def : defs) TRY(j.record(def));
    return j.sync_deferred();
  };
  // The slot has no batch yet, so this runs as one pool task of its own, and the job goes on only
  // after the flush has succeeded.
  auto defined = co_await journal_step(journal, std::move(step));
  CO_VALUE(defined);
  share_journal(journal);
  co_return journal;
}

asio::awaitable<Result<JournalSlot>> load_folder_journal(const JobContext& ctx, const RecordId& job,
                                                         transfer_journal::TransferDirection d) {
  CO_TRY(loaded, co_await load_journal(ctx, job));
  const auto& ix = loaded.journal->index();
  // The journal must run in direction d. Its host is compared only when ctx names one, so a
  // context without a host passes on the direction alone.
  if (ix.direction != d || (ctx.host && ix.host != *ctx.host)) co_return fail_core(ErrorCode::invalid_input);
  share_journal(loaded);
  co_return std::move(loaded);
}

// Without an offset the item keeps the one last recorded: an item at 4096 ended as cancelled gets
// the record {item, 4096, cancelled}. An item missing from the index gets no record, and that
// still counts as success.
asio::awaitable<Result<void>> end_item(JournalSlot& slot, const RecordId& item, transfer_journal::JobState state,
                                       std::optional<std::uint64_t> offset, bool flush) {
  std::function<Result<void>(transfer_journal::Journal&)> step = [item, state, offset, flush, collect = slot.collect](
                                                                      transfer_journal::Journal& j) -> Result<void> {
    if (auto e = j.index().find(item)) {
      const transfer_journal::Progress p{item, offset.value_or(e->offset), state, clock::now_unix_ms()};
      TRY(flush ? j.record(p) : j.record_unflushed(p));
    }
    // A journal that ended before its item was defined goes too.
    if (collect) TRY(j.collect_if_final());
    return {};
  };
  co_return co_await journal_step(slot, std::move(step));
}

// Both serial and batch must be set for journal_step to group. Call it before any worker uses the
// slot: replacing them later would leave earlier steps and new ones under different locks.
void share_journal(JournalSlot& journal) {
  journal.serial = std::make_shared<std::mutex>();
  journal.batch = make_journal_batch();
  journal.collect = false;  // the files end one by one: only the job's end may collect
}

asio::awaitable<void> follow_file(std::shared_ptr<TransferControl> file, std::function<void(std::uint64_t)> moved,
                                  Cancel done) {
  // The value present at the start is not reported; only later changes reach moved. A change that
  // arrives together with the cancel of done is dropped too.
  auto seen = file->progress.get();
  while (!done.is_cancelled()) {
    auto next = file->progress.changed(seen.version);
    auto r = co_await async::unless_cancelled(std::move(next), done);
    if (!r || done.is_cancelled()) co_return;
    seen = *r;
    moved(seen.value.bytes);
  }
}

// Completion is counted by messages, one for each worker whether it returned or threw, and the
// channel has room for count of them. The handlers hold references to finished and threw, so this
// frame must not end before the last receive. With a count of 0 it returns at once.
asio::awaitable<void> run_workers(std::size_t count, std::function<asio::awaitable<void>(std::size_t)> make,
                                  std::function<void()> threw) {
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  async::Channel<bool> finished(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The handler runs on the strand: a worker that threw stops the others.
    auto w = make(i);
    asio::co_spawn(strand, std::move(w), [&finished, &threw](std::exception_ptr e) {
      if (e) threw();
      finished.try_send(true);
    });
  }
  for (std::size_t i = 0; i < count; ++i) (void)co_await finished.receive();
}

std::string deepest_folder(const std::vector<std::string>& paths) {
  std::optional<std::string> common;
  for (const auto& path : paths) transfer_journal::hold_in_folder(common, path);
  // No paths leave common unset, which gives the root.
  return common.value_or("/");
}

bool connection_gone(const TransferClient& c) {
  if (c.browser && c.browser->session && c.browser->session->ended()) return true;
  // Relies on the order of the phases: kClosed and whatever ranks above it count as gone.
  return c.phase && c.phase->get() >= ssh::connection::kClosed;
}

// Needs a browser with a session, unlike connection_gone, which accepts null for either; the phase
// may be missing here as well.
asio::awaitable<void> until_gone(const TransferClient& c) {
  // Copies of the shared pointers keep both cells alive during the wait, as ended is a reference
  // into the session.
  auto session = c.browser->session;
  auto phase = c.phase;
  auto& ended = session->ended_watch();
  auto seen = ended.get();
  // Both cells wake the wait; either one ending is enough.
  for (;;) {
    if (seen.value || (phase && phase->get() >= ssh::connection::kClosed)) co_return;
    if (phase) {
      using namespace asio::experimental::awaitable_operators;
      auto a = ended.changed(seen.version);
      auto p = phase->watch().changed(phase->watch().get().version);
      auto r = co_await async::on_a_strand(std::move(a) || std::move(p));
      // Index 0 means the session's cell changed. For index 1 seen stays as it is, and the top of
      // the loop reads the phase afresh; a phase change short of kClosed just waits again.
      if (r.index() == 0) seen = std::get<0>(r);
    } else {
      seen = co_await ended.changed(seen.version);
    }
  }
}

// With whole_path the last component is resolved too, so the file must exist; without it only the
// folder is. If /home/a/link points to /data/x.bin, true gives /data and x.bin, while false gives
// /home/a and link.
Result<sftp::browser::local::FolderAndName> canonical_local_blocking(const std::string& path, bool whole_path) {
  std::string real = path;
  if (whole_path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return fail_core(ErrorCode::local_io);
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
    // released with free.
    real = r;
    std::free(r);
  }
  auto parts = sftp::browser::local::split_path(real);
  if (!parts) return fail_core(ErrorCode::invalid_input);
  auto folder = sftp::browser::local::canonical_folder(parts->folder);
  if (!folder) return fail_core(ErrorCode::invalid_input);
  parts->folder = std::move(*folder);
  return std::move(*parts);
}

asio::awaitable<Result<sftp::browser::local::FolderAndName>> canonical_local(std::string path, bool whole_path) {
  auto work = [path, whole_path] { return canonical_local_blocking(path, whole_path); };
  auto r = co_await sftp::browser::on_pool(std::move(work));
  // Two results are nested: the outer one says whether the pool ran the work, the inner one is the
  // helper's own and passes through unchanged.
  if (!r) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*r);
}

}  // namespace detail
}  // namespace korvane::core::session::upload
