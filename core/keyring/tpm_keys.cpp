#include "core/keyring/tpm_keys.h"

#include <future>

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
namespace {

using vault::records::ConfirmPolicy;

// The stored key, checked to be the one the caller means.
Result<tpm::StoredTpmKey> stored_key(const TpmPlace& place, const RecordId& id, const keys::PublicKey& key) {
  auto stored = tpm::read_key(place.data_dir, id);
  if (!stored) return fail(tpm_coded(stored.error()));
  auto point = tpm::public_point(*stored);
  if (!point) return fail(tpm_coded(point.error()));
  auto pub = keys::p256_public_key(*point);
  if (!pub || keys::encode_public_key(*pub) != keys::encode_public_key(key)) return fail_core(ErrorCode::key_unavailable);
  return std::move(*stored);
}

// What the question names: the caller's target, else the user a signed
// userauth request signs in as (the request holds no host); empty for other data.
std::string question_target(ByteView data, std::string_view target) {
  if (!target.empty()) return std::string(target);
  return ssh::agent::classify_sign_data(data).user;
}

}  // namespace

CodedError tpm_coded(tpm::HwKeyError e) {
  using K = tpm::HwKeyError;
  switch (e) {
    case K::auth_failed: return CodedError::core(ErrorCode::device_pin_rejected);
    case K::locked_out: return CodedError::core(ErrorCode::device_pin_locked);
    case K::invalid: return CodedError::core(ErrorCode::key_unavailable);
    case K::storage: return CodedError::core(ErrorCode::local_io);
    case K::permission: return CodedError::core(ErrorCode::permission_denied);
    default: return CodedError::core(ErrorCode::unsupported);
  }
}

tpm::ConfirmPolicy tpm_policy(const ConfirmPolicy& p) {
  switch (p.kind) {
    case ConfirmPolicy::Kind::timed: return {1, p.seconds};
    case ConfirmPolicy::Kind::device_unlock: return {2, 0};
    default: return {0, 0};
  }
}

