// The upload of a whole folder as one job: its tree walked once, its folders
// made first, then its files sent several at a time over the job's one
// transfer client, each an item of the job's one journal.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <set>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "core/session/upload/job_common.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local_tree.h"
#include "sftp/browser/tree.h"
#include "sftp/browser/write.h"

namespace korvane::core::session::upload {
namespace {

using sftp::browser::RemotePath;
using K = sftp::browser::BrowserError::Kind;
using Mode = JobOutcome::Mode;

sftp::browser::BrowserResult<RemotePath> joined(const RemotePath& base, const std::vector<std::string>& names) {
  RemotePath p = base;
  for (const auto& n : names) {
    auto next = RemotePath::join(p, n);
    if (!next) return std::unexpected(next.error());
    p = std::move(*next);
  }
  return p;
}

// The walk of the chosen folder: links resolved once at the choice, nothing
// followed below it.
asio::awaitable<Result<sftp::browser::LocalTree>> walk(const std::string& local) {
  if (local.empty() || local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  auto work = [local]() -> Result<sftp::browser::LocalTree> {
    auto where = detail::canonical_local_blocking(local, true);
    if (!where) return std::unexpected(where.error());
    const std::string root = where->folder == "/" ? "/" + where->name : where->folder + "/" + where->name;
    auto t = sftp::browser::local::walk(root);
    if (!t) return fail_core(t.error().kind == K::invalid_path ? ErrorCode::invalid_input : ErrorCode::local_io);
    return std::move(*t);
  };
  auto r = co_await sftp::browser::on_pool(std::move(work));
  if (!r) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*r);
}

struct Shared {
  const sftp::browser::LocalTree* tree = nullptr;
  RemotePath target;
  std::set<std::string> fresh;  // folders (relative, "/"-joined) this job made
  std::size_t next = 0;
  std::uint64_t bytes_done = 0;              // of the files sent
  std::vector<std::uint64_t> in_flight;      // durable bytes of each worker's file
  FolderOutcome out;
  std::optional<CodedError> error;
  bool stop = false;

  void publish(TransferControl& job) const {
    std::uint64_t n = bytes_done;
    for (auto b : in_flight) n += b;
    job.publish(n, Phase::transferring);
  }
};

// Carries one file's durable bytes into the job's progress until `done`.
asio::awaitable<void> follow(std::shared_ptr<TransferControl> file, Shared& sh, std::size_t slot,
                             TransferControl& job, Cancel done) {
  auto seen = file->progress.get();
  while (!done.is_cancelled()) {
    auto next = file->progress.changed(seen.version);
    auto r = co_await async::unless_cancelled(std::move(next), done);
    if (!r || done.is_cancelled()) co_return;
    seen = *r;
    sh.in_flight[slot] = seen.value.bytes;
    sh.publish(job);
  }
}

std::string key_of(const std::vector<std::string>& names, std::size_t n) {
  std::string k;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) k += '/';
    k += names[i];
  }
  return k;
}

