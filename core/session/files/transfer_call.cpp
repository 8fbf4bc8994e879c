/*
 * Runs a page's transfers by checking the paths, opening a transfer client of the session, filling
 * a job context from the request and handing both to the engine's upload or download job, or to
 * its resumption when the request names one. The jobs run under with_cancel, which gets the
 * caller's cancel. Comparing two files goes over the session's browser instead. The last functions
 * scan the journals in the data folder and turn what a previous run left into rows, whose job and
 * item can come back as a request's `resume`.
 */
#include "core/session/files/transfer_call.h"

#include <algorithm>

#include "core/session/transfer_journal/scan.h"
#include "core/session/transfers_facade.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local.h"

namespace korvane::core::session::files {
namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A folder download's unfinished files as one entry: a job of several files,
// or one whose files were defined before they began (only a folder job does
// that), named by the folders that hold all of its files, the finished ones too.
std::optional<LeftTransfer> left_folder_download(const transfer_journal::JournalIndex& j) {
  if (j.direction != TransferDirection::download || j.items.empty()) return std::nullopt;
  const bool ahead = std::any_of(j.items.begin(), j.items.end(), [](const auto& kv) { return kv.second.ahead; });
  // A lone file that was not defined ahead is an ordinary download; left_transfers then lists it
  // by itself.
  if (j.items.size() < 2 && !ahead) return std::nullopt;
  LeftTransfer t;
  t.job = j.job;
  t.item = j.items.begin()->first;
  t.direction = TransferDirection::download;
  t.folder = true;
  // The search for the common folders starts from what the finished files gave, and the loop then
  // takes in each remaining file.
  std::optional<std::string> local = j.finished_local, remote = j.finished_remote;
  std::uint64_t size = 0;
  for (const auto& [id, e] : j.items) {
    transfer_journal::hold_in_folder(local, text_of(e.definition.local));
    transfer_journal::hold_in_folder(remote, text_of(e.definition.remote));
    t.offset += e.offset;
    size += e.definition.size.value_or(0);
  }
  // Dereferencing needs a value: the items are not empty here, so hold_in_folder has run at least
  // once for each side.
  t.local = std::move(*local);
  t.remote = std::move(*remote);
  // What the job counted before the stop: its finished files too.
  t.offset += j.finished_done;
  // A file of unknown size adds 0. With items at 40 of 100 and 10 of unknown, and finished files
  // of 200 done and 200 in size, the row shows offset 250 and size 300.
  t.size = size + j.finished_size;
  return t;
}

// Takes the request by value, since its paths are moved into the job's input. The client is shared
// with run_transfer, which looks at it again after the job.
asio::awaitable<Result<upload::JobOutcome>> run_on(TransferRequest r, std::shared_ptr<upload::TransferControl> control,
                                                   std::shared_ptr<TransferClient> client) {
  upload::JobContext ctx;
  ctx.data_dir = r.data_dir;
  ctx.host = r.host;
  ctx.control = std::move(control);
  ctx.choice = upload::make_choice(r.choice);
  ctx.request_journal = r.request_journal;
  if (r.direction == TransferDirection::upload) {
    if (r.resume) {
      // The context and the client are passed without a move, because a resumption refused as
      // invalid input falls through to a fresh upload that needs both. Any other error is final.
      auto resumed = co_await upload::resume_upload_job(ctx, r.resume->first, r.resume->second, client);
      // A journal that holds nothing to resume any more: the file goes up afresh.
      if (resumed || resumed.error().code != ErrorCode::invalid_input) co_return resumed;
    }
    auto target = sftp::browser::RemotePath::parse(r.remote);
    if (!target) co_return fail_core(ErrorCode::invalid_input);
    // The last flag is `in_folder` turned round: a file sent on its own passes true, one of a
    // folder passes false.
    upload::UploadJobInput in{std::move(ctx), std::move(r.local), std::move(*target), !r.in_folder};
    co_return co_await upload::run_upload_job(std::move(in), std::move(client));
  }
  // Unlike an upload, a download whose resumption is refused does not start afresh; the error goes
  // to the caller.
  if (r.resume) co_return co_await upload::resume_download_job(ctx, r.resume->first, r.resume->second, client);
  auto source = sftp::browser::RemotePath::parse(r.remote);
  if (!source) co_return fail_core(ErrorCode::invalid_input);
  upload::DownloadJobInput in{std::move(ctx), std::move(*source), r.remote_size, r.remote_mtime, std::move(r.local)};
  co_return co_await upload::run_download_job(std::move(in), std::move(client));
}

}  // namespace

