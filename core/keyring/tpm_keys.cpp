/*
 * Makes P-256 keys in the device's TPM, registers them in the vault and signs with them, asking
 * the user as each key's policy says. Creation checks name and policy, asks for a PIN and makes
 * the key off the runtime's workers, then adds the vault record. Signing takes the key's own lock,
 * compares the key file with the request, and uses a remembered confirmation or puts a question.
 * Confirmations are kept per key and end by time, by a failed use or when a vault lock raises the
 * shared generation counter.
 */
#include "core/keyring/tpm_keys.h"

#include <future>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "common/async/timeout.h"
#include "common/crypto/ec.h"
#include "common/wire.h"
#include "core/boot/host_book_open.h"
#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/prompt.h"
#include "keys/public_key.h"
#include "keys/security_key.h"
#include "platform-desktop/tpm/signer.h"
#include "ssh/agent/forwarded_agent.h"
#include "vault/inventory/hardware_keys.h"

namespace korvane::core::keyring {

using vault::records::ConfirmPolicy;

// Two different troubles share key_unavailable. A key file that is invalid carries the plain code,
// while a TPM that cannot be reached carries kTpmUnavailable as its message key, so the user can
// be told which it is.
CodedError tpm_coded(tpm::HwKeyError e) {
  using K = tpm::HwKeyError;
  switch (e) {
    case K::auth_failed: return CodedError::core(ErrorCode::device_pin_rejected);
    case K::locked_out: return CodedError::core(ErrorCode::device_pin_locked);
    case K::invalid: return CodedError::core(ErrorCode::key_unavailable);
    case K::storage: return CodedError::core(ErrorCode::local_io);
    case K::gone: return CodedError::core(ErrorCode::key_invalidated);
    // No TPM to reach (none, not ours, another owner's, not answering): said as such.
    case K::absent:
    case K::permission:
    case K::owner:
    case K::unavailable: return CodedError::core(ErrorCode::key_unavailable).with_key(std::string(ssh::kTpmUnavailable));
    default: return CodedError::core(ErrorCode::unsupported);
  }
}

// The codes are 1 for timed, 2 for device unlock and 0 for the rest, which asks each time:
// timed(60) gives {1, 60}. They are given to the TPM code when a key is made and compared again at
// each signature, so a changed number would make existing keys refuse to sign.
tpm::ConfirmPolicy tpm_policy(const ConfirmPolicy& p) {
  switch (p.kind) {
    case ConfirmPolicy::Kind::timed: return {1, p.seconds};
    case ConfirmPolicy::Kind::device_unlock: return {2, 0};
    default: return {0, 0};
  }
}

TpmKeySigner::TpmKeySigner(TpmPlace place, std::shared_ptr<TpmPrompter> prompter, Clock clock)
    : place_(std::move(place)), prompter_(std::move(prompter)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::shared_ptr<TpmKeySigner::KeyState> TpmKeySigner::state_of(const RecordId& key) {
  {
    // The usual case, a key used before, needs just the shared lock, so signatures with different
    // keys do not wait for each other here.
    std::shared_lock l(states_m_);
    if (auto it = states_.find(key); it != states_.end()) return it->second;
  }
  std::unique_lock l(states_m_);
  auto& slot = states_[key];
  // Looked up again under the exclusive lock: another thread may have made the state after the
  // shared lock was let go, and replacing it would give one key two locks.
  if (!slot) slot = std::make_shared<KeyState>();
  return slot;
}

// The checks run from cheap to costly: cancellation, key file, policy, fingerprint, remembered
// confirmation, then the question. A confirmation is stored at the very end, after a signature has
// worked, so no failure on the way leaves one behind.
Result<Bytes> TpmKeySigner::sign(ByteView data, TpmSignRequest request) {
  auto state = state_of(request.key);
  // Held through the question too. Two signatures at once with a timed key ask once: the second
  // waits, then finds the first one's confirmation.
  std::lock_guard held(state->m);
  // A confirmation from before the vault last locked is no confirmation.
  const std::uint64_t generation = generation_.load();
  if (state->cached && state->generation != generation) state->clear();
  if (request.cancel.is_cancelled()) return fail_core(ErrorCode::user_cancelled);
  auto stored = tpm::read_key(place_.data_dir, request.key);
  if (!stored) return fail(tpm_coded(stored.error()));
  // The key file and the vault must agree on the policy, so changing one of them alone does not
  // loosen it. The seconds count for timed keys alone, as the other codes carry 0.
  if (stored->policy.code != request.policy.code ||
      (request.policy.code == 1 && stored->policy.seconds != request.policy.seconds))
    return fail_core(ErrorCode::key_unavailable);
  auto point = tpm::public_point(*stored);
  if (!point) return fail(tpm_coded(point.error()));
  auto pub = keys::p256_public_key(*point);
  // The file under this id no longer holds the expected key, so a PIN remembered for it must not
  // be used with whatever lies there now.
  if (!pub || keys::fingerprint(*pub) != request.expected_fingerprint) {
    state->clear();
    return fail_core(ErrorCode::key_unavailable);
  }
  // Signs and puts the result in SSH's form. The TPM gives a DER signature; it is turned into
  // SSH's own pair of numbers and wrapped behind the algorithm name, as two length-prefixed
  // strings.
  const auto signed_blob = [&](const std::optional<SecretString>& pin) -> Result<Bytes> {
    auto der = tpm::sign(place_.tcti, *stored, data, pin);
    if (!der) return fail(tpm_coded(der.error()));
    auto inner = crypto::ecdsa_der_to_ssh(*der);
    if (!inner) return fail_core(ErrorCode::internal);
    Bytes blob;
    wire::Writer w(blob);
    w.string("ecdsa-sha2-nistp256").string(*inner);
    return blob;
  };
  const std::uint8_t code = request.policy.code;
  // A device unlock key without PIN has nothing to ask, so it signs even when a fresh confirmation
  // is wanted or no question is allowed.
  if (code == 2 && !stored->has_pin) return signed_blob(std::nullopt);
  // Code 0 never uses a remembered confirmation. An empty expiry, as for device unlock, holds
  // until the vault locks. With 60 seconds from time 0, a use at 59 is covered and one at 60 asks
  // again.
  if (code != 0 && !request.fresh_confirmation && state->cached && (!state->expiry || *state->expiry > clock_())) {
    std::optional<SecretString> pin;
    if (state->pin) pin.emplace(state->pin->view());
    auto r = signed_blob(pin);
    if (!r) state->clear();  // a remembered PIN that no longer works is asked again
    return r;
  }
  // Dropped before the question, so if the user declines a fresh confirmation the older one is
  // gone as well.
  state->clear();
  // Starts as a success without PIN, which is the right answer when the caller has already asked
  // the user and the key has no PIN.
  Result<std::optional<SecretString>> answer = std::optional<SecretString>();
  // The caller's own question stands in for a plain yes but not for a PIN, which the TPM needs to
  // sign.
  if (stored->has_pin || !request.confirmed) {
    if (!request.may_prompt || !prompter_) return fail_core(ErrorCode::key_unavailable);
    // A PIN typed for a TPM that is gone would be asked for nothing.
    if (auto status = tpm::probe(place_.tcti); status != tpm::ProbeStatus::ready)
      return fail(tpm_coded(static_cast<tpm::HwKeyError>(status)));
    answer = prompter_->confirm_use(request, stored->has_pin);
  }
  auto pin = TRY(std::move(answer));
  // The question may have stood open for long, so cancellation is looked at again. An answer whose
  // PIN does not fit the key, missing or one too many, counts as no consent.
  if (request.cancel.is_cancelled() || pin.has_value() != stored->has_pin) return fail_core(ErrorCode::user_cancelled);
  auto blob = TRY(signed_blob(pin));
  // Cancelled while the TPM was signing: the finished signature is thrown away and nothing is
  // remembered.
  if (request.cancel.is_cancelled()) return fail_core(ErrorCode::user_cancelled);
  if (code != 0) {
    state->cached = true;
    state->pin = std::move(pin);
    // The number read before the question, not the current one. If it was 4 and the vault locked
    // while the user was typing, 4 is stored while the counter says 5, and the next use clears it.
    state->generation = generation;
    if (code == 1) {
      const auto after = std::chrono::seconds(request.policy.seconds);
      // Counted from the finished signature, so time spent on the question does not use up the
      // key's seconds.
      state->expiry = clock_() + after;
      schedule_expiry(state, *state->expiry, after);
    }
  }
  return blob;
}

// Wipes a timed PIN when its time is up even if the key is not used again. It holds the state
// weakly, so a pending timer does not keep a PIN alive after its signer is gone.
void TpmKeySigner::schedule_expiry(const std::shared_ptr<KeyState>& state, std::chrono::steady_clock::time_point until,
                                   std::chrono::seconds after) {
  auto rt = async::core_runtime();
  if (!rt) return;  // the time is still checked at each use
  auto timer = std::make_shared<asio::steady_timer>((*rt)->executor(), after);
  auto* runtime = *rt;
  // The handler holds the timer itself; without that the timer would be destroyed on return and
  // its wait cancelled.
  timer->async_wait([timer, runtime, weak = std::weak_ptr<KeyState>(state), until](const std::error_code& e) {
    if (e) return;
    // The key's lock may be held across a question: waited for on the blocking pool.
    asio::post(runtime->pool_executor(), [weak, until] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard l(s->m);
      // Compares the time so that an old timer leaves a newer confirmation alone. Confirmed at 0
      // and afresh at 20 for 60 seconds, the first timer fires at 60, finds 80 stored and does
      // nothing.
      if (s->cached && s->expiry == until) s->clear();
    });
  });
}

// The agent's way in: turns a vault key and the data to sign into a TpmSignRequest. What the
// signature is for is read from the data itself.
Result<Bytes> TpmKeySigner::sign_hardware(const keys::HardwareRef& ref, const keys::PublicKey& key, ByteView data,
                                          const hostbook::HardwareUse& use) {
  if (ref.backend != "tpm2") return fail_core(ErrorCode::unsupported);
  TpmSignRequest request;
  request.policy = tpm_policy(use.policy);
  request.expected_fingerprint = keys::fingerprint(key);
  const auto purpose = ssh::agent::classify_sign_data(data);
  // A file's signature (a commit, a release) is the user's own act each
  // time: never covered by a confirmation remembered from a sign-in.
  request.fresh_confirmation = purpose.kind == ssh::agent::SignPurposeKind::file_signature;
  // Without a prompter, keys that need no question still sign and the others are refused.
  request.may_prompt = prompter_ != nullptr;
  request.key = ref.id;
  // With no target from the caller, the question names the user found in the data, which may be
  // empty too.
  request.target = use.target.empty() ? purpose.user : use.target;
  request.key_name = use.key_name;
  request.confirmed = use.confirmed;
  return sign(data, std::move(request));
}

Result<Bytes> TpmKeySigner::sign_security_key(const keys::PrivateKey&, ByteView) {
  return fail_core(ErrorCode::unsupported);
}

void TpmKeySigner::forget_pins() {
  // Raised before any state is touched, so that states which cannot be locked below are already
  // out of date.
  ++generation_;
  // The states are copied out so that states_m_ is free again before any key's lock is tried.
  std::vector<std::shared_ptr<KeyState>> states;
  {
    std::shared_lock l(states_m_);
    for (const auto& [id, s] : states_) states.push_back(s);
  }
  // A key in the middle of a question is left to its next use, which finds
  // its confirmation older than the lock.
  for (const auto& s : states) {
    // Only tried, because sign holds this lock while it waits for the user, and locking the vault
    // must not wait for that.
    std::unique_lock l(s->m, std::try_to_lock);
    if (l.owns_lock()) s->clear();  // each PIN is wiped as it goes
  }
}

namespace {

// Puts the TPM questions to the user through the prompt UI. Both methods block until the answer or
// the time limit, and a closed, missing or wrong kind of answer becomes user_cancelled.
class PromptTpmPrompter final : public TpmPrompter {
public:
  PromptTpmPrompter(std::shared_ptr<prompt::PromptUi> ui, std::chrono::steady_clock::duration limit,
                    std::optional<std::string> new_key)
      : ui_(std::move(ui)), limit_(limit), new_key_(std::move(new_key)) {}

