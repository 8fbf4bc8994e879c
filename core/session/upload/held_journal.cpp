#include "core/session/upload/held_journal.h"

#include <map>
#include <mutex>

#include <asio/post.hpp>

#include "common/async/runtime.h"
#include "common/async/semaphore.h"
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
  if (!collected) return std::unexpected(collected.error());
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
};

std::shared_ptr<RequestJournal> make_request_journal() { return std::make_shared<RequestJournal>(); }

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
                                                                           RequestJournal& request) {
  auto permit = co_await request.opening->acquire();
  {
    std::lock_guard lock(held_lock());
    if (auto h = live(request.current)) co_return h;
  }
  auto opened = co_await detail::open_journal(ctx, transfer_journal::TransferDirection::upload);
  if (!opened) co_return std::unexpected(opened.error());
  auto h = keep_held(std::move(*opened));
  std::lock_guard lock(held_lock());
  request.current = h;
  co_return h;
}

asio::awaitable<void> let_go(std::shared_ptr<HeldJournal> hold) {
  if (!hold) co_return;
  {
    std::lock_guard lock(held_lock());
    if (hold.use_count() > 1 || !hold->slot().kept()) co_return;
    hold->closing = true;
    held().erase(hold->slot().journal->job());
  }
  JournalSlot slot = std::move(hold->slot());
  hold->slot().journal.reset();
  auto close = [&slot] { return close_slot(slot); };
  (void)co_await sftp::browser::on_pool(std::move(close));
}

asio::awaitable<Result<std::shared_ptr<HeldJournal>>> hold_journal(const JobContext& ctx, const RecordId& job) {
  if (auto h = find_held(job)) co_return h;
  // Loads in turn: a second resume of the same journal finds the first's hold.
  static const auto loading = async::Semaphore::make(1);
  auto permit = co_await loading->acquire();
  if (auto h = find_held(job)) co_return h;
  auto loaded = co_await detail::load_journal(ctx, job);
  if (!loaded) co_return std::unexpected(loaded.error());
  co_return keep_held(std::move(*loaded));
}

}  // namespace korvane::core::session::upload
