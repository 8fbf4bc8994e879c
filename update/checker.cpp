/*
 * Carries an update check from the feed's bytes to the published status: the feed is fetched,
 * trimmed, verified, tested against the stored state, saved and matched with the running version.
 * check_if_due decides whether a day has passed and then calls check, which holds the check lock
 * for its whole run. The save lock covers only a read, change and save of the state, so
 * set_automatic can store an answer while a fetch is under way. Fetch and feed errors come back to
 * check as values, and it records the outcome before it publishes.
 */
#include "update/checker.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/clock.h"
#include "common/log.h"

namespace korvane::update {

// Checker has no public setter for its state or outcome; this friend lets the free functions below
// reach them, together with the services and locks.
struct CheckerAccess {
  static StateStore& store(Checker& c) { return *c.store_; }
  static Transport& transport(Checker& c) { return *c.transport_; }
  static Clock& clock(Checker& c) { return *c.clock_; }
  static async::AsyncMutex& check_lock(Checker& c) { return c.check_lock_; }
  static async::AsyncMutex& save_lock(Checker& c) { return c.save_lock_; }
  static void replace_state(Checker& c, StoredUpdate s) {
    // This mutex covers the swap alone and does not order writers. A caller must hold the save
    // lock from its read of the state up to here, or it could overwrite another change.
    std::lock_guard l(c.state_mu_);
    c.state_ = std::move(s);
  }
  static void set_outcome(Checker& c, std::optional<CheckError> e) {
    std::lock_guard l(c.outcome_mu_);
    c.outcome_ = std::move(e);
  }
};

namespace {

class SystemClock final : public Clock {
public:
  std::int64_t now() override { return clock::now_unix_ms(); }
};

std::shared_ptr<spdlog::logger> checker_log() { return log::logger("korvane_update::checker"); }

// Trims Unicode White_Space at both ends; nothing when the bytes are not UTF-8.
std::optional<std::string> trimmed_utf8(std::string_view s) {
  // Byte offsets: `first` is where the first character that is not white space starts, `last_end`
  // where the last one ends. For " a b\n" they finish as 1 and 4, so the three bytes "a b" come
  // back, inner blank included.
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0, first = -1, last_end = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, len, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence, so one bad byte anywhere
    // rejects the whole text.
    if (c < 0) return std::nullopt;
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (first < 0) first = start;
      last_end = i;
    }
  }
  // Empty or blank input is still valid text: it gives an empty string, not nullopt.
  if (first < 0) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last_end - first)));
}

// The store first, then the memory, so memory never shows what the file lacks.
asio::awaitable<CheckResult<void>> write_through(Checker& c, const StoredUpdate& s) {
  // Without persistence the change lives in memory alone. A failed save returns before
  // replace_state, so the old state stays in force. Callers hold the save lock.
  if (c.persistence()) {
    auto saved = co_await CheckerAccess::store(c).save(s);
    if (!saved) co_return saved;
  }
  CheckerAccess::replace_state(c, s);
  co_return CheckResult<void>{};
}

// The fetch under its own time limit; the limit cancels the transfer and
// waits for it, so nothing of the fetch outlives this call.
asio::awaitable<CheckResult<std::string>> fetch_feed(Checker& c, Cancel cancel) {
  Cancel limited = cancel.child();
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer timer(co_await asio::this_coro::executor, c.fetch_limit);
  // The handler owns copies of the flag and the token because a cancelled timer still calls it
  // later, when this coroutine's locals may be gone. In that case `ec` is set and nothing is
  // cancelled.
  timer.async_wait([limited, timed_out](std::error_code ec) {
    if (!ec) {
      *timed_out = true;
      limited.cancel();
    }
  });
  MemorySink sink;
  auto r = co_await CheckerAccess::transport(c).fetch(c.settings().feed_url, kFeedLimit, sink, limited);
  timer.cancel();
  // The flag goes before the fetch's own result: a run past the limit is a network error whatever
  // the transfer returned. If the caller cancelled as well, the fetch's result stands.
  if (*timed_out && !cancel.is_cancelled()) co_return std::unexpected(CheckError::of(CheckError::Kind::network));
  if (!r) co_return std::unexpected(r.error());
  co_return std::move(sink.body);
}