TpmKeySigner::TpmKeySigner(TpmPlace place, PinQuestion ask, Clock clock)
    : place_(std::move(place)), ask_(std::move(ask)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

Result<Bytes> TpmKeySigner::sign_hardware(const keys::HardwareRef& ref, const keys::PublicKey& key, ByteView data,
                                          std::string_view target) {
  if (ref.backend != "tpm2") return fail_core(ErrorCode::unsupported);
  auto stored = stored_key(place_, ref.id, key);
  if (!stored) return fail(std::move(stored.error()));
  std::optional<SecretString> pin;
  bool asked = false;
  if (stored->has_pin) {
    std::lock_guard l(m_);
    auto it = pins_.find(ref.id);
    if (it != pins_.end() && (!it->second.until || *it->second.until > clock_())) pin.emplace(it->second.pin.view());
    else if (it != pins_.end()) pins_.erase(it);
  }
  if (stored->has_pin && !pin) {
    if (!ask_) return fail_core(ErrorCode::user_cancelled);
    pin = ask_(ref.id, question_target(data, target));
    if (!pin) return fail_core(ErrorCode::user_cancelled);
    asked = true;
  }
  auto der = tpm::sign(place_.tcti, *stored, data, pin);
  if (!der) {
    std::lock_guard l(m_);
    pins_.erase(ref.id);  // a remembered PIN that no longer works is asked again
    return fail(tpm_coded(der.error()));
  }
  if (asked && stored->policy.code != 0) {
    std::lock_guard l(m_);
    Remembered r{SecretString(pin->view()), std::nullopt};
    if (stored->policy.code == 1) r.until = clock_() + std::chrono::seconds(stored->policy.seconds);
    pins_.insert_or_assign(ref.id, std::move(r));
  }
  auto inner = crypto::ecdsa_der_to_ssh(*der);
  if (!inner) return fail_core(ErrorCode::internal);
  Bytes blob;
  wire::Writer w(blob);
  w.string("ecdsa-sha2-nistp256").string(*inner);
  return blob;
}

Result<Bytes> TpmKeySigner::sign_security_key(const keys::PrivateKey&, ByteView) {
  return fail_core(ErrorCode::unsupported);
}

void TpmKeySigner::forget_pins() {
  std::lock_guard l(m_);
  pins_.clear();  // each PIN is wiped as it goes
}

TpmKeySigner::PinQuestion prompt_pin_question(std::shared_ptr<prompt::PromptUi> ui,
                                              std::chrono::steady_clock::duration limit) {
  return [ui = std::move(ui), limit](const RecordId& key, const std::string& target) -> std::optional<SecretString> {
    auto rt = async::core_runtime();
    if (!ui || !rt) return std::nullopt;
    auto prompter = std::make_shared<prompt::Prompter>(std::string("TPM"), key.to_string(), ui);
    // The TPM's own sign-in layout, never a security key's.
    prompt::PinQuestion q{target.empty() ? std::string("TPM") : target, std::nullopt, 0, false,
                          prompt::DevicePurpose::sign_in, prompt::PinKind::tpm};
    using Answer = std::optional<Result<prompt::PromptAnswer>>;
    auto ask = [prompter, limit, q = std::move(q)]() mutable -> asio::awaitable<Answer> {
      auto op = prompter->ask(std::move(q));
      co_return co_await async::with_timeout(std::move(op), limit);
    };
    auto answer = asio::co_spawn((*rt)->executor(), std::move(ask), asio::use_future).get();
    if (!answer || !*answer) return std::nullopt;
    auto* pin = std::get_if<prompt::PinReply>(&**answer);
    if (!pin || !pin->pin) return std::nullopt;
    return std::move(*pin->pin);
  };
}

std::shared_ptr<TpmKeySigner> program_tpm_signer(boot::CoreContext& core, TpmPlace place,
                                                 TpmKeySigner::PinQuestion ask) {
  auto signer = std::make_shared<TpmKeySigner>(std::move(place), std::move(ask));
  if (core.boot)
    boot::on_vault_lock(*core.boot, [weak = std::weak_ptr<TpmKeySigner>(signer)] {
      if (auto s = weak.lock()) s->forget_pins();
    });
  return signer;
}

asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 ConfirmPolicy policy, std::optional<SecretString> pin,
                                                 std::int64_t now_ms) {
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  // The TPM works on the blocking pool, without the vault's lock.
  struct Made {
    RecordId id;
    Bytes blob;
  };
  auto making = [place, policy, pin = std::move(pin)]() -> Result<Made> {
    auto id = tpm::create_key(place.tcti, place.data_dir, pin, tpm_policy(policy));
    if (!id) return fail(tpm_coded(id.error()));
    auto stored = tpm::read_key(place.data_dir, *id);
    if (!stored) return fail(tpm_coded(stored.error()));
    auto point = tpm::public_point(*stored);
    if (!point) return fail(tpm_coded(point.error()));
    auto pub = keys::p256_public_key(*point);
    if (!pub) return fail_core(ErrorCode::internal);
    return Made{*id, keys::encode_public_key(*pub)};
  };
  auto made = co_await async::run_blocking(**rt, std::move(making));
  if (!made) co_return fail(std::move(made.error()));
  const RecordId tpm_id = made->id;
  Bytes blob = std::move(made->blob);
  const std::string reference = tpm::key_reference(tpm_id);
  auto op = [name = std::move(name), blob, policy, reference, now_ms](vault::storage::Storage& s) -> Result<RecordId> {
    auto r = vault::inventory::add_hardware_key(s, name, blob, vault::records::HardwareBackend::tpm2, policy,
                                                reference, now_ms);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return *r;
  };
  auto registered = co_await book.with_vault(std::move(op));
  if (!registered) (void)tpm::delete_key(place.data_dir, tpm_id);  // no record names it: the file goes
  co_return registered;
}

}  // namespace korvane::core::keyring
