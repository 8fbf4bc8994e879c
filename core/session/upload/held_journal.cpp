#include "core/session/upload/held_journal.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <asio/post.hpp>

#include "common/async/runtime.h"
#include "common/async/semaphore.h"
#include "common/clock.h"
#include "core/session/upload/job_common.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::upload {
namespace {

// Every shared journal this process holds, by its job.
std::mutex& held_lock() {
  static std::mutex m;
  return m;
}
std::map<RecordId, std::weak_ptr<HeldJournal>>& held() {
  static std::map<RecordId, std::weak_ptr<HeldJournal>> all;
  return all;
}

// Under held_lock(): a hold that is still taken up.
std::shared_ptr<HeldJournal> live(const std::weak_ptr<HeldJournal>& w) {
  auto h = w.lock();
  return h && !h->closing ? h : nullptr;
}

std::shared_ptr<HeldJournal> find_held(const RecordId& job) {
  std::lock_guard lock(held_lock());
  auto it = held().find(job);
  if (it == held().end()) return nullptr;
  return live(it->second);
}

Result<void> close_slot(JournalSlot& slot) {
  std::lock_guard lock(*slot.serial);
  auto collected = slot.journal->collect_if_final();
  slot.journal.reset();
  TRY(collected);
  return {};
}

std::shared_ptr<HeldJournal> keep_held(JournalSlot slot) {
  detail::share_journal(slot);
  auto h = std::make_shared<HeldJournal>(std::move(slot));
  if (h->slot().kept()) {
    std::lock_guard lock(held_lock());
    held()[h->slot().journal->job()] = h;
  }
  return h;
}

}  // namespace

struct RequestJournal {
  std::shared_ptr<async::Semaphore> opening = async::Semaphore::make(1);
  std::weak_ptr<HeldJournal> current;  // under held_lock()
  // The request's files and what the journal of `in_job` defined for them (under held_lock()).
  struct Ahead {
    RequestFile file;
    std::optional<RecordId> item, in_job;
    bool taken = false;
  };
  std::vector<Ahead> files;
  std::map<std::pair<std::string, std::string>, std::size_t> by_file;
};

std::shared_ptr<RequestJournal> make_request_journal(std::vector<RequestFile> files) {
  auto r = std::make_shared<RequestJournal>();
  for (auto& f : files) {
    auto key = std::pair(f.local, f.target.text());
    if (r->by_file.contains(key)) continue;
    r->by_file.emplace(std::move(key), r->files.size());
    r->files.push_back({std::move(f), std::nullopt, std::nullopt, false});
  }
  return r;
}

namespace {

struct AheadItem {
  std::size_t index;
  RecordId item;
  RequestFile file;
};

// On the pool: every file not yet taken, defined with its source as it stands
// now, in one flush; a file that cannot be looked at is left to its job.
Result<std::vector<std::size_t>> define_ahead(transfer_journal::Journal& j, const std::vector<AheadItem>& files,
                                              const transfer_journal::PeerBinding& peer, ConflictChoice choice) {
  std::vector<std::size_t> defined;
  j.defer_sync();
  for (const auto& f : files) {
    auto where = detail::canonical_local_blocking(f.file.local, true);
    if (!where) continue;
    const std::string path = where->folder == "/" ? "/" + where->name : where->folder + "/" + where->name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) continue;
    auto def = detail::queued_upload(f.item, f.file.target, path, peer, choice, std::uint64_t(st.st_size));
    if (!def) continue;
    std::optional<std::int64_t> mtime_ms;
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000)
      mtime_ms = std::int64_t(st.st_mtim.tv_sec) * 1000;
    TRY(j.record(*def));
    TRY(j.record(transfer_journal::Source{f.item, std::uint64_t(st.st_size), mtime_ms, 0, clock::now_unix_ms()}));
    defined.push_back(f.index);
  }
  TRY(j.sync_deferred());
  return defined;
}

// Under held_lock(): the files of `job` that no job took; they are defined
// again in the next journal the request opens.
std::vector<RecordId> leave_untaken(RequestJournal& r, const RecordId& job) {
  std::vector<RecordId> out;
  for (auto& a : r.files) {
    if (a.taken || !a.item || a.in_job != job) continue;
    out.push_back(*a.item);
    a.item.reset();
    a.in_job.reset();
  }
  return out;
}

}  // namespace

