/*
 * Turns a sign request into a verified SSH signature blob by running blocking driver calls on a
 * pool and awaiting them. security_key_sign lists the devices and tries them in order through one
 * Flow; it moves on only when a device does not hold the credential. Flow merely refers to the
 * request and its record, so both must outlive the signing. Driver results travel in a shared Job,
 * and errors stay SecurityKeyError until security_key_sign maps them to SshError.
 */
#include "ssh/auth/security_key.h"

#include <chrono>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/event.h"
#include "common/async/runtime.h"
#include "common/async/timeout.h"
#include "keys/signature.h"

namespace korvane::ssh::auth {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using SkErr = std::unexpected<SecurityKeyError>;

constexpr std::size_t kMaxData = 65536;
// Counted per device, because try_device starts its counter at zero. A fourth PIN request for the
// same device fails as pin_invalid without a question being shown.
constexpr std::uint32_t kMaxPinQuestions = 3;

using SK = SecurityKeyError;

SkErr sk_fail(std::uint32_t kind) { return std::unexpected(SK::of(kind)); }

// A blocking driver call whose result outlives a cancelled waiter.
template <class R>
struct Job {
  // The worker writes result before it sets this, and a waiter may read result only afterwards;
  // the field has no lock of its own.
  std::shared_ptr<async::Event> done = async::Event::make();
  std::optional<R> result;
};

// The caller awaits done on the returned job. R must be an Expected over SecurityKeyError, since a
// call that throws is stored as that error. With neither a pool nor a runtime, f runs inline: the
// caller's thread blocks for the whole call and the job is already finished on return.
template <class R, class F>
std::shared_ptr<Job<R>> start_blocking(const asio::any_io_executor& pool, F f) {
  auto job = std::make_shared<Job<R>>();
  auto work = [job, f = std::move(f)]() mutable {
    // An exception must not leave this closure, or done would never be set and the waiter would
    // hang.
    try {
      job->result.emplace(f());
    } catch (...) {
      job->result.emplace(std::unexpected(SK::of(SK::other, "worker failed")));
    }
    job->done->set();
  };
  // Without a pool of its own the record's call runs on the runtime's
  // blocking pool: never on a thread nobody joins.
  if (pool) {
    asio::post(pool, std::move(work));
  } else if (auto rt = async::core_runtime()) {
    asio::post((*rt)->pool(), std::move(work));
  } else {
    work();
  }
  return job;
}

using DeviceList = Expected<std::vector<SecurityKeyDevice>, SecurityKeyError>;

// The parameters are taken by value so that the coroutine frame owns them. The closure holds its
// own copy of driver, which keeps it alive for a worker whose waiter has been cancelled.
asio::awaitable<DeviceList> list_on(asio::any_io_executor pool, std::shared_ptr<SecurityKeyDriver> driver) {
  auto job = start_blocking<DeviceList>(pool, [driver] { return driver->list_devices(); });
  co_await job->done->wait();
  co_return std::move(*job->result);
}

asio::awaitable<DeviceList> list_devices(const SecurityKeyRecord& rec) {
  auto listing = list_on(rec.blocking, rec.driver);
  co_return co_await std::move(listing);
}

// Sleeps before each listing, the first included, because find_devices has just seen an empty
// list. A device plugged in after 1.2 s shows up in the third listing, at about 1.5 s. A listing
// error also ends the loop; otherwise only the caller's time limit or cancellation does.
asio::awaitable<DeviceList> poll_devices(const SecurityKeyRecord& rec) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (;;) {
    t.expires_after(500ms);
    co_await t.async_wait(asio::use_awaitable);
    auto l = co_await list_devices(rec);
    if (!l || !l->empty()) co_return l;
  }
}

SecurityKeyError from_answer(BackendAnswer a) {
  return SK::of(a == BackendAnswer::other_key ? SK::other_key_chosen : SK::user_dismissed);
}

struct Flow {
  const SecurityKeySignRequest& req;
  const SecurityKeyRecord& rec;

  asio::awaitable<DeviceList> find_devices() {
    auto l = co_await list_devices(rec);
    // Devices or an error settle the matter at once; only an empty list leads to waiting for the
    // user to plug one in.
    if (!l || !l->empty()) co_return l;
    if (!req.backend) co_return sk_fail(SK::no_device);
    SecurityKeyPromptContext ctx{"", req.label.value_or(""), req.for_sign_in};
    UserWait wait(req.phase);
    auto poller = async::with_timeout(poll_devices(rec), 30s);
    auto notice = show_notice(*req.backend, ctx, NoticeKind::plug_in);
    // The first side to return cancels the other: index 0 is the poller, index 1 the notice. A
    // device that appears thus withdraws the notice, and an answer to the notice stops the
    // polling.
    auto r = co_await async::on_a_strand(std::move(poller) || std::move(notice));
    if (r.index() == 1) co_return std::unexpected(from_answer(std::get<1>(r)));
    auto& polled = std::get<0>(r);
    // Empty here means the 30 s ran out. A listing error is inside the value and is passed on by
    // the next line.
    if (!polled) co_return sk_fail(SK::no_device);
    co_return std::move(*polled);
  }