// Steps after the fetch: verify, test against the stored state, accept.
asio::awaitable<CheckResult<std::optional<AvailableUpdate>>> accept_feed(Checker& c, const std::string& body,
                                                                          std::int64_t started) {
  using FK = FeedError::Kind;
  auto token = trimmed_utf8(body);
  if (!token) co_return std::unexpected(CheckError::from_feed(FeedError::of(FK::malformed)));
  const auto& set = c.settings();
  auto feed = verify_feed(*token, set.keys, set.allow_restricted_keys, set.platform);
  if (!feed) co_return std::unexpected(CheckError::from_feed(feed.error()));

  // From the fresh copy to its save, no other change of the state comes between.
  auto guard = co_await CheckerAccess::save_lock(c).lock();
  // Copied only once the lock is held: an earlier copy could miss an answer just saved by
  // set_automatic and write the old one back.
  StoredUpdate s = c.state();
  for (const auto& r : s.revoked_kids)
    if (r == feed->kid) co_return std::unexpected(CheckError::from_feed(FeedError::of(FK::revoked_key, feed->kid)));
  for (const auto& r : feed->revoked_kids)
    if (std::find(s.revoked_kids.begin(), s.revoked_kids.end(), r) == s.revoked_kids.end()) s.revoked_kids.push_back(r);
  // Computed after the merge, so a feed that itself revokes the key of the last accepted feed also
  // lifts the sequence test. With last_seq 900 under such a key, a feed with seq 3 passes.
  bool last_key_revoked = s.last_kid && std::find(s.revoked_kids.begin(), s.revoked_kids.end(), *s.last_kid) !=
                                            s.revoked_kids.end();
  if (!last_key_revoked) {
    // With last_seq 7, seq 6 is refused and seq 8 passes. Seq 7 with a stored file passes only if
    // the token is identical, so fetching an unchanged feed again succeeds. A refusal here also
    // drops the merged revocations, which so far exist only in the copy.
    if (feed->seq < s.last_seq || (feed->seq == s.last_seq && s.file && *s.file != *token))
      co_return std::unexpected(CheckError::rollback(s.last_seq, feed->seq));
  }
  s.last_seq = feed->seq;
  s.last_kid = feed->kid;
  s.file = *token;
  // The time the check began, equal to the last_attempt_ms that check saved, not the time of this
  // save.
  s.last_success_ms = started;
  auto saved = co_await write_through(c, s);
  if (!saved) co_return std::unexpected(saved.error());
  guard.unlock();

  // Selection comes first because the next line moves the feed away.
  auto available = select_update(set.current_version, set.os_version, *feed);
  c.set_latest_feed(std::move(*feed));
  co_return available;
}

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

