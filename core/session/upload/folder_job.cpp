// The upload of a whole folder as one job: its tree walked once, its folders
// made first, every file defined in the job's one journal as queued, then the
// files sent several at a time over the job's transfer clients. A job that
// stopped is resumed from its journal: the files not yet done, each from where
// it stood.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <set>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "common/clock.h"
#include "core/session/upload/job_common.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/tree.h"
#include "sftp/browser/write.h"

namespace korvane::core::session::upload {
namespace {

using sftp::browser::RemotePath;
using transfer_journal::JobState;
using K = sftp::browser::BrowserError::Kind;
using Mode = JobOutcome::Mode;

sftp::browser::BrowserResult<RemotePath> joined(const RemotePath& base, const std::vector<std::string>& names) {
  RemotePath p = base;
  for (const auto& n : names) {
    p = TRY(RemotePath::join(p, n));
  }
  return p;
}

// The walk of the chosen folder: links resolved once at the choice, nothing
// followed below it.
asio::awaitable<Result<sftp::browser::LocalTree>> walk(const std::string& local) {
  if (local.empty() || local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  auto work = [local]() -> Result<sftp::browser::LocalTree> {
    const auto where = TRY(detail::canonical_local_blocking(local, true));
    const std::string root = where.folder == "/" ? "/" + where.name : where.folder + "/" + where.name;
    auto t = sftp::browser::local::walk(root);
    if (!t) return fail_core(t.error().kind == K::invalid_path ? ErrorCode::invalid_input : ErrorCode::local_io);
    return std::move(*t);
  };
  auto r = co_await sftp::browser::on_pool(std::move(work));
  if (!r) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*r);
}

// One file of the job.
struct Planned {
  std::string local;
  RemotePath target;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;             // as the walk saw it
  RecordId item;
  bool target_absent = false;                       // its folder was made by this run
  std::optional<transfer_journal::IndexEntry> left;  // what an earlier run left of it
  bool begun = false;                               // a worker took it in this run
};

struct Shared {
  std::vector<Planned> plan;
  std::size_t next = 0;
  std::uint64_t bytes_done = 0;              // of the files sent
  std::vector<std::uint64_t> in_flight;      // durable bytes of each worker's file
  FolderOutcome out;
  std::optional<CodedError> error;
  bool stop = false;
  // Files in place whose done is not yet in the journal: written a group at
  // a time, not one journal trip per file.
  std::vector<std::pair<RecordId, std::uint64_t>> ended;

  void publish(TransferControl& job) const {
    std::uint64_t n = bytes_done;
    for (auto b : in_flight) n += b;
    job.publish(n, Phase::transferring);
  }
};

std::string key_of(const std::vector<std::string>& names, std::size_t n) {
  std::string k;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) k += '/';
    k += names[i];
  }
  return k;
}

// Whether the item in the shared journal is still as the job defined it (its
// source recorded ahead, nothing sent), read under the journal's lock.
bool untouched(const JournalSlot& journal, const RecordId& item) {
  if (!journal.kept()) return false;
  std::lock_guard lock(*journal.serial);
  auto e = journal.journal->index().find(item);
  if (!e) return false;
  return e->state == JobState::queued || (e->state == JobState::running && e->offset == 0 && !e->finalized);
}

// The done of every file in `ended`, in one journal step (none of them flushed).
asio::awaitable<Result<void>> end_done(Shared& sh, JournalSlot& journal) {
  if (sh.ended.empty()) co_return Result<void>{};
  auto ended = std::exchange(sh.ended, {});
  auto step = [ended = std::move(ended)](transfer_journal::Journal& j) -> Result<void> {
    for (const auto& [item, size] : ended) {
      // The size its last source record gave (a source that changed since the walk was sent as it is now).
      auto e = j.index().find(item);
      if (!e) continue;
      const std::uint64_t sent = e->definition.size.value_or(size);
      TRY(j.record_unflushed(transfer_journal::Progress{item, sent, JobState::done, clock::now_unix_ms()}));
    }
    return {};
  };
  co_return co_await journal_step(journal, std::move(step));
}

constexpr std::size_t kDoneGroup = 64;