  asio::awaitable<Expected<SecretString, SecurityKeyError>> ask_pin(const SecurityKeyPromptContext& ctx,
                                                                    std::optional<std::uint32_t> retries,
                                                                    std::uint32_t& questions) {
    if (questions >= kMaxPinQuestions) co_return sk_fail(SK::pin_invalid);
    // Raised before the question, so the same number serves as the attempt: 1, 2, 3. The backend
    // is dereferenced below, so callers must have made sure that there is one.
    ++questions;
    UserWait wait(req.phase);
    auto pin = co_await auth::ask_pin(*req.backend, ctx, retries, questions);
    if (!pin) co_return sk_fail(pin.error().kind == SshErrorKind::OtherKeyChosen ? SK::other_key_chosen : SK::user_dismissed);
    co_return std::move(*pin);
  }

  asio::awaitable<Expected<Assertion, SecurityKeyError>> assert_once(const SecurityKeyDevice& dev,
                                                                     const SecurityKeyPromptContext& ctx,
                                                                     std::optional<SecretString> pin) {
    // Shared with the worker, which may still be reading it after this coroutine has been dropped.
    // The data is copied out of the caller's view for the same reason.
    auto request = std::make_shared<AssertionRequest>();
    request->application = rec.application;
    request->key_handle = rec.key_handle;
    request->data.assign(req.data.begin(), req.data.end());
    request->pin = std::move(pin);
    request->algorithm = rec.algorithm;
    request->presence_required = (rec.key_flags & 0x01) != 0;
    request->verification_required = (rec.key_flags & 0x04) != 0;
    using R = Expected<Assertion, SecurityKeyError>;
    auto driver = rec.driver;
    auto job = start_blocking<R>(rec.blocking, [driver, dev, request] { return driver->get_assertion(dev, *request); });
    // 0x05 joins presence (0x01) and verification (0x04). A key with flags 0x04 alone marks the
    // wait on the person here but shows no touch notice, which needs 0x01.
    bool person = (rec.key_flags & 0x05) != 0;
    std::optional<UserWait> wait;
    if (person) wait.emplace(req.phase);
    if (req.backend && request->presence_required && !dev.no_prompts) {
      auto done = job->done->wait();
      auto notice = show_notice(*req.backend, ctx, NoticeKind::touch);
      auto r = co_await async::on_a_strand(std::move(done) || std::move(notice));
      if (r.index() == 1) {
        // The race dropped only the wait on done, not the driver call itself, so the device has to
        // be told to stop. Whatever the job still returns is discarded, even a finished signature.
        driver->cancel(dev);
        co_await job->done->wait();  // the device call must end before its data goes
        co_return std::unexpected(from_answer(std::get<1>(r)));
      }
    } else {
      co_await job->done->wait();
    }
    co_return std::move(*job->result);
  }

  // Tries one device; nullopt: the credential is not on it.
  asio::awaitable<std::optional<Expected<Assertion, SecurityKeyError>>> try_device(const SecurityKeyDevice& dev) {
    SecurityKeyPromptContext ctx{dev.product, req.label.value_or(""), req.for_sign_in};
    bool prompts = req.backend && !dev.no_prompts;
    std::uint32_t questions = 0;
    std::optional<SecretString> pin;
    // Asks up front when the key needs verification. A device that defers the PIN is called
    // without one first, and its pin_required answer leads to the question further down.
    if (prompts && (rec.key_flags & 0x04) && !dev.defer_pin) {
      CO_TRY(p, co_await ask_pin(ctx, std::nullopt, questions));
      pin = std::move(p);
    }
    for (;;) {
      // pin_required leads to a question only if no PIN was sent, while pin_invalid asks again
      // within the limit. Example: no PIN, pin_required, question 1; then pin_invalid with 5 tries
      // left, question 2 showing that count.
      bool had_pin = pin.has_value();
      std::optional<SecretString> sent;
      if (pin) sent = pin->clone();
      auto r = co_await assert_once(dev, ctx, std::move(sent));
      if (r) co_return r;
      auto kind = r.error().kind;
      if (kind == SK::no_credentials) co_return std::nullopt;
      if ((kind == SK::pin_required && !had_pin && prompts) || (kind == SK::pin_invalid && prompts)) {
        auto retries = kind == SK::pin_invalid ? r.error().retries : std::nullopt;
        CO_TRY(p, co_await ask_pin(ctx, retries, questions));
        pin = std::move(p);  // the old PIN's buffer is zeroed as it goes
        continue;
      }
      co_return r;
    }
  }
};

}  // namespace

asio::awaitable<SshResult<SecretString>> ask_pin(SecurityKeyBackend& backend, const SecurityKeyPromptContext& ctx,
                                                 std::optional<std::uint32_t> retries, std::uint32_t attempt) {
  // The sign of number tells its two meanings apart: the second question with no known count gives
  // 2, a count of 5 tries left gives -5.
  SecurityKeySecretQuestion q;
  q.label = ctx.label;
  q.detail = ctx.device;
  // Negative: the device's count of PIN tries left, after a wrong PIN.
  q.number = retries ? -std::int32_t(*retries) : std::int32_t(attempt);
  q.for_sign_in = ctx.for_sign_in;
  co_return co_await backend.ask_secret(std::move(q));
}

