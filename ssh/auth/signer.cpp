/*
 * Turns one checked authentication request into a signature, wherever the key lives. Signer::sign
 * first compares the offered blob, the algorithm and the data with its own parameters, then
 * branches on the credential variant. Guarded keys, and hardware keys that carry a guard, go
 * through one permit and a remembered approval before they sign; delegated keys have a lock and
 * approval time of their own. The shared phase cell is switched to waiting while a person may be
 * answering, so that this time can be told from signing time.
 */
#include "ssh/auth/signer.h"

#include <algorithm>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "ssh/auth/security_key.h"
#include "ssh/auth/sign_request.h"

namespace korvane::ssh::auth {

// With a validity of 60 s, an approval 59 s old counts and one exactly 60 s old does not. A
// validity of 0 is never fresh, so each use asks again.
bool GuardedKey::approval_fresh() {
  std::lock_guard l(m);
  return last_approval &&
         std::chrono::steady_clock::now() - *last_approval < std::chrono::seconds(approval_validity_s);
}

void GuardedKey::record_approval() {
  std::lock_guard l(m);
  last_approval = std::chrono::steady_clock::now();
}

asio::awaitable<SshResult<Bytes>> delegated_sign(std::shared_ptr<DelegatedKeyRecord> record,
                                                 std::shared_ptr<DelegatedSigner> signer, DelegatedSignRequest req) {
  if (req.data.size() > kMaxDelegatedData) co_return fail(SshErrorKind::UnexpectedSignRequest);
  if (!record || !signer) co_return fail(SshErrorKind::SignFailed);
  // Held until the coroutine returns, so a signing that queued here sees the approval time its
  // predecessor stored.
  auto held = co_await record->lock.lock();
  using A = DelegatedKeyRecord::Approval;
  // Taken after the wait for the lock, so time spent queued also ages the approval.
  const auto now = std::chrono::steady_clock::now();
  const bool needed = record->policy == A::every_time ||
                      (record->policy == A::when_stale &&
                       (!record->last_approval ||
                        now - *record->last_approval >= std::chrono::seconds(record->validity_s)));
  if (needed && !req.interactive) co_return fail(SshErrorKind::NeedsUser);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(SshErrorKind::SignFailed);
  // The application's signer parks its thread until the person answers.
  auto work = [signer, request = std::move(req)] { return signer->sign(request, true); };
  CO_TRY(answer, co_await async::run_blocking(**rt, std::move(work)));
  if (!answer || answer->empty()) co_return fail(SshErrorKind::SignFailed);
  // Reached only with a non-empty signature. A use that needed no approval leaves the old time
  // alone, so frequent use does not stretch the validity window.
  if (needed) record->last_approval = std::chrono::steady_clock::now();
  auto text = answer->view();
  co_return Bytes(text.begin(), text.end());
}

keys::RsaHash rsa_hash_of(std::string_view alg) {
  // A prefix test, so a certificate algorithm name that begins with rsa-sha2-512 gives the same
  // hash as the plain one.
  if (alg.starts_with("rsa-sha2-512")) return keys::RsaHash::sha512;
  if (alg.starts_with("rsa-sha2-256")) return keys::RsaHash::sha256;
  return keys::RsaHash::none;
}

std::uint32_t agent_flags(const keys::PublicKey& key, std::string_view alg) {
  if (key.type != keys::KeyType::rsa) return 0;
  switch (rsa_hash_of(alg)) {
    case keys::RsaHash::sha512: return proto::agent::kFlagRsaSha512;
    case keys::RsaHash::sha256: return proto::agent::kFlagRsaSha256;
    default: return 0;
  }
}

SshResult<void> Signer::check(ByteView offered, std::string_view alg, ByteView data) const {
  auto same = [](ByteView a, ByteView b) { return std::ranges::equal(a, b); };
  // A bare key must not be signed for as a certificate, nor the reverse.
  Bytes expected_blob = p_.certificate ? keys::encode_certificate(*p_.certificate) : keys::encode_public_key(p_.public_key);
  // The offered blob must equal both the one rebuilt from the key and the one recorded for this
  // attempt.
  if (!same(offered, expected_blob) || !same(offered, p_.offered_blob)) return fail(SshErrorKind::UnexpectedSignRequest);
  if (alg != p_.algorithm) return fail(SshErrorKind::UnexpectedSignRequest);
  return parse_userauth_request(data, ExpectedRequest{p_.session_id, p_.user, p_.algorithm, expected_blob, p_.host_key});
}

asio::awaitable<SshResult<Bytes>> Signer::sign_held(const HardwareKey& h, ByteView data) {
  if (!h.sign) co_return fail(SshErrorKind::SignFailed);
  auto op = h.sign(Bytes(data.begin(), data.end()), rsa_hash_of(p_.algorithm));
  co_return co_await std::move(op);
}

asio::awaitable<SshResult<Bytes>> Signer::sign_guarded(GuardedKey& g, ByteView data, const HardwareKey* held) {
  async::AsyncMutex::Guard permit;
  if (p_.non_interactive) {
    // Without a person nothing queues here: a permit held by another signing is reported at once
    // as NeedsUser.
    permit = g.permit.try_lock();
    if (!permit.owns_lock()) co_return fail(SshErrorKind::NeedsUser);
  } else {
    UserWait wait(phase_.get());  // queued behind another question about this key
    permit = co_await g.permit.lock();
  }
  // Tested only once the permit is held: a signing that queued behind another can then use the
  // approval just given instead of asking a second time.
  if (!g.approval_fresh()) {
    if (p_.non_interactive || !user_.approve_key_use) co_return fail(SshErrorKind::NeedsUser);
    SshResult<bool> yes = false;
    {
      UserWait wait(phase_.get());
      KeyApprovalQuestion q{host_label(p_.host, p_.port), p_.user, g.name, keys::fingerprint(p_.public_key)};
      auto ask = user_.approve_key_use(std::move(q));
      yes = co_await std::move(ask);
    }
    if (!CO_VALUE(yes)) co_return fail(SshErrorKind::SignCancelled);
    auto sig = co_await sign_approved(g, data, held);
    // A failed signature leaves no approval behind, so the next use asks again.
    if (sig) g.record_approval();
    co_return sig;
  }
  co_return co_await sign_approved(g, data, held);
}

asio::awaitable<SshResult<Bytes>> Signer::sign_approved(GuardedKey& g, ByteView data, const HardwareKey* held) {
  // Has to come before the g.key test, because the guard record of a hardware key has no key in
  // it.
  if (held) co_return co_await sign_held(*held, data);
  if (!g.key) co_return fail(SshErrorKind::SignFailed);
  auto sig = g.key->sign(data, rsa_hash_of(p_.algorithm));
  if (!sig) co_return fail(SshErrorKind::SignFailed);
  co_return std::move(*sig);
}

asio::awaitable<SshResult<Bytes>> Signer::sign(ByteView offered, std::string_view alg, ByteView data) {
  // No key is used and no agent, application or device is contacted unless this passes.
  CO_CHECK(check(offered, alg, data));
  if (phase_) phase_->set(SignerPhase::signing);
  if (auto* k = std::get_if<InMemoryKey>(&cred_)) {
    auto sig = k->key->sign(data, rsa_hash_of(p_.algorithm));
    if (!sig) co_return fail(SshErrorKind::SignFailed);
    co_return std::move(*sig);
  }
  if (auto* g = std::get_if<Guarded>(&cred_)) co_return co_await sign_guarded(*g->record, data);
  if (auto* a = std::get_if<AgentKey>(&cred_)) {
    auto connect = agent::connect_local(p_.binding, p_.agent_socket);
    // Each signature opens its own agent connection. This comes before UserWait, so connecting
    // counts as signing time.
    CO_TRY(agent, co_await std::move(connect));
    // An agent that confirms each use (ssh-add -c) waits for its person.
    UserWait wait(phase_.get());
    auto op = agent->sign(a->key_blob, data, agent_flags(p_.public_key, p_.algorithm));
    co_return co_await std::move(op);
  }
  if (auto* d = std::get_if<DelegatedKey>(&cred_)) {
    DelegatedSignRequest req{p_.user, p_.host, p_.port, Bytes(data.begin(), data.end()), false, !p_.non_interactive};
    UserWait wait(phase_.get());  // the application asks its person
    co_return co_await delegated_sign(d->record, user_.delegated, std::move(req));
  }
  if (auto* h = std::get_if<HardwareKey>(&cred_)) {
    if (h->guard) co_return co_await sign_guarded(*h->guard, data, h);
    co_return co_await sign_held(*h, data);
  }
  // The five other alternatives have returned above, so the variant holds a SecurityKey here.
  auto& sk = std::get<SecurityKey>(cred_);
  std::shared_ptr<SecurityKeyBackend> backend = p_.non_interactive ? nullptr : user_.security_keys;
  SecurityKeySignRequest req{security_key_label(p_.user, p_.host, p_.port), sk.record, data, backend, true, phase_.get()};
  co_return co_await security_key_sign(req);
}

}  // namespace korvane::ssh::auth