  Result<std::optional<SecretString>> new_pin() override {
    // No name for a new key means that the key is to have no PIN, so nothing is asked.
    if (!new_key_) return std::optional<SecretString>();
    // The window's dialog holds the PIN to its length rule.
    prompt::PinQuestion q{*new_key_, std::nullopt, 0, false, prompt::DevicePurpose::create, prompt::PinKind::tpm};
    auto answer = TRY(ask(*new_key_, std::nullopt, std::move(q)));
    auto* pin = std::get_if<prompt::PinReply>(&answer);
    if (!pin || !pin->pin) return fail_core(ErrorCode::user_cancelled);
    return std::optional<SecretString>(std::move(*pin->pin));
  }

  Result<std::optional<SecretString>> confirm_use(const TpmSignRequest& request, bool needs_pin) override {
    const std::string target = request.target.empty() ? std::string("TPM") : request.target;
    if (needs_pin) {
      // The TPM's own sign-in layout, never a security key's.
      prompt::PinQuestion q{target, std::nullopt, 0, false, prompt::DevicePurpose::sign_in, prompt::PinKind::tpm};
      auto answer = TRY(ask("TPM", request.key.to_string(), std::move(q)));
      auto* pin = std::get_if<prompt::PinReply>(&answer);
      if (!pin || !pin->pin) return fail_core(ErrorCode::user_cancelled);
      return std::optional<SecretString>(std::move(*pin->pin));
    }
    // A key without PIN: the user allows the use, as for a stored key's sign-in.
    prompt::UserQuestion q;
    if (!request.target.empty()) {
      q.texts = {request.target, "", request.key_name, request.expected_fingerprint};
      q.key_login = true;
    } else {
      q.texts = {request.key_name, request.expected_fingerprint};
      // With no target there is no sign-in to describe, and an empty key name is taken out so that
      // it shows no blank text.
      std::erase(q.texts, std::string());
    }
    auto answer = TRY(ask("TPM", request.key.to_string(), std::move(q)));
    auto* d = std::get_if<prompt::Decision>(&answer);
    // A value of 0 is the refusal; any other decision allows the use.
    if (!d || d->value == 0) return fail_core(ErrorCode::user_cancelled);
    return std::optional<SecretString>();
  }

private:
  Result<prompt::PromptAnswer> ask(std::string label, std::optional<std::string> detail, prompt::PromptRequest q) {
    auto rt = async::core_runtime();
    if (!ui_ || !rt) return fail_core(ErrorCode::user_cancelled);
    auto prompter = std::make_shared<prompt::Prompter>(std::move(label), std::move(detail), ui_);
    using Answer = std::optional<Result<prompt::PromptAnswer>>;
    auto asking = [prompter, limit = limit_, q = std::move(q)]() mutable -> asio::awaitable<Answer> {
      auto op = prompter->ask(std::move(q));
      co_return co_await async::with_timeout(std::move(op), limit);
    };
    // Blocks the calling thread while the question runs as a coroutine on the runtime. Called from
    // a runtime worker, it could hold up the very thread the coroutine needs.
    auto answer = asio::co_spawn((*rt)->executor(), std::move(asking), asio::use_future).get();
    if (!answer) return fail_core(ErrorCode::user_cancelled);  // the time ran out
    return std::move(*answer);
  }