asio::awaitable<Result<upload::JobOutcome>> run_transfer(SessionRegistry& registry, RecordId session,
                                                         TransferRequest request,
                                                         std::shared_ptr<upload::TransferControl> control,
                                                         Cancel cancel) {
  // A download's target must end in a plain file name: no root, ".", "..".
  if (request.direction == TransferDirection::download && !sftp::browser::local::split_path(request.local))
    co_return fail_core(ErrorCode::invalid_input);
  // Opened after the path check, so a bad target fails without waiting for a permit. `cancel` is
  // copied here because with_cancel takes it below.
  auto opened = co_await transfers_facade::open_transfer_client(registry, session, cancel, request.max_parallel);
  auto client = std::make_shared<TransferClient>(CO_VALUE(opened));
  auto job = run_on(std::move(request), std::move(control), client);
  // This frame keeps its own reference to the client. A use count of 1 afterwards means the job
  // has let go of it, and only then may it be moved out and passed on.
  auto out = co_await transfers_facade::with_cancel(std::move(cancel), std::move(job));
  // The next job of the selection takes this client when the job ended on its
  // own terms; a cancelled, failed or cut one may have left it mid-request.
  if (out && out->mode != upload::JobOutcome::Mode::interrupted && client.use_count() == 1)
    give_back_transfer_client(registry, session, std::move(*client));
  co_return out;
}

