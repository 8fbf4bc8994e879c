/*
 * Fills the table of functions through which the Files page reaches the core. Most entries wrap
 * their work in a coroutine and return the handle of a held call, which brings the result to the
 * caller's callback; the two store entries detach theirs, and the editor launch starts a process
 * directly. Work that needs a session or the data folder checks for it first, and transfers and
 * edits set the session's transfer limit before they begin. Where a callback has no place for an
 * error, a failed call doesn't run it at all.
 */
#include "desktop/workspace/files/files_backend.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "common/async/semaphore.h"
#include "common/log.h"
#include "core/boot/host_book_open.h"
#include "core/hostbook/settings_calls.h"
#include "core/hostbook/transfer_slots.h"
#include "core/session/service.h"
#include "core/session/sftp_handles.h"
#include "desktop/bridge/held_call.h"
#include "desktop/platform/system_opener.h"

namespace korvane::desktop::workspace::files {
namespace {

namespace cf = core::session::files;

// Counting holds at most four folders open per browser, whichever pane asks.
std::shared_ptr<async::Semaphore> count_permits(const std::shared_ptr<cf::Browser>& b) {
  // The list is shared by all callers, so both the search and the insertion happen under the lock;
  // otherwise two first requests for one browser could each make their own permits.
  static std::mutex m;
  // The weak pointer lets a browser be destroyed while it still has an entry here. The permits are
  // shared, so a count still running keeps its own alive after the entry goes.
  static std::vector<std::pair<std::weak_ptr<cf::Browser>, std::shared_ptr<async::Semaphore>>> all;
  std::lock_guard l(m);
  // Entries of destroyed browsers are cleared on each call, so the list doesn't grow with every
  // browser ever opened.
  std::erase_if(all, [](const auto& p) { return p.first.expired(); });
  for (auto& [w, s] : all)
    if (w.lock() == b) return s;
  all.emplace_back(b, async::Semaphore::make(4));
  return all.back().second;
}

// A saved host's transfers run as many at once as the vault's settings say:
// the session takes the number before its first transfer client, whichever
// call opens that (a transfer, an edit); 2 without a host or a host book.
asio::awaitable<void> take_slots(const std::shared_ptr<bridge::CoreState>& core, const RecordId& session) {
  // Every early return here is silent and leaves the session's limit as it was. The callers go on
  // with their transfer or edit either way, so a limit that can't be read never blocks the work
  // itself.
  if (!core->sessions || !core->core_context) co_return;
  auto registry = core->sessions->registry();
  auto s = registry->find(session);
  // Checked before the host book is opened, so a session without a saved host costs no read of it.
  if (!s || !s->host()) co_return;
  auto opening = core::boot::open_host_book(core->core_context);
  auto book = co_await std::move(opening);
  if (!book) co_return;
  auto reading = core::hostbook::read_max_parallel(**book);
  const auto slots_now = co_await std::move(reading);
  core::session::take_transfer_limit(*registry, session, std::int64_t(slots_now));
}

}  // namespace

FilesBackend core_files_backend() {
  FilesBackend be;
  be.list_local = [](std::string folder, std::function<void(Result<LocalFolderListing>)> done) {
    using R = Result<LocalFolderListing>;
    // The captures live in the lambda object, not in the coroutine's frame, so the lambda must
    // outlive the coroutine it starts. That is why it is moved into held_call as a whole, here and
    // in the entries below.
    auto work = [folder = std::move(folder)](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      co_return co_await cf::list_local(folder);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.list_remote = [](RecordId session, cf::RemoteListRequest req,
                      std::function<void(Result<cf::RemoteFolderListing>)> done) {
    using R = Result<cf::RemoteFolderListing>;
    auto work = [session, req = std::move(req)](std::shared_ptr<bridge::CoreState> core,
                                                Cancel cancel) -> asio::awaitable<R> {
      // Without the session service there is nothing to list from; the caller gets an ordinary
      // "cancelled" error through done.
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      auto registry = core->sessions->registry();
      auto listing = cf::list_remote(*registry, session, req, std::move(cancel));
      co_return co_await std::move(listing);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.count_local = [](std::vector<std::string> folders, std::function<void(Counts)> done) {
    using R = Result<Counts>;
    auto work = [folders = std::move(folders)](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      co_return co_await cf::count_local(folders);
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      // An error ends here: done has no way to carry one, so the caller must not
                      // rely on being called back.
                      if (r) done(std::move(*r));
                    }));
  };
  be.count_remote = [](std::shared_ptr<cf::Browser> browser, std::vector<cf::RemotePath> folders,
                       std::function<void(Counts)> done) {
    using R = Result<Counts>;
    // Fetched when the request is made and then held by the coroutine, so several batches for one
    // browser draw on the same four permits.
    auto permits = count_permits(browser);
    auto work = [browser, permits, folders = std::move(folders)](std::shared_ptr<bridge::CoreState>,
                                                                 Cancel) -> asio::awaitable<R> {
      Counts out;
      // One after another: a batch is at most four folders and the permits bound the server's load.
      for (const auto& f : folders) {
        auto n = co_await cf::count_remote(browser, permits, f);
        // One entry is pushed per folder, in the order asked, so the caller can match out[i] with
        // folders[i].
        out.push_back(n);
      }
      co_return out;
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      if (r) done(std::move(*r));
                    }));
  };
  // Must stay above the entries that capture be.data_dir: they copy its value when they are made,
  // so a later assignment would not reach them.
  be.data_dir = bridge::CoreBridge::global().core()->config.data_dir;
  be.run_transfer = [](RecordId session, cf::TransferRequest req, std::shared_ptr<core::session::upload::TransferControl> c,
                       std::function<void(Result<core::session::upload::JobOutcome>)> done) {
    using R = Result<core::session::upload::JobOutcome>;
    // The lambda is mutable because its body moves the request and the control out of the
    // captures. It can therefore run only once.
    auto work = [session, req = std::move(req), c = std::move(c)](std::shared_ptr<bridge::CoreState> core,
                                                                  Cancel cancel) mutable -> asio::awaitable<R> {
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      auto limiting = take_slots(core, session);
      // Awaited to its end before the job is made, so the limit is in place when the job opens its
      // first transfer client.
      co_await std::move(limiting);
      auto registry = core->sessions->registry();
      auto job = cf::run_transfer(*registry, session, std::move(req), std::move(c), std::move(cancel));
      co_return co_await std::move(job);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.run_folder = [](RecordId session, cf::TransferRequest req, std::vector<cf::FolderFile> files,
                     std::shared_ptr<core::session::upload::TransferControl> c,
                     std::function<void(Result<core::session::upload::FolderOutcome>)> done) {
    using R = Result<core::session::upload::FolderOutcome>;
    auto work = [session, req = std::move(req), files = std::move(files), c = std::move(c)](
                    std::shared_ptr<bridge::CoreState> core, Cancel cancel) mutable -> asio::awaitable<R> {
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      auto limiting = take_slots(core, session);
      co_await std::move(limiting);
      auto registry = core->sessions->registry();
      // Only a download needs the list of files handed in; the upload call takes the request
      // alone, and files goes unused there.
      if (req.direction == cf::TransferDirection::download) {
        auto job = cf::run_folder_download(*registry, session, std::move(req), std::move(files), std::move(c),
                                           std::move(cancel));
        co_return co_await std::move(job);
      }
      auto job = cf::run_folder_upload(*registry, session, std::move(req), std::move(c), std::move(cancel));
      co_return co_await std::move(job);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.give_up = [dir = be.data_dir](RecordId session, RecordId host, RecordId job, RecordId item,
                                   std::function<void(Result<void>)> done) {
    using R = Result<void>;
    auto work = [dir, session, host, job, item](std::shared_ptr<bridge::CoreState> core,
                                                Cancel cancel) -> asio::awaitable<R> {
      // Both are checked before any work starts, because the step below dereferences the data
      // folder.
      if (!core->sessions || !dir) co_return fail_core(ErrorCode::cancelled);
      auto limiting = take_slots(core, session);
      co_await std::move(limiting);
      auto registry = core->sessions->registry();
      auto step = cf::give_up_transfer(*registry, session, *dir, host, job, item, std::move(cancel));
      co_return co_await std::move(step);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.compare = [](RecordId session, std::string local, std::string remote, bool local_is_target,
                  std::function<void(Result<cf::CompareResult>)> done) {
    using R = Result<cf::CompareResult>;
    auto work = [session, local = std::move(local), remote = std::move(remote), local_is_target](
                    std::shared_ptr<bridge::CoreState> core, Cancel cancel) -> asio::awaitable<R> {
      if (!core->sessions) co_return fail_core(ErrorCode::cancelled);
      auto registry = core->sessions->registry();
      // The captures stay in place instead of being moved out, so the lambda needs no "mutable".
      // Both paths stay valid while the comparison runs.
      auto step = cf::compare_transfer(*registry, session, local, remote, local_is_target, std::move(cancel));
      co_return co_await std::move(step);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.plan_folder = [](std::shared_ptr<cf::Browser> browser, std::string local, cf::RemotePath remote, bool upload,
                      std::function<void(Result<cf::FolderPlan>)> done) {
    using R = Result<cf::FolderPlan>;
    auto work = [browser, local = std::move(local), remote = std::move(remote), upload](
                    std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      // The upload planner takes the local path whole. The download planner wants parent and name
      // apart, so a local path that can't be split is refused as invalid input before the server
      // is asked.
      if (upload) co_return co_await cf::plan_folder_upload(browser, local, remote);
      auto split = cf::split_parent(local);
      if (!split) co_return fail_core(ErrorCode::invalid_input);
      co_return co_await cf::plan_folder_download(browser, remote, std::string(split->parent), std::string(split->name));
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.left = [dir = be.data_dir](RecordId host, std::function<void(std::vector<cf::LeftTransfer>)> done) {
    using R = Result<std::vector<cf::LeftTransfer>>;
    auto work = [dir, host](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      // Having no data folder counts as having nothing left over: done runs with an empty list,
      // whereas an error result would not reach it.
      if (!dir) co_return std::vector<cf::LeftTransfer>{};
      co_return co_await cf::read_left_transfers(*dir, host);
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      if (r) done(std::move(*r));
                    }));
  };
  be.load_folders = [dir = be.data_dir](std::function<void(cf::SavedFolderMap)> done) {
    using R = Result<cf::SavedFolderMap>;
    auto work = [dir](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      // As with the transfers left over, no data folder means an empty map and done still runs, so
      // the caller can go on with its defaults.
      if (!dir) co_return cf::SavedFolderMap{};
      co_return co_await cf::read_saved_folders(*dir);
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      if (r) done(std::move(*r));
                    }));
  };
  be.store_folders = [dir = be.data_dir](cf::SavedFolderMap folders) {
    // Without a data folder nothing is stored and nothing is logged.
    if (!dir) return;
    using R = Result<void>;
    // The coroutine owns copies of all it uses and calls nothing back, so it can finish after the
    // page that asked for it is gone.
    auto work = [dir, folders = std::move(folders)](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      auto stored = co_await cf::write_saved_folders(*dir, folders);
      // The log is the only place where a failed write shows, since the call is detached.
      if (!stored) log::logger("korvane_desktop::files")->warn("the panes' folders were not saved: {}", code_text(stored.error().code));
      co_return stored;
    };
    // Runs to its end; nothing waits for it.
    bridge::CoreBridge::global().call(std::move(work)).detach();
  };
  be.open_edit = [dir = be.data_dir](RecordId session, std::string remote,
                                     std::function<void(Result<FilesBackend::OpenedEdit>)> done) {
    using R = Result<FilesBackend::OpenedEdit>;
    auto work = [dir, session, remote = std::move(remote)](std::shared_ptr<bridge::CoreState> core,
                                                           Cancel cancel) -> asio::awaitable<R> {
      // Unlike resume_edits below, this reports an error: the user asked for one particular file
      // and needs an answer.
      if (!core->sessions || !dir) co_return fail_core(ErrorCode::cancelled);
      auto limiting = take_slots(core, session);
      co_await std::move(limiting);
      auto opening = cf::open_edit(core->sessions->registry(), session, *dir, remote, std::move(cancel));
      auto edit = co_await std::move(opening);
      // The command starts unset and is filled only if both the host book and the local settings
      // can be read. Left unset, it makes launch_editor use the system's opener.
      FilesBackend::OpenedEdit out{CO_VALUE(edit), std::nullopt};
      // The user's own editor, when one is set; the setting unread is no reason to fail.
      if (core->core_context) {
        auto book = co_await core::boot::open_host_book(core->core_context);
        if (book) {
          auto local = co_await (*book)->load_local_settings();
          if (local) out.editor_command = local->files_editor_command;
        }
      }
      co_return out;
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.resume_edits = [dir = be.data_dir](RecordId session, std::vector<RecordId> open_ids,
                                        std::function<void(std::vector<std::shared_ptr<core::session::edit::RemoteEdit>>)>
                                            done) {
    using List = std::vector<std::shared_ptr<core::session::edit::RemoteEdit>>;
    using R = Result<List>;
    auto work = [dir, session, open_ids = std::move(open_ids)](std::shared_ptr<bridge::CoreState> core,
                                                               Cancel cancel) -> asio::awaitable<R> {
      // Nothing to resume from is an empty success, not an error, so done runs with an empty list.
      if (!core->sessions || !dir) co_return List{};
      auto limiting = take_slots(core, session);
      co_await std::move(limiting);
      auto resuming = cf::resume_edits(core->sessions->registry(), session, *dir, open_ids, std::move(cancel));
      co_return co_await std::move(resuming);
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      // On an error done is not called, so rows the caller already shows are left
                      // alone.
                      if (r) done(std::move(*r));
                    }));
  };
  be.stop_edit = [](std::shared_ptr<core::session::edit::RemoteEdit> edit, std::function<void(Result<void>)> done) {
    using R = Result<void>;
    // The captured pointer keeps the edit alive until the stop is through. The list may drop its
    // row in the meantime, when a poll finds the edit closed.
    auto work = [edit](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
      auto r = co_await cf::stop_edit(edit);
      auto logger = log::logger("korvane_desktop::files");
      // Both outcomes are logged as information: a refusal is an ordinary answer while changes are
      // not on the server yet.
      if (r) logger->info("remote edit ended");
      else logger->info("remote edit not ended: {}", code_text(r.error().code));
      co_return r;
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  };
  be.load_show_hidden = [](std::function<void(bool)> done) {
    using R = Result<bool>;
    auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
      // This error and a failed read both end without done being called, so the caller keeps
      // whatever value it had.
      if (!core->core_context) co_return fail_core(ErrorCode::cancelled);
      CO_TRY(book, co_await core::boot::open_host_book(core->core_context));
      auto values = co_await core::hostbook::settings_calls::general_values(*book);
      co_return CO_VALUE(values).show_hidden;
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
                      if (r) done(*r);
                    }));
  };
  be.store_show_hidden = [](bool show) {
    using R = Result<void>;
    auto work = [show](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
      // Without a core context the choice isn't written; it then holds only for as long as the
      // caller remembers it.
      if (!core->core_context) co_return fail_core(ErrorCode::cancelled);
      CO_TRY(book, co_await core::boot::open_host_book(core->core_context));
      CO_CHECK(co_await core::hostbook::settings_calls::set_show_hidden(*book, show));
      co_return Result<void>{};
    };
    // The write runs to its end; nothing waits for its answer (a failure is logged).
    bridge::CoreBridge::global().call(std::move(work)).detach();
  };
  be.launch_editor = [](const std::string& path, const std::optional<std::string>& command,
                        std::function<void(std::string, std::optional<int>)> failed) {
    // The user's command as its words (no shell), else the system's opener; the copy is its last word.
    QStringList argv;
    // An empty command counts as none, so it goes to the system's opener just as an unset one
    // does.
    const bool own = command && !command->empty();
    // Splits at spaces and honours double quotes: code --wait "my dir" gives the three words code,
    // --wait and my dir.
    if (own) argv = QProcess::splitCommand(QString::fromStdString(*command));
    // Covers no command as well as one of blanks only, and guarantees the word that takeFirst
    // needs. With blanks only, own stays true, so xdg-open is started detached and no exit code is
    // reported.
    if (argv.isEmpty()) argv = QStringList{QStringLiteral("xdg-open")};
    const QString program = argv.takeFirst();
    // Added as one word after the split, so a path with spaces stays whole: "code -w" with "/tmp/a
    // b.txt" runs code with -w and /tmp/a b.txt.
    argv.push_back(QString::fromStdString(path));
    auto log = log::logger("korvane_desktop::files");
    if (own) {
      // The user's editor runs as long as they edit: it is left to itself.
      if (!QProcess::startDetached(program, argv)) {
        log->warn("the editor could not be started");
        // No code means the program never started. After a successful detached start failed is
        // never called, whatever the editor's exit code is later.
        if (failed) failed(program.toStdString(), std::nullopt);
      }
      // Without this return the system's opener would open the same copy a second time.
      return;
    }
    // The system's opener hands the file on and ends: its code tells whether it found a program.
    platform::run_system_opener(path, std::move(failed));
  };
  return be;
}

}  // namespace korvane::desktop::workspace::files