// Loads and publishes nothing: the caller passes the stored state as `initial`, and the status
// keeps its defaults until publish_status runs.
Checker::Checker(CheckerSettings settings, std::shared_ptr<StateStore> store, std::shared_ptr<Transport> transport,
                 std::shared_ptr<Clock> clock, bool persistence, StoredUpdate initial)
    : settings_(std::move(settings)),
      store_(std::move(store)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      persistence_(persistence),
      state_(std::move(initial)) {}

StoredUpdate Checker::state() const {
  // Returns a copy, which may be outdated as soon as the lock is released; a change based on it
  // needs the save lock.
  std::lock_guard l(state_mu_);
  return state_;
}
std::optional<VerifiedFeed> Checker::latest_feed() const {
  std::lock_guard l(feed_mu_);
  return latest_;
}
void Checker::set_latest_feed(std::optional<VerifiedFeed> feed) {
  std::lock_guard l(feed_mu_);
  latest_ = std::move(feed);
}
std::optional<CheckError> Checker::last_outcome() const {
  std::lock_guard l(outcome_mu_);
  return outcome_;
}

namespace checker {

asio::awaitable<CheckResult<void>> update_state(Checker& c, std::function<void(StoredUpdate&)> change) {
  auto guard = co_await CheckerAccess::save_lock(c).lock();
  StoredUpdate s = c.state();
  // `change` works on a copy, so its edits vanish if the save fails. It runs under the save lock
  // and should be short.
  change(s);
  co_return co_await write_through(c, s);
}

asio::awaitable<CheckResult<void>> set_automatic(Checker& c, bool automatic) {
  std::int64_t now = CheckerAccess::clock(c).now();
  auto r = co_await update_state(c, [automatic, now](StoredUpdate& s) {
    s.automatic = automatic;
    s.answered_at = now;
  });
  if (r) {
    checker_log()->info("update.consent automatic={}", automatic ? "true" : "false");
    store::publish_status(c, false);
  }
  co_return r;
}

asio::awaitable<CheckResult<std::optional<AvailableUpdate>>> check(Checker& c, Cancel cancel) {
  auto check_guard = co_await CheckerAccess::check_lock(c).lock();
  std::int64_t started = CheckerAccess::clock(c).now();
  // Saved before the fetch, so a failed check also counts towards the daily interval. If this save
  // fails, nothing is fetched.
  auto attempt = co_await update_state(c, [started](StoredUpdate& s) { s.last_attempt_ms = started; });
  if (!attempt) co_return std::unexpected(attempt.error());
  store::publish_status(c, true);

  CheckResult<std::optional<AvailableUpdate>> out;
  auto body = co_await fetch_feed(c, cancel);
  if (!body) out = std::unexpected(body.error());
  else out = co_await accept_feed(c, *body, started);

  auto log = checker_log();
  if (out) {
    if (*out) log->info("update.available version={} security={}", (*out)->version.text, (*out)->security ? "true" : "false");
    else log->info("update.up_to_date");
    CheckerAccess::set_outcome(c, std::nullopt);
  } else {
    log->warn("update.check_failed {}", code_text(out.error().code()));
    CheckerAccess::set_outcome(c, out.error());
  }
  // Must follow set_outcome, since the status reads the outcome back from the checker.
  store::publish_status(c, false);
  co_return out;
}

asio::awaitable<CheckResult<DueCheck>> check_if_due(Checker& c, Cancel cancel) {
  StoredUpdate s = c.state();
  DueCheck due;
  // No answer yet: the default kind, not_asked, is returned and no check runs.
  if (!s.automatic) co_return due;
  if (!*s.automatic) {
    due.kind = DueCheck::Kind::disabled;
    co_return due;
  }
  std::int64_t now = CheckerAccess::clock(c).now();
  if (s.last_attempt_ms) {
    // Overflow-free: an attempt in the future or long ago runs a check.
    std::int64_t since = 0;
    // For a last attempt at 1000000, a call at 87399999 is not due and reports 87400000 as the
    // next time; a call at 87400000 runs the check. A negative difference also runs it, so a clock
    // that was set back cannot block checks.
    bool fits = !__builtin_sub_overflow(now, *s.last_attempt_ms, &since);
    if (fits && since >= 0 && since < kDayMs) {
      due.kind = DueCheck::Kind::not_due;
      due.next_due_ms = clock::saturating_add(*s.last_attempt_ms, kDayMs);
      co_return due;
    }
  }
  auto r = co_await check(c, std::move(cancel));
  if (!r) co_return std::unexpected(r.error());
  due.kind = DueCheck::Kind::completed;
  due.update = std::move(*r);
  co_return due;
}

}  // namespace checker

namespace store {

SupportState effective_date(const Checker& c, std::int64_t now_ms) {
  std::optional<YearMonth> feed_month;
  // While no feed is held the month stays empty, and later_date gets only the built-in month to
  // work with.
  if (auto f = c.latest_feed()) feed_month = f->support_until;
  return later_date(kBuiltInSupportMonth, feed_month, now_ms);
}

void publish_status(Checker& c, bool checking) {
  UpdateStatus st;
  std::int64_t now = CheckerAccess::clock(c).now();
  StoredUpdate s = c.state();
  st.automatic = !s.automatic ? AutomaticMode::not_answered : (*s.automatic ? AutomaticMode::on : AutomaticMode::off);
  st.last_success_ms = s.last_success_ms;
  // Selected afresh from the last accepted feed, so an offer found earlier stays visible after a
  // later check fails.
  if (auto f = c.latest_feed()) st.available = select_update(c.settings().current_version, c.settings().os_version, *f);
  st.support = effective_date(c, now);
  st.last_outcome = c.last_outcome();
  st.checking = checking;
  c.status().set(std::move(st));
}

}  // namespace store

}  // namespace korvane::update