// Takes files until none is left or the job stops. Every worker runs on the
// job's strand: `Shared` needs no lock.
asio::awaitable<void> worker(Shared& sh, std::size_t slot, const FolderUploadInput& in, const TransferClient& client,
                             JournalSlot& journal) {
  auto& job = *in.ctx.control;
  auto ex = co_await asio::this_coro::executor;
  while (!sh.stop && sh.next < sh.tree->files.size()) {
    if (job.cancel.is_cancelled()) {
      sh.error = CodedError::core(ErrorCode::cancelled);
      sh.stop = true;
      break;
    }
    const auto& f = sh.tree->files[sh.next++];
    auto target = joined(sh.target, f.relative);
    if (!target) {
      sh.error = upload_error(target.error());
      sh.stop = true;
      break;
    }
    UploadJobInput one;
    one.ctx.data_dir = in.ctx.data_dir;
    one.ctx.host = in.ctx.host;
    one.ctx.choice = in.ctx.choice;
    // The job's pause and cancel; a latch of its own, so that one file's
    // commit does not stop the job's cancel.
    one.ctx.control = std::make_shared<TransferControl>();
    one.ctx.control->pause = job.pause;
    one.ctx.control->cancel = job.cancel;
    one.local = f.path;
    one.target = std::move(*target);
    one.single_file = false;
    detail::FileHints hints;
    hints.skip_space_check = true;
    hints.target_absent = sh.fresh.contains(key_of(f.relative, f.relative.size() - 1));
    Cancel followed;
    asio::co_spawn(ex, follow(one.ctx.control, sh, slot, job, followed), asio::detached);
    auto r = co_await detail::upload_with_journal(one, client, journal, hints);
    followed.cancel();
    sh.in_flight[slot] = 0;
    if (!r) {
      if (!sh.error) sh.error = r.error();
      sh.stop = true;
      break;
    }
    switch (r->mode) {
      case Mode::done:
        ++sh.out.done;
        sh.bytes_done += f.size;
        sh.publish(job);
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

}  // namespace

asio::awaitable<Result<FolderOutcome>> run_folder_upload_job(FolderUploadInput in,
                                                             std::shared_ptr<TransferClient> client) {
  std::vector<std::shared_ptr<TransferClient>> one{std::move(client)};
  co_return co_await run_folder_upload_job(std::move(in), std::move(one));
}

asio::awaitable<Result<FolderOutcome>> run_folder_upload_job(FolderUploadInput in,
                                                             std::vector<std::shared_ptr<TransferClient>> clients) {
  auto& job = *in.ctx.control;
  if (clients.empty() || !clients[0] || !clients[0]->browser) co_return fail_core(ErrorCode::invalid_input);
  for (const auto& c : clients)
    if (!c || !c->browser || c->peer != clients[0]->peer) co_return fail_core(ErrorCode::invalid_input);
  if (job.cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  auto tree = co_await walk(in.local);
  if (!tree) co_return std::unexpected(tree.error());
  const auto& b = *clients[0]->browser;

  Shared sh;
  sh.tree = &*tree;
  const auto name = std::filesystem::path(tree->root).filename().string();
  auto target = RemotePath::join(in.into, name);
  if (!target) co_return std::unexpected(upload_error(target.error()));
  sh.target = *target;
  sh.out.final_path = target->text();
  sh.out.files = tree->files.size();
  sh.out.left_out = tree->skipped;

  // The folders, parents first (the walk is breadth first). One made here is
  // empty: its files need no look at their targets first.
  {
    auto made = co_await sftp::browser::tree::make_dir(b, sh.target);
    if (!made) co_return std::unexpected(upload_error(made.error()));
    if (*made) sh.fresh.insert("");
  }
  for (const auto& rel : tree->folders) {
    if (job.cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
    auto p = joined(sh.target, rel);
    if (!p) co_return std::unexpected(upload_error(p.error()));
    auto made = co_await sftp::browser::tree::make_dir(b, *p);
    if (!made) co_return std::unexpected(upload_error(made.error()));
    if (*made) sh.fresh.insert(key_of(rel, rel.size()));
  }

  // The free space once for every file, not once per file.
  std::uint64_t total = 0;
  for (const auto& f : tree->files) total += f.size;
  job.publish_total(total);
  {
    auto avail = co_await sftp::browser::write::available_space(b, sh.target);
    if (!avail) co_return std::unexpected(upload_error(avail.error()));
    if (*avail && (**avail < sftp::browser::write::kSpaceMargin ||
                   **avail - sftp::browser::write::kSpaceMargin < total))
      co_return std::unexpected(upload_error(sftp::browser::BrowserError::of(K::insufficient_space)));
  }

  auto opened = co_await detail::open_journal(in.ctx, transfer_journal::TransferDirection::upload);
  if (!opened) co_return std::unexpected(opened.error());
  JournalSlot journal = std::move(*opened);
  journal.serial = std::make_shared<std::mutex>();
  journal.collect = false;  // the files come one by one: only the job's end may collect
  sh.out.journaled = journal.kept();
  if (journal.kept()) sh.out.job = journal.journal->job();

  job.publish(0, Phase::transferring);
  const std::size_t width = std::clamp<std::size_t>(in.files_in_flight, 1, kMaxFolderFilesInFlight);
  // The width on each client: every server process works at once.
  const std::size_t workers = std::min(width * clients.size(), std::max<std::size_t>(tree->files.size(), 1));
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  async::Channel<bool> finished(workers);
  sh.in_flight.assign(workers, 0);
  for (std::size_t i = 0; i < workers; ++i) {
    asio::co_spawn(strand, worker(sh, i, in, *clients[i % clients.size()], journal), [&finished](std::exception_ptr) {
      finished.try_send(true);
    });
  }
  for (std::size_t i = 0; i < workers; ++i) (void)co_await finished.receive();

  // Every file through: the journal goes. A stopped job leaves it to the
  // start-up scan (which collects it when all its begun files are final).
  if (journal.kept() && !sh.error) {
    auto collect = co_await journal_step(journal, [](transfer_journal::Journal& j) -> Result<void> {
      TRY(j.collect_if_final());
      return {};
    });
    if (!collect && !sh.error) sh.error = collect.error();
  }
  if (sh.error) co_return std::unexpected(*sh.error);
  job.publish(sh.bytes_done, Phase::done);
  co_return sh.out;
}

}  // namespace korvane::core::session::upload
