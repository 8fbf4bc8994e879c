/*
 * Answers an SSH connection's host-key questions from the host book's vault and, where a prompt is
 * available, from the user. TrustStoreHostKeys keeps only a weak reference to the host book's
 * cell, so each call locks it anew and does its storage work inside run_locked. Each failure on
 * that path becomes SshErrorKind::HostStore; the more exact coded error stays behind.
 * PromptedHostKeys adds three coroutines of one shape: build a question, wait for the reply no
 * longer than limit_, and map the reply so that an unexpected one counts as a refusal.
 */
#include "core/host_key_store.h"

#include <chrono>
#include <limits>

#include "common/async/timeout.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core {
namespace {

using ssh::SshErrorKind;

// The default clock. A system time set before 1970 gives a negative count, which is clamped to 0.
std::int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : std::int64_t(ms);
}

}  // namespace

// An empty `now` selects wall_ms, so now_ can be called without a check.
TrustStoreHostKeys::TrustStoreHostKeys(std::weak_ptr<hostbook::HostBook::Cell> cell, hostbook::trust::Matcher matcher,
                                       RecordId device_id, Clock now)
    : cell_(std::move(cell)), matcher_(std::move(matcher)), device_id_(device_id), now_(now ? std::move(now) : wall_ms) {}

// All or nothing: one listed record whose key does not decode fails the whole call. A shortened
// list would make a host with an unreadable trusted key look like a host with fewer keys, or none.
ssh::SshResult<std::vector<ssh::KnownHostEntry>> TrustStoreHostKeys::known_keys(const std::string& host) {
  auto cell = cell_.lock();
  if (!cell) return ssh::fail(SshErrorKind::HostStore);
  auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> Result<std::vector<ssh::KnownHostEntry>> {
    // The cell can be alive while it holds no storage, so both pointers are checked.
    if (!s) return fail(CodedError::internal());
    auto index = hostbook::trust::known_host_index(*s);
    if (!index) return fail(CodedError::from_vault(index.error()));
    std::vector<ssh::KnownHostEntry> out;
    // A damaged record has no entry form and is not among them.
    for (const auto* rec : hostbook::trust::records_for_host(**index, host, matcher_)) {
      auto key = keys::decode_public_key(rec->public_key);
      if (!key) return fail(CodedError::internal());
      // The marker crosses between two enums by its number, here and in the opposite direction in
      // record_key. Both enums must keep the same numbering.
      out.push_back(ssh::KnownHostEntry{rec->host_patterns, keys::KnownHostMarker(std::uint8_t(rec->marker)), std::move(*key)});
    }
    return out;
  });
  if (!r) return ssh::fail(SshErrorKind::HostStore);
  return std::move(*r);
}

ssh::SshResult<ssh::HostKeyPolicy> TrustStoreHostKeys::host_key_policy() {
  auto cell = cell_.lock();
  if (!cell) return ssh::fail(SshErrorKind::HostStore);
  auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> Result<ssh::HostKeyPolicy> {
    if (!s) return fail(CodedError::internal());
    auto settings = vault::ops::settings::read_settings(*s);
    if (!settings) return fail(CodedError::from_vault(settings.error()));
    // Only `strict` maps to Strict; any other stored value leads to a question.
    return settings->host_key_policy == vault::records::HostKeyPolicy::strict ? ssh::HostKeyPolicy::Strict
                                                                      : ssh::HostKeyPolicy::Ask;
  });
  if (!r) return ssh::fail(SshErrorKind::HostStore);
  return *r;
}

ssh::SshResult<void> TrustStoreHostKeys::record_key(const std::string& host, const keys::PublicKey& key,
                                                    const std::vector<ssh::KnownHostEntry>& seen) {
  // Only a literal host name is recorded: a pattern would trust more hosts than the one asked about.
  if (host.empty() || host.find_first_of("!*?|,") != std::string::npos) return ssh::fail(SshErrorKind::HostStore);
  auto cell = cell_.lock();
  if (!cell) return ssh::fail(SshErrorKind::HostStore);
  hostbook::trust::HostKeyChange change;
  change.entry.host_patterns = {host};
  // The key's own type ("ssh-rsa" for RSA, never a signature name): the
  // record stays exportable and compares by its blob.
  change.entry.key_type = std::string(key.algorithm());
  change.entry.public_key = keys::encode_public_key(key);
  change.host = host;
  // The entries the caller saw go along with the change, turned back from parsed keys into the
  // vault's form of type name and encoded blob.
  for (const auto& e : seen)
    change.seen.push_back(vault::known_hosts::KnownHostEntry{e.patterns,
                                                             vault::records::KnownHostMarker(std::uint8_t(e.marker)),
                                                             std::string(e.key.algorithm()), keys::encode_public_key(e.key)});
  // The change is complete, time included, before the lock is taken; only the store operation runs
  // under it.
  change.now = now_();
  change.device_id = device_id_;
  auto r = cell->run_locked([&](std::unique_ptr<vault::storage::Storage>& s) -> Result<bool> {
    if (!s) return fail(CodedError::internal());
    auto w = hostbook::trust::record_host_key(*s, change, matcher_);
    if (!w) return fail(CodedError::from_vault(w.error()));
    // The value carries nothing; it only marks success for a Result that needs one.
    return true;
  });
  if (!r) return ssh::fail(SshErrorKind::HostStore);
  return {};
}