HeldJournal::~HeldJournal() {
  if (!slot_.kept()) return;
  {
    std::lock_guard lock(held_lock());
    auto it = held().find(slot_.journal->job());
    if (it != held().end() && it->second.expired()) held().erase(it);
  }
  // Every item final: the journal goes. Else it stays for a restart to offer.
  auto close = [slot = std::move(slot_)]() mutable { (void)close_slot(slot); };
  auto rt = async::core_runtime();
  if (rt) asio::post((*rt)->pool_executor(), std::move(close));
  else close();
}

asio::awaitable<Result<std::shared_ptr<HeldJournal>>> hold_request_journal(const JobContext& ctx,
                                                                           std::shared_ptr<RequestJournal> request,
                                                                           const transfer_journal::PeerBinding& peer) {
  auto permit = co_await request->opening->acquire();
  std::vector<AheadItem> ahead;
  {
    std::lock_guard lock(held_lock());
    if (auto h = live(request->current)) co_return h;
    for (std::size_t i = 0; i < request->files.size(); ++i)
      if (!request->files[i].taken) ahead.push_back({i, RecordId::make(), request->files[i].file});
  }
  CO_TRY(opened, co_await detail::open_journal(ctx, transfer_journal::TransferDirection::upload));
  std::vector<std::size_t> defined;
  if (opened.kept() && !ahead.empty()) {
    // Before the journal is shared: no other job writes it yet.
    auto* j = &*opened.journal;
    auto define = [j, &ahead, &peer, choice = ctx.choice->load()] { return define_ahead(*j, ahead, peer, choice); };
    auto d = co_await sftp::browser::on_pool(std::move(define));
    if (!d) co_return fail_core(ErrorCode::local_io);
    defined = CO_VALUE(*d);
  }
  auto h = keep_held(std::move(opened));
  h->request = request;
  std::lock_guard lock(held_lock());
  request->current = h;
  if (h->slot().kept()) {
    std::size_t k = 0;
    for (const auto& a : ahead) {
      if (k == defined.size() || defined[k] != a.index) continue;
      ++k;
      request->files[a.index].item = a.item;
      request->files[a.index].in_job = h->slot().journal->job();
    }
  }
  co_return h;
}

std::optional<RecordId> take_request_item(HeldJournal& hold, const std::string& local,
                                          const sftp::browser::RemotePath& target) {
  if (!hold.request) return std::nullopt;
  auto& r = *hold.request;
  std::lock_guard lock(held_lock());
  auto it = r.by_file.find(std::pair(local, target.text()));
  if (it == r.by_file.end()) return std::nullopt;
  auto& a = r.files[it->second];
  if (a.taken) return std::nullopt;
  a.taken = true;  // a later run of this file (a conflict resolved, a retry) is an item of its own
  if (!a.item || !hold.slot().kept() || a.in_job != hold.slot().journal->job()) return std::nullopt;
  return a.item;
}

asio::awaitable<void> let_go(std::shared_ptr<HeldJournal> hold) {
  if (!hold) co_return;
  std::vector<RecordId> untaken;
  {
    std::lock_guard lock(held_lock());
    if (hold.use_count() > 1 || !hold->slot().kept()) co_return;
    hold->closing = true;
    held().erase(hold->slot().journal->job());
    if (hold->request) untaken = leave_untaken(*hold->request, hold->slot().journal->job());
  }
  JournalSlot slot = std::move(hold->slot());
  hold->slot().journal.reset();
  auto close = [&slot, &untaken] {
    if (!untaken.empty()) {
      // Files whose jobs never came (cancelled first, or the request let go):
      // nothing of them is left to offer.
      std::lock_guard lock(*slot.serial);
      auto& j = *slot.journal;
      j.defer_sync();
      for (const auto& item : untaken)
        if (auto e = j.index().find(item); e && e->state == transfer_journal::JobState::running && e->offset == 0)
          (void)j.record(transfer_journal::Progress{item, 0, transfer_journal::JobState::skipped, clock::now_unix_ms()});
      (void)j.sync_deferred();
    }
    return close_slot(slot);
  };
  (void)co_await sftp::browser::on_pool(std::move(close));
}

asio::awaitable<Result<std::shared_ptr<HeldJournal>>> hold_journal(const JobContext& ctx, const RecordId& job) {
  if (auto h = find_held(job)) co_return h;
  // Loads in turn: a second resume of the same journal finds the first's hold.
  static const auto loading = async::Semaphore::make(1);
  auto permit = co_await loading->acquire();
  if (auto h = find_held(job)) co_return h;
  auto loaded = co_await detail::load_journal(ctx, job);
  co_return keep_held(CO_VALUE(loaded));
}

}  // namespace korvane::core::session::upload