asio::awaitable<BackendAnswer> show_notice(SecurityKeyBackend& backend, const SecurityKeyPromptContext& ctx,
                                           NoticeKind kind) {
  SecurityKeyDeviceRequest r;
  r.data = Bytes{std::uint8_t(kind)};
  r.text = ctx.device.empty() ? ctx.label : ctx.device;
  r.for_sign_in = ctx.for_sign_in;
  r.plug_in = kind == NoticeKind::plug_in;
  auto answer = co_await backend.device_request(std::move(r));
  // A normal reply and every error other than OtherKeyChosen end as dismissed, so callers have
  // just two outcomes to handle.
  if (!answer && answer.error().kind == SshErrorKind::OtherKeyChosen) co_return BackendAnswer::other_key;
  co_return BackendAnswer::dismissed;
}

// Takes the kinds as Flow reports them. user_cancelled, which map_error produces, would fall to
// the default and become SignFailed, so do not chain the two mappings.
SshError map_security_key_error(const SecurityKeyError& e) {
  switch (e.kind) {
    case SK::no_device: return SshError::of(SshErrorKind::SecurityKeyMissing);
    case SK::pin_required:
    case SK::pin_invalid: return SshError::of(SshErrorKind::DevicePinRejected);
    case SK::pin_blocked:
    case SK::pin_auth_blocked: return SshError::of(SshErrorKind::DevicePinLocked);
    case SK::cancelled:
    case SK::user_dismissed: return SshError::of(SshErrorKind::SignCancelled);
    case SK::other_key_chosen: return SshError::of(SshErrorKind::OtherKeyChosen);
    default: return SshError::of(SshErrorKind::SignFailed);
  }
}

SecurityKeyError map_error(const SecurityKeyError& e) {
  if (e.kind == SK::user_dismissed || e.kind == SK::other_key_chosen) return SK::of(SK::user_cancelled);
  return e;
}

asio::awaitable<SshResult<Bytes>> security_key_sign(const SecurityKeySignRequest& req) {
  if (req.data.size() > kMaxData) co_return fail(SshErrorKind::UnexpectedSignRequest);
  if (!req.credential || !req.credential->driver) co_return fail(SshErrorKind::SignFailed);
  const SecurityKeyRecord& rec = *req.credential;
  // Only a key with neither flag set may sign without a backend, as the other kinds may need a
  // touch or a PIN.
  if (!req.backend && (rec.key_flags & 0x05)) co_return fail(SshErrorKind::NeedsUser);
  Flow flow{req, rec};
  auto devices = co_await flow.find_devices();
  if (!devices) co_return fail(map_security_key_error(devices.error()));
  for (const auto& dev : *devices) {
    auto r = co_await flow.try_device(dev);
    // The credential is not on this device. If that holds for each device, the loop runs out and
    // the result is SignFailed.
    if (!r) continue;
    if (!*r) co_return fail(map_security_key_error(r->error()));
    const Assertion& a = **r;
    // The device must itself report the touch: with key flags 0x01, an answer with flags 0x04 is
    // refused before its signature is looked at.
    if ((rec.key_flags & 0x01) && !(a.flags & 0x01)) co_return fail(SshErrorKind::SignFailed);
    auto blob = keys::sk_signature_blob(rec.algorithm, a.signature, a.flags, a.counter);
    if (!blob) co_return fail(SshErrorKind::SignFailed);
    if (!keys::check_sk_signature(rec.public_key, req.data, *blob)) co_return fail(SshErrorKind::SignFailed);
    co_return std::move(*blob);
  }
  co_return fail(SshErrorKind::SignFailed);
}

asio::awaitable<Expected<std::vector<SecurityKeyDevice>, SecurityKeyError>> list_devices_blocking(
    std::shared_ptr<SecurityKeyDriver> driver) {
  // The empty executor makes start_blocking fall back to the runtime's pool. driver must not be
  // null, which first_device checks before it calls this.
  auto listing = list_on({}, std::move(driver));
  co_return co_await std::move(listing);
}

asio::awaitable<Expected<std::optional<SecurityKeyDevice>, SecurityKeyError>> first_device(
    std::shared_ptr<SecurityKeyDriver> driver) {
  using R = Expected<std::optional<SecurityKeyDevice>, SecurityKeyError>;
  if (!driver) co_return R(std::nullopt);
  auto listing = list_devices_blocking(std::move(driver));
  auto devices = co_await std::move(listing);
  // A failed listing stays an error, so the caller can tell it from a listing that found nothing.
  if (!devices) co_return R(std::unexpected(std::move(devices.error())));
  if (devices->empty()) co_return R(std::nullopt);
  co_return R(std::move(devices->front()));
}

}  // namespace korvane::ssh::auth
