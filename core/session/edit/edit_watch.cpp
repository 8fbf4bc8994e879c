/*
 * Keeps one local copy and its server file in step. Each round takes a queued answer, or sleeps
 * until the timer, a new answer or cancellation, then looks at the copy and hands a settled change
 * to write_back. The baseline carried from round to round decides what counts as changed. A
 * conflict stops the looking until an answer arrives, and a failed publish ends the loop.
 */
#include <sys/stat.h>
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <cstdint>


#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "core/session/edit/edit_steps.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::edit {
namespace {

namespace sb = sftp::browser;
using transfer_journal::ConflictChoice;

// What the copy's metadata says; a change of any part is a change.
struct Observation {
  // An editor that saves by renaming a new file over the copy changes the inode, even when size
  // and time stay equal.
  std::uint64_t size = 0, inode = 0;
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const Observation&) const = default;
};

asio::awaitable<std::optional<Observation>> observe(fs::path copy) {
  auto work = [copy]() -> std::optional<Observation> {
    struct stat st{};
    // The copy is a regular file of its own folder; a link put there is not followed.
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Observation{std::uint64_t(st.st_size), std::uint64_t(st.st_ino), std::int64_t(st.st_mtim.tv_sec),
                       std::uint32_t(st.st_mtim.tv_nsec)};
  };
  auto r = co_await sb::on_pool(std::move(work));
  if (!r) co_return std::nullopt;
  co_return *r;
}

enum class Woke : std::uint8_t { cancelled, timer, command };

asio::awaitable<Woke> wait_cycle(std::chrono::milliseconds period, Cancel cancel,
                                 std::shared_ptr<RemoteEdit::Commands> commands, std::uint64_t seen) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, period);
  auto tick = timer.async_wait(asio::use_awaitable);
  auto sent = commands->sent.changed(seen);
  // Whichever wait ends first cancels the other; index 0 is the left operand, the timer.
  auto r = co_await async::unless_cancelled(std::move(tick) || std::move(sent), std::move(cancel));
  if (!r) co_return Woke::cancelled;
  co_return r->index() == 0 ? Woke::timer : Woke::command;
}

// The name of a conflict copy beside the server's file.
std::optional<sb::RemotePath> copy_target(const sb::RemotePath& remote, std::int64_t now) {
  auto parent = remote.parent();
  if (!parent) return std::nullopt;
  // The name takes whole seconds: 1700000000999 ms becomes 1700000000.
  auto name = edit_store::conflict_copy_name(remote.name(), std::time_t(now / 1000));
  auto joined = sb::RemotePath::join(*parent, name);
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

}  // namespace

asio::awaitable<void> watch(EditLink link, std::weak_ptr<RemoteEdit> weak, EditBaseline baseline,
                            std::int64_t changed_at, EditOptions options) {
  Cancel cancel;
  std::shared_ptr<RemoteEdit::Commands> commands;
  {
    // Held across the waits, this strong reference would keep a released edit alive, and the lock
    // in the loop would never fail.
    auto e = weak.lock();
    if (!e) co_return;
    cancel = e->cancel();
    commands = e->commands();
  }
  std::optional<Observation> last_seen, last_handled;
  Digest last_hash{};
  std::optional<Digest> recorded;
  std::uint64_t seen = commands->sent.get().version;
  for (;;) {
    std::optional<EditCommand> command;
    {
      // The queue is read before any wait: several answers may arrive during one round, and the
      // wait ends just once for them.
      std::lock_guard l(commands->m);
      if (!commands->queue.empty()) command = commands->queue.front(), commands->queue.pop_front();
    }
    if (!command) {
      auto woke = co_await wait_cycle(options.period, cancel, commands, seen);
      if (woke == Woke::cancelled || cancel.is_cancelled()) co_return;
      seen = commands->sent.get().version;
      if (woke == Woke::command) command = commands->take();
    }
    auto edit = weak.lock();
    if (!edit || (link.alive && !link.alive())) co_return;
    const EditState state = edit->current();

    if (command) {
      if (state != EditState::conflict) continue;
      EditState outcome = EditState::conflict;
      if (*command == EditCommand::overwrite) {
        auto digest = co_await hash_local(edit->copy());
        if (digest) outcome = co_await write_back(link, *edit, baseline, *digest, false);
      } else {
        bool ready = true;
        // Discard goes straight to the reload. For upload_copy a failed upload skips it, so the
        // outcome stays conflict and the baseline is untouched.
        if (*command == EditCommand::upload_copy) {
          auto target = copy_target(edit->remote(), now_ms(options));
          ready = target.has_value() && edit->publish(EditState::uploading);
          if (ready) {
            auto up = co_await upload_file(link, edit->copy(), *target, ConflictChoice::keep_both, edit->cancel());
            ready = up.has_value();
          }
        }
        if (ready) {
          auto fresh = co_await reload(link, *edit);
          if (fresh) baseline = *fresh, outcome = EditState::open;
        }
      }
      // last_hash belongs to the copy before the answer, so the next settled look must hash again.
      last_handled.reset();
      last_seen = co_await observe(edit->copy());
      if (outcome == EditState::open) co_await record_state(*edit, std::nullopt, baseline);
      if (!edit->publish(outcome)) co_return;
      continue;
    }

    if (state == EditState::conflict) continue;
    // Equal to the server for a week since the last change: the edit retires.
    if (state == EditState::open) {
      std::int64_t since = 0;
      if (__builtin_sub_overflow(now_ms(options), changed_at, &since)) since = INT64_MAX;
      // Time alone is not enough: stop() removes the working folder, so the copy must still hash
      // to the baseline. Otherwise the normal round goes on.
      if (since >= kRetireAfterMs) {
        auto h = co_await hash_local(edit->copy());
        if (h && *h == baseline.sha256) {
          auto work = [edit] { return edit->stop().has_value(); };
          auto stopped = co_await sb::on_pool(std::move(work));
          (void)stopped;
          co_return;
        }
      }
    }
    auto now = co_await observe(edit->copy());
    if (!now) {
      last_seen.reset();
      continue;
    }
    // Two equal looks in a row are needed. With a 1000 ms period, a save first seen at one tick is
    // hashed at the next if nothing moved; a file still being written starts over.
    if (now != last_seen) {  // not settled yet
      last_seen = now;
      continue;
    }
    Digest digest{};
    // A pending change comes by each round with the same metadata; its hash is reused and just the
    // write-back repeats.
    if (last_handled == now) {
      digest = last_hash;
    } else {
      auto h = co_await hash_local(edit->copy());
      if (!h) continue;
      digest = *h, last_handled = now, last_hash = *h;
    }
    if (digest == baseline.sha256) {
      if (state == EditState::pending && !edit->publish(EditState::open)) co_return;
      continue;
    }
    // Recorded once per change and before the write-back, so retries leave changed_at alone.
    if (recorded != digest) {
      recorded = digest;
      changed_at = now_ms(options);
      co_await record_state(*edit, changed_at, std::nullopt);
    }
    auto outcome = co_await write_back(link, *edit, baseline, digest, true);
    if (outcome == EditState::open) co_await record_state(*edit, std::nullopt, baseline);
    if (!edit->publish(outcome)) co_return;
  }
}

}  // namespace korvane::core::session::edit