PromptedHostKeys::PromptedHostKeys(std::weak_ptr<hostbook::HostBook::Cell> cell, hostbook::trust::Matcher matcher,
                                   RecordId device_id, std::shared_ptr<prompt::Prompt> prompt,
                                   std::optional<prompt::Route> route, std::chrono::steady_clock::duration limit,
                                   Clock now)
    : TrustStoreHostKeys(std::move(cell), std::move(matcher), device_id, std::move(now)),
      prompt_(std::move(prompt)),
      route_(std::move(route)),
      limit_(limit) {}

asio::awaitable<ssh::SshResult<ssh::UnknownHostAnswer>> PromptedHostKeys::confirm_unknown(std::string host,
                                                                                          ssh::HostKeyInfo presented) {
  // Without a prompt this is an error, NeedsUser, and not a Reject: nobody has refused the host.
  // confirm_changed answers DontConnect in the same situation.
  if (!prompt_) co_return ssh::fail(SshErrorKind::NeedsUser);
  prompt::PromptRequest q = prompt::UnknownHostQuestion{std::move(host), std::move(presented.algorithm),
                                                         std::move(presented.fingerprint)};
  auto ask = prompt_->ask_routed(route_, std::move(q));
  // Two results are nested here. The outer one fails when the limit runs out, the inner one when
  // the prompt itself reports an error.
  auto answered = co_await async::with_timeout(std::move(ask), limit_);
  if (!answered) co_return ssh::fail(SshErrorKind::PromptExpired);
  auto& r = *answered;
  if (!r) {
    // A closed dialog is the user's no; a vanished UI ends the connect.
    if (r.error().code == ErrorCode::user_cancelled) co_return ssh::UnknownHostAnswer::Reject;
    co_return ssh::fail(SshErrorKind::Cancelled);
  }
  const auto* d = std::get_if<prompt::Decision>(&*r);
  // The reply is a variant shared by all kinds of question; one that holds no Decision counts as a
  // refusal.
  if (!d) co_return ssh::UnknownHostAnswer::Reject;
  // The dialog answers 0 for "trust and remember", 1 for "this time only".
  switch (d->value) {
    case 0: co_return ssh::UnknownHostAnswer::Trust;
    case 1: co_return ssh::UnknownHostAnswer::Once;
    // Trust needs an exact match: a value of 2, for example, rejects the host.
    default: co_return ssh::UnknownHostAnswer::Reject;
  }
}

asio::awaitable<ssh::SshResult<ssh::ChangedKeyAnswer>> PromptedHostKeys::confirm_changed(
    std::string host, std::vector<ssh::HostKeyInfo> previous, ssh::HostKeyInfo presented) {
  // Without a window to ask in, a changed key is refused.
  if (!prompt_) co_return ssh::ChangedKeyAnswer::DontConnect;
  prompt::ChangedHostQuestion question;
  question.host = std::move(host);
  // `presented` is copied and not moved from; algorithm and fingerprint are joined by two spaces,
  // in the same form as the trusted keys below.
  question.presented = presented.algorithm + "  " + presented.fingerprint;
  for (auto& k : previous) {
    question.trusted.push_back(k.algorithm + "  " + k.fingerprint);
    // first_seen runs parallel to `trusted`, entry i belonging to key i, so both grow together.
    // HostKeyInfo supplies no date here, hence the empty value.
    question.first_seen.push_back(std::nullopt);
  }
  prompt::PromptRequest q = std::move(question);
  auto ask = prompt_->ask_routed(route_, std::move(q));
  auto answered = co_await async::with_timeout(std::move(ask), limit_);
  if (!answered) co_return ssh::fail(SshErrorKind::PromptExpired);
  auto& r = *answered;
  if (!r) {
    // Only user_cancelled is a decision by the user; other prompt errors end as Cancelled, so the
    // caller can tell a refusal from a lost prompt.
    if (r.error().code == ErrorCode::user_cancelled) co_return ssh::ChangedKeyAnswer::DontConnect;
    co_return ssh::fail(SshErrorKind::Cancelled);
  }
  const auto* d = std::get_if<prompt::Decision>(&*r);
  if (!d) co_return ssh::ChangedKeyAnswer::DontConnect;
  // The dialog answers 0 for "accept the new key", 1 for "this time only".
  switch (d->value) {
    case 0: co_return ssh::ChangedKeyAnswer::Accept;
    case 1: co_return ssh::ChangedKeyAnswer::ThisTime;
    // As with an unknown host, a value other than 0 or 1 refuses the connection.
    default: co_return ssh::ChangedKeyAnswer::DontConnect;
  }
}

asio::awaitable<ssh::SshResult<bool>> PromptedHostKeys::ask_host(std::string host) {
  // The second question before the trusted keys are replaced.
  if (!prompt_) co_return false;
  prompt::PromptRequest q = prompt::HostQuestion{std::move(host)};
  auto ask = prompt_->ask_routed(route_, std::move(q));
  auto answered = co_await async::with_timeout(std::move(ask), limit_);
  if (!answered) co_return ssh::fail(SshErrorKind::PromptExpired);
  auto& r = *answered;
  if (!r) {
    if (r.error().code == ErrorCode::user_cancelled) co_return false;
    co_return ssh::fail(SshErrorKind::Cancelled);
  }
  const auto* yes = std::get_if<bool>(&*r);
  // True only for a reply that holds a bool and whose bool is true; a reply of another type reads
  // as no.
  co_return yes && *yes;
}

}  // namespace korvane::core