  std::shared_ptr<prompt::PromptUi> ui_;
  std::chrono::steady_clock::duration limit_;
  std::optional<std::string> new_key_;
};

// A PIN given up front, as the new key's.
class GivenPin final : public TpmPrompter {
public:
  explicit GivenPin(std::optional<SecretString> pin) : pin_(std::move(pin)) {}
  // Moves the PIN out, so one object serves the making of one key.
  Result<std::optional<SecretString>> new_pin() override { return std::move(pin_); }
  // This prompter has nobody to ask, so it cannot confirm a use and serves key creation alone.
  Result<std::optional<SecretString>> confirm_use(const TpmSignRequest&, bool) override {
    return fail_core(ErrorCode::user_cancelled);
  }

private:
  std::optional<SecretString> pin_;
};

}  // namespace

std::shared_ptr<TpmPrompter> prompt_tpm_prompter(std::shared_ptr<prompt::PromptUi> ui,
                                                 std::chrono::steady_clock::duration limit,
                                                 std::optional<std::string> new_key) {
  return std::make_shared<PromptTpmPrompter>(std::move(ui), limit, std::move(new_key));
}

std::shared_ptr<TpmKeySigner> program_tpm_signer(boot::CoreContext& core, TpmPlace place,
                                                 std::shared_ptr<TpmPrompter> prompter) {
  auto signer = std::make_shared<TpmKeySigner>(std::move(place), std::move(prompter));
  if (core.boot)
    boot::on_vault_lock(*core.boot, [weak = std::weak_ptr<TpmKeySigner>(signer)] {
      if (auto s = weak.lock()) s->forget_pins();
    });
  return signer;
}

// For a caller that already has the PIN; without one the key is made with no PIN.
asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 ConfirmPolicy policy, std::optional<SecretString> pin,
                                                 std::int64_t now_ms) {
  co_return co_await create_tpm_key(book, std::move(place), std::move(name), policy,
                                    std::make_shared<GivenPin>(std::move(pin)), now_ms);
}

asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 ConfirmPolicy policy, std::shared_ptr<TpmPrompter> prompter,
                                                 std::int64_t now_ms) {
  if (!prompter) co_return fail(CodedError::internal());
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // A name or policy the vault would refuse is refused before a PIN is asked
  // or a key is made in the TPM.
  auto allowed = [&name, policy](vault::storage::Storage& s) -> Result<bool> {
    auto r = vault::inventory::hardware_key_allowed(s, name, policy);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return true;
  };
  // The check refers to name by reference, which holds because it is awaited to its end before
  // name is moved into the registering step.
  auto checking = book.with_vault(std::move(allowed));
  CO_CHECK(co_await std::move(checking));
  // The TPM works on the blocking pool, without the vault's lock.
  struct Made {
    RecordId id;
    Bytes blob;
  };
  // The PIN question waits for the user: asked there too, never on a runtime worker.
  auto making = [place, policy, prompter = std::move(prompter)]() -> Result<Made> {
    auto pin = TRY(prompter->new_pin());
    auto id = tpm::create_key(place.tcti, place.data_dir, pin, tpm_policy(policy));
    if (!id) return fail(tpm_coded(id.error()));
    // A key whose public part cannot be read is of no use: it goes again.
    auto unusable = [&]() -> Result<Made> {
      // local_io tells the caller that the useless key file could not be removed, where
      // key_unavailable means it is gone.
      if (!tpm::delete_key(place.data_dir, *id)) return fail_core(ErrorCode::local_io);
      return fail_core(ErrorCode::key_unavailable);
    };
    auto stored = tpm::read_key(place.data_dir, *id);
    if (!stored) return unusable();
    auto point = tpm::public_point(*stored);
    if (!point) return unusable();
    auto pub = keys::p256_public_key(*point);
    if (!pub) return unusable();
    return Made{*id, keys::encode_public_key(*pub)};
  };
  // On failure nothing has been registered yet, so there is no vault record to undo.
  CO_TRY(made, co_await async::run_blocking(**rt, std::move(making)));
  const RecordId tpm_id = made.id;
  Bytes blob = std::move(made.blob);
  // The text that ties the vault record to the key file; the record gets an id of its own.
  const std::string reference = tpm::key_reference(tpm_id);
  auto op = [name = std::move(name), blob, policy, reference, now_ms](vault::storage::Storage& s) -> Result<RecordId> {
    // The vault lock was let go while the user was asked, so the vault may refuse now what it
    // allowed before, and this result has to be checked again.
    auto r = vault::inventory::add_hardware_key(s, name, blob, vault::records::HardwareBackend::tpm2, policy,
                                                reference, now_ms);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return *r;
  };
  auto registered = co_await book.with_vault(std::move(op));
  if (!registered) (void)tpm::delete_key(place.data_dir, tpm_id);  // no record names it: the file goes
  // The caller gets the vault's own error, whether or not the file could be deleted.
  co_return registered;
}

}  // namespace korvane::core::keyring