// Takes files until none is left or the job stops. Every worker runs on the
// job's strand: `Shared` needs no lock.
asio::awaitable<void> worker(Shared& sh, std::size_t slot, const JobContext& ctx, const TransferClient& client,
                             JournalSlot& journal) {
  auto& job = *ctx.control;
  auto ex = co_await asio::this_coro::executor;
  while (!sh.stop && sh.next < sh.plan.size()) {
    if (job.cancel.is_cancelled()) {
      sh.error = CodedError::core(ErrorCode::cancelled);
      sh.stop = true;
      break;
    }
    auto& f = sh.plan[sh.next++];
    f.begun = true;
    detail::FileHints hints;
    hints.skip_space_check = true;
    hints.target_absent = f.target_absent;
    hints.item = f.item;
    hints.caller_ends = true;
    bool placed = false;
    if (f.left) {
      auto from = co_await detail::resume_offset_of(*f.left, client);
      if (!from) {
        if (!sh.error) sh.error = from.error();
        sh.stop = true;
        break;
      }
      hints.resume_offset = from->offset;
      placed = from->in_place;
    }
    UploadJobInput one;
    one.ctx.data_dir = ctx.data_dir;
    one.ctx.host = ctx.host;
    one.ctx.choice = ctx.choice;
    // The job's pause and cancel; a latch of its own, so that one file's
    // commit does not stop the job's cancel.
    one.ctx.control = std::make_shared<TransferControl>();
    one.ctx.control->pause = job.pause;
    one.ctx.control->cancel = job.cancel;
    one.local = f.local;
    one.target = f.target;
    one.single_file = false;
    Cancel followed;
    std::function<void(std::uint64_t)> moved = [&sh, slot, &job](std::uint64_t b) {
      sh.in_flight[slot] = b;
      sh.publish(job);
    };
    asio::co_spawn(ex, detail::follow_file(one.ctx.control, std::move(moved), followed), asio::detached);
    Result<JobOutcome> r = fail_core(ErrorCode::local_io);
    if (placed) r = co_await detail::done_in_place(one, journal, f.item, *f.left->definition.size);
    else r = co_await detail::upload_with_journal(one, client, journal, hints);
    followed.cancel();
    sh.in_flight[slot] = 0;
    if (!r) {
      if (!sh.error) sh.error = r.error();
      sh.stop = true;
      break;
    }
    // A file left at its target (the same file, or a conflict under ask) is
    // final for this job: its item must not keep the journal open.
    if ((r->mode == Mode::skipped || r->mode == Mode::conflict) && untouched(journal, f.item)) {
      auto end = co_await detail::end_item(journal, f.item, JobState::skipped);
      if (!end && !sh.error) {
        sh.error = end.error();
        sh.stop = true;
      }
    }
    switch (r->mode) {
      case Mode::done:
        ++sh.out.done;
        sh.bytes_done += f.size;
        sh.publish(job);
        // The item written (a keep-both name is an item of its own).
        if (!placed) sh.ended.emplace_back(r->item, f.size);
        if (sh.ended.size() >= kDoneGroup) {
          auto end = co_await end_done(sh, journal);
          if (!end && !sh.error) {
            sh.error = end.error();
            sh.stop = true;
          }
        }
        break;
      case Mode::skipped: ++sh.out.skipped; break;
      case Mode::conflict: ++sh.out.conflicts; break;
      case Mode::interrupted:
        sh.error = CodedError::core(ErrorCode::connection_lost);
        sh.stop = true;
        break;
    }
  }
}

Result<void> check_clients(const std::vector<std::shared_ptr<TransferClient>>& clients) {
  if (clients.empty() || !clients[0] || !clients[0]->browser) return fail_core(ErrorCode::invalid_input);
  for (const auto& c : clients)
    if (!c || !c->browser || c->peer != clients[0]->peer) return fail_core(ErrorCode::invalid_input);
  return {};
}

// The free space once for every file, not once per file.
asio::awaitable<Result<void>> check_space(const sftp::browser::Browser& b, const RemotePath& folder,
                                          std::uint64_t total) {
  auto avail = co_await sftp::browser::write::available_space(b, folder);
  if (!avail) co_return std::unexpected(upload_error(avail.error()));
  if (*avail && (**avail < sftp::browser::write::kSpaceMargin || **avail - sftp::browser::write::kSpaceMargin < total))
    co_return std::unexpected(upload_error(sftp::browser::BrowserError::of(K::insufficient_space)));
  co_return Result<void>{};
}

// Files no worker took, after a cancel: their items are cancelled, and a
// temporary an earlier run left goes while it is still the file it wrote.
asio::awaitable<Result<void>> cancel_untaken(Shared& sh, const TransferClient& client, JournalSlot& journal) {
  std::vector<RecordId> items;
  for (const auto& f : sh.plan) {
    if (f.begun) continue;
    items.push_back(f.item);
    if (!f.left || f.left->definition.temporary.empty()) continue;
    auto temp = RemotePath::parse(transfer_journal::text_of_bytes(f.left->definition.temporary));
    if (!temp) continue;
    auto left = co_await sftp::browser::write::reopen_temporary(client.browser->session, *temp);
    if (left) (void)co_await sftp::browser::write::discard(*left);
  }
  if (items.empty()) co_return Result<void>{};
  auto step = [items = std::move(items)](transfer_journal::Journal& j) -> Result<void> {
    for (const auto& item : items)
      if (auto e = j.index().find(item); e && !transfer_journal::is_finished(e->state)) TRY(j.set_state(item, JobState::cancelled));
    return {};
  };
  co_return co_await journal_step(journal, std::move(step));
}