asio::awaitable<Result<upload::FolderOutcome>> run_folder_upload(SessionRegistry& registry, RecordId session,
                                                                 TransferRequest request,
                                                                 std::shared_ptr<upload::TransferControl> control,
                                                                 Cancel cancel) {
  auto into = sftp::browser::RemotePath::parse(request.remote);
  if (!into || request.local.empty() || request.local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  CO_TRY(opened, co_await transfers_facade::open_transfer_client(registry, session, cancel, request.max_parallel));
  // A folder of many small files is bound by the one server process answering
  // each request in turn: a second client (its own server process) takes half
  // of the files when a permit is free, without waiting for one.
  std::vector<std::shared_ptr<TransferClient>> clients{std::make_shared<TransferClient>(std::move(opened))};
  auto extra = co_await transfers_facade::open_transfer_client(registry, session, cancel, request.max_parallel, true);
  // The second client joins only if its peer equals the first one's. When none could be had, the
  // job runs on the first alone.
  if (extra && extra->peer == clients[0]->peer) clients.push_back(std::make_shared<TransferClient>(std::move(*extra)));
  upload::FolderUploadInput in;
  in.ctx.data_dir = request.data_dir;
  in.ctx.host = request.host;
  in.ctx.control = std::move(control);
  in.ctx.choice = upload::make_choice(request.choice);
  in.local = std::move(request.local);
  in.into = std::move(*into);
  // A resumption takes only the context and the job's id; the journal item in the pair is not
  // used. The path checks above apply all the same.
  if (request.resume) {
    auto resumed = upload::resume_folder_upload_job(in.ctx, request.resume->first, std::move(clients));
    co_return co_await transfers_facade::with_cancel(std::move(cancel), std::move(resumed));
  }
  auto job = upload::run_folder_upload_job(std::move(in), std::move(clients));
  co_return co_await transfers_facade::with_cancel(std::move(cancel), std::move(job));
}

asio::awaitable<Result<upload::FolderOutcome>> run_folder_download(SessionRegistry& registry, RecordId session,
                                                                   TransferRequest request,
                                                                   std::vector<FolderFile> files,
                                                                   std::shared_ptr<upload::TransferControl> control,
                                                                   Cancel cancel) {
  if (request.local.empty() || request.local[0] != '/') co_return fail_core(ErrorCode::invalid_input);
  upload::FolderDownloadInput in;
  in.files.reserve(files.size());
  for (auto& f : files) {
    // All remote paths are parsed before a client is opened: one bad path fails the whole request
    // before anything is transferred.
    auto remote = sftp::browser::RemotePath::parse(f.remote);
    if (!remote) co_return fail_core(ErrorCode::invalid_input);
    in.files.push_back({std::move(*remote), std::move(f.local), f.size});
  }
  CO_TRY(opened, co_await transfers_facade::open_transfer_client(registry, session, cancel, request.max_parallel));
  in.ctx.data_dir = request.data_dir;
  in.ctx.host = request.host;
  in.ctx.control = std::move(control);
  in.ctx.choice = upload::make_choice(request.choice);
  in.local = std::move(request.local);
  auto client = std::make_shared<TransferClient>(std::move(opened));
  if (request.resume) {
    // `in` is not moved from on this path and stays in this frame until the awaited resumption
    // ends.
    auto resumed = upload::resume_folder_download_job(in.ctx, request.resume->first, std::move(client));
    co_return co_await transfers_facade::with_cancel(std::move(cancel), std::move(resumed));
  }
  auto job = upload::run_folder_download_job(std::move(in), std::move(client));
  co_return co_await transfers_facade::with_cancel(std::move(cancel), std::move(job));
}

asio::awaitable<Result<void>> give_up_transfer(SessionRegistry& registry, RecordId session,
                                               std::filesystem::path data_dir, RecordId host, RecordId job,
                                               RecordId item, Cancel cancel) {
  auto opened = co_await transfers_facade::open_transfer_client(registry, session, cancel, std::nullopt);
  auto client = std::make_shared<TransferClient>(CO_VALUE(opened));
  // `cancel` covers only the opening of the client; the giving up itself is not given it.
  co_return co_await upload::give_up_upload(data_dir, host, job, item, std::move(client));
}

asio::awaitable<Result<sftp::browser::CompareResult>> compare_transfer(SessionRegistry& registry, RecordId session,
                                                                       std::string local, std::string remote,
                                                                       bool local_is_target, Cancel cancel) {
  auto target = sftp::browser::RemotePath::parse(remote);
  if (!target) co_return fail_core(ErrorCode::invalid_input);
  CO_TRY(handle, co_await open_sftp_browser(registry, session, cancel));
  auto browser = handle->browser;
  auto r = co_await sftp::browser::compare::compare_files(std::move(browser), std::move(local), std::move(*target),
                                                          local_is_target, std::move(cancel));
  // The browser's error kinds are narrowed to two: cancelled stays cancelled, everything else
  // becomes remote_failed.
  if (!r) co_return fail_core(r.error().kind == sftp::browser::BrowserError::Kind::cancelled ? ErrorCode::cancelled
                                                                                             : ErrorCode::remote_failed);
  co_return std::move(*r);
}

std::vector<LeftTransfer> left_transfers(const std::filesystem::path& data_dir, const RecordId& host) {
  std::vector<LeftTransfer> out;
  auto scanned = transfer_journal::scan_journals(data_dir);
  for (const auto& j : scanned.jobs) {
    if (j.host != host) continue;
    // A folder download becomes one row, and its files must not be listed again below.
    if (auto folder = left_folder_download(j)) {
      out.push_back(std::move(*folder));
      continue;
    }
    for (const auto& [id, e] : j.items) {
      if (transfer_journal::is_finished(e.state)) continue;
      // An upload target recorded in the definition goes before its plain remote path. `folder`
      // keeps its default of false.
      LeftTransfer t{j.job, id, j.direction, text_of(e.definition.local),
                     text_of(e.definition.upload_target ? *e.definition.upload_target : e.definition.remote),
                     e.offset, e.definition.size};
      // Failed items are listed too, with the flag set, since is_finished has already passed over
      // the finished ones.
      t.failed = e.state == transfer_journal::JobState::failed;
      out.push_back(std::move(t));
    }
  }
  return out;
}

asio::awaitable<Result<std::vector<LeftTransfer>>> read_left_transfers(std::filesystem::path data_dir, RecordId host) {
  auto read = [dir = std::move(data_dir), host] { return left_transfers(dir, host); };
  auto found = co_await sftp::browser::on_pool(std::move(read));
  // An empty result means the pool did not run the read, which is different from an empty list:
  // that one says nothing was left.
  if (!found) co_return fail(CodedError::internal());
  co_return std::move(*found);
}

}  // namespace korvane::core::session::files