// Many small files keep more requests going than one file's writes do: each
// has its open, its writes and its last requests out at once. The client's
// own depth comes back when the job ends.
constexpr std::size_t kFolderRequestsInFlight = 128;
class DeeperPipeline {
public:
  explicit DeeperPipeline(const std::vector<std::shared_ptr<TransferClient>>& clients) : clients_(clients) {
    for (const auto& c : clients_) c->browser->session->set_depth(kFolderRequestsInFlight);
  }
  ~DeeperPipeline() {
    for (const auto& c : clients_) c->browser->session->set_depth(c->browser->depth());
  }
  DeeperPipeline(const DeeperPipeline&) = delete;
  DeeperPipeline& operator=(const DeeperPipeline&) = delete;

private:
  const std::vector<std::shared_ptr<TransferClient>>& clients_;
};

// The workers over the plan; then the journal's end.
asio::awaitable<Result<FolderOutcome>> send_all(Shared& sh, const JobContext& ctx, std::size_t files_in_flight,
                                                const std::vector<std::shared_ptr<TransferClient>>& clients,
                                                JournalSlot& journal) {
  auto& job = *ctx.control;
  job.publish(sh.bytes_done, Phase::transferring);
  const std::size_t width = std::clamp<std::size_t>(files_in_flight, 1, kMaxFolderFilesInFlight);
  // The width on each client: every server process works at once.
  const std::size_t workers = std::min(width * clients.size(), std::max<std::size_t>(sh.plan.size(), 1));
  sh.in_flight.assign(workers, 0);
  std::function<asio::awaitable<void>(std::size_t)> make = [&](std::size_t i) {
    return worker(sh, i, ctx, *clients[i % clients.size()], journal);
  };
  std::function<void()> threw = [&sh] {
    if (!sh.error) sh.error = CodedError::internal();
    sh.stop = true;
  };
  {
    DeeperPipeline deeper(clients);
    auto all = detail::run_workers(workers, std::move(make), std::move(threw));
    co_await std::move(all);
  }
  if (auto end = co_await end_done(sh, journal); !end && !sh.error) sh.error = end.error();

  // A cancelled job ends every file it did not take; a job stopped otherwise
  // leaves them queued for a resume.
  if (journal.kept() && sh.error && sh.error->code == ErrorCode::cancelled)
    (void)co_await cancel_untaken(sh, *clients[0], journal);
  // Every file final: the journal goes. Else the start-up scan offers it.
  if (journal.kept() && (!sh.error || sh.error->code == ErrorCode::cancelled)) {
    auto collect = co_await journal_step(journal, [](transfer_journal::Journal& j) -> Result<void> {
      TRY(j.collect_if_final());
      return {};
    });
    if (!collect && !sh.error) sh.error = collect.error();
  }
  // Cut by the network: the journal keeps the rest for a resume.
  if (sh.error && sh.error->code == ErrorCode::connection_lost && journal.kept()) {
    sh.out.interrupted = true;
    co_return sh.out;
  }
  if (sh.error) co_return std::unexpected(*sh.error);
  job.publish(sh.bytes_done, Phase::done);
  co_return sh.out;
}

}  // namespace

asio::awaitable<Result<FolderOutcome>> run_folder_upload_job(FolderUploadInput in,
                                                             std::vector<std::shared_ptr<TransferClient>> clients) {
  auto& job = *in.ctx.control;
  auto ok = check_clients(clients);
  CO_VALUE(ok);
  if (job.cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  CO_TRY(tree, co_await walk(in.local));
  const auto& b = *clients[0]->browser;

  Shared sh;
  const auto name = std::filesystem::path(tree.root).filename().string();
  auto target = RemotePath::join(in.into, name);
  if (!target) co_return std::unexpected(upload_error(target.error()));
  sh.out.final_path = target->text();
  sh.out.files = tree.files.size();
  sh.out.left_out = tree.skipped;

  // The folders, parents first (the walk is breadth first). One made here is
  // empty: its files need no look at their targets first.
  std::set<std::string> fresh;  // folders (relative, "/"-joined) this job made
  {
    auto made = co_await sftp::browser::tree::make_dir(b, *target);
    if (!made) co_return std::unexpected(upload_error(made.error()));
    if (*made) fresh.insert("");
  }
  for (const auto& rel : tree.folders) {
    if (job.cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
    auto p = joined(*target, rel);
    if (!p) co_return std::unexpected(upload_error(p.error()));
    auto made = co_await sftp::browser::tree::make_dir(b, *p);
    if (!made) co_return std::unexpected(upload_error(made.error()));
    if (*made) fresh.insert(key_of(rel, rel.size()));
  }

  std::uint64_t total = 0;
  sh.plan.reserve(tree.files.size());
  for (const auto& f : tree.files) {
    auto t = joined(*target, f.relative);
    if (!t) co_return std::unexpected(upload_error(t.error()));
    Planned p;
    p.local = f.path;
    p.target = std::move(*t);
    p.size = f.size;
    p.mtime_ms = f.mtime_ms;
    p.item = RecordId::make();
    p.target_absent = fresh.contains(key_of(f.relative, f.relative.size() - 1));
    sh.plan.push_back(std::move(p));
    total += f.size;
  }
  job.publish_total(total);
  auto space = co_await check_space(b, *target, total);
  CO_VALUE(space);

  const auto choice = in.ctx.choice->load();
  // Every file defined with its source as the walk saw it, in one flush: a
  // file's own upload then flushes nothing before its data (its source is
  // held already), and a resume goes on from each one's temporary or from 0.
  auto define = [&]() -> Result<std::vector<transfer_journal::Record>> {
    std::vector<transfer_journal::Record> records;
    records.reserve(2 * sh.plan.size());
    const auto now = clock::now_unix_ms();
    for (const auto& p : sh.plan) {
      records.push_back(TRY(detail::queued_upload(p.item, p.target, p.local, clients[0]->peer, choice, p.size)));
      records.push_back(transfer_journal::Source{p.item, p.size, p.mtime_ms, 0, now});
    }
    return records;
  };
  auto opened = co_await detail::open_folder_journal(in.ctx, transfer_journal::TransferDirection::upload, define);
  JournalSlot journal = CO_VALUE(opened);
  sh.out.journaled = journal.kept();
  if (journal.kept()) sh.out.job = journal.journal->job();
  co_return co_await send_all(sh, in.ctx, in.files_in_flight, clients, journal);
}

asio::awaitable<Result<FolderOutcome>> resume_folder_upload_job(JobContext ctx, RecordId job,
                                                                std::vector<std::shared_ptr<TransferClient>> clients,
                                                                std::size_t files_in_flight) {
  auto ok = check_clients(clients);
  CO_VALUE(ok);
  if (ctx.control->cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  auto loaded = co_await detail::load_folder_journal(ctx, job, transfer_journal::TransferDirection::upload);
  JournalSlot journal = CO_VALUE(loaded);
  const auto& ix = journal.journal->index();

  Shared sh;
  sh.out.journaled = true;
  sh.out.job = job;
  std::vector<std::string> targets;
  std::uint64_t total = 0, left_bytes = 0;
  std::optional<transfer_journal::ConflictChoice> choice;
  for (const auto& [id, e] : ix.items) {
    const auto& d = e.definition;
    if (!d.upload_target || !d.peer_binding || *d.peer_binding != clients[0]->peer)
      co_return fail_core(ErrorCode::invalid_input);  // another server's, or not an upload item
    auto target = RemotePath::parse(transfer_journal::text_of_bytes(*d.upload_target));
    if (!target) co_return fail_core(ErrorCode::invalid_input);
    targets.push_back(target->text());
    const std::uint64_t size = d.size.value_or(0);
    total += size;
    ++sh.out.files;
    if (e.state == JobState::done) {
      ++sh.out.done;
      sh.bytes_done += size;
      continue;
    }
    if (transfer_journal::is_finished(e.state)) {
      ++sh.out.skipped;
      continue;
    }
    Planned p;
    p.local = transfer_journal::text_of_bytes(d.local);
    p.target = std::move(*target);
    p.size = size;
    p.item = id;
    p.left = e;
    if (!choice) choice = d.choice;
    left_bytes += size;
    sh.plan.push_back(std::move(p));
  }
  if (sh.plan.empty()) co_return fail_core(ErrorCode::invalid_input);
  sh.out.final_path = detail::deepest_folder(targets);
  // The choice the row gives now, else the one the job was started with.
  if (ctx.choice->load() == transfer_journal::ConflictChoice::ask && choice) ctx.choice->store(*choice);
  ctx.control->publish_total(total);

  // Their folders again, in case one went meanwhile (an existing one is used).
  const auto& b = *clients[0]->browser;
  std::set<std::string> folders;
  for (const auto& p : sh.plan)
    if (auto parent = p.target.parent(); parent && folders.insert(parent->text()).second) {
      if (ctx.control->cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
      auto made = co_await sftp::browser::tree::ensure_dir(b, *parent);
      if (!made) co_return std::unexpected(upload_error(made.error()));
    }
  auto where = RemotePath::parse(sh.out.final_path);
  if (!where) co_return fail_core(ErrorCode::invalid_input);
  auto space = co_await check_space(b, *where, left_bytes);
  CO_VALUE(space);
  co_return co_await send_all(sh, ctx, files_in_flight, clients, journal);
}

}  // namespace korvane::core::session::upload
