/*
 * Decides whether a server's host key or certificate is accepted, and orders the algorithms to
 * offer so that a key already known comes first. HostKeyChecker::check wraps decide with the phase
 * display and cancellation. decide decodes the blob, compares it with keys accepted earlier,
 * refuses revoked ones, then takes either the certificate path or the plain-key path. An accepted
 * key stays in expected_ and, where a session slot is given, in that slot for reconnects. The
 * slot's mutex is not held across a wait.
 */
#include "ssh/connection/host_key_check.h"

#include <algorithm>
#include <chrono>

#include "common/async/cancel_wait.h"
#include "keys/certificate.h"
#include "keys/known_hosts.h"
#include "ssh/proto/hostkey_verify.h"
#include "ssh/proto/kexinit.h"

namespace korvane::ssh::connection {

std::string lookup_name(std::string_view host, std::uint16_t port) {
  return keys::known_host_name(host, port);
}

bool patterns_match(const std::vector<std::string>& patterns, std::string_view name) {
  return keys::match_pattern_list(patterns, name);
}

// Marked entries pass through the same pattern filter as plain ones, so a revoked or authority
// line written for other hosts has no say about this name.
std::vector<KnownHostEntry> applying_entries(std::vector<KnownHostEntry> entries, std::string_view name) {
  std::erase_if(entries, [&](const KnownHostEntry& e) { return !patterns_match(e.patterns, name); });
  return entries;
}

namespace {

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

bool is_certificate_blob(ByteView blob) {
  auto t = proto::key_blob_type(blob);
  // The size test demands a name in front of the suffix; the bare suffix does not count as a
  // certificate.
  return t.size() > kCertSuffix.size() && t.ends_with(kCertSuffix);
}

// One RSA key serves three algorithm names that differ in the signature hash, so a known RSA key
// also counts as known for rsa-sha2-512.
std::optional<keys::KeyType> kind_of(std::string_view alg) {
  if (alg == "rsa-sha2-512" || alg == "rsa-sha2-256" || alg == "ssh-rsa") return keys::KeyType::rsa;
  return keys::key_type_from_name(alg);
}

}  // namespace

bool lacks_known_key(std::string_view algorithm, const std::vector<KnownHostEntry>& entries) {
  auto kind = kind_of(algorithm);
  for (const auto& e : entries) {
    if (e.marker != keys::KnownHostMarker::none) continue;
    // Where the name gives no key type, the names themselves must be equal.
    if (kind ? e.key.type == *kind : e.key.algorithm() == algorithm) return false;
  }
  return true;
}

std::vector<std::string> host_key_algorithms(const std::vector<KnownHostEntry>& entries, bool allow_ssh_rsa) {
  auto prefs = proto::Preferences::defaults(allow_ssh_rsa, false);
  std::vector<std::string> plain;
  for (auto& a : prefs.host_key)
    if (!a.ends_with(kCertSuffix)) plain.push_back(a);
  // The agreed algorithm decides which key the server presents, so leading with a known kind
  // avoids a question about another key of the same server. With A, B, C in the list and a known
  // key for C alone, the result is C, A, B; the stable sort keeps A ahead of B.
  std::stable_sort(plain.begin(), plain.end(), [&](const std::string& a, const std::string& b) {
    return !lacks_known_key(a, entries) && lacks_known_key(b, entries);
  });
  // Patterns are not checked here: the entries must already be filtered for the host, or another
  // host's authority would switch the certificate forms on.
  bool ca = std::any_of(entries.begin(), entries.end(),
                        [](const KnownHostEntry& e) { return e.marker == keys::KnownHostMarker::cert_authority; });
  if (!ca) return plain;
  // Without these the certificate path can never be taken.
  std::vector<std::string> out;
  for (auto& a : prefs.host_key) out.push_back(a + std::string(kCertSuffix));
  out.insert(out.end(), plain.begin(), plain.end());
  return out;
}

HostKeyInfo key_info(const keys::PublicKey& key) {
  return HostKeyInfo{std::string(key.algorithm()), keys::fingerprint(key)};
}

std::uint64_t wall_clock_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

asio::awaitable<SshResult<void>> HostKeyChecker::check(Bytes blob) {
  // Only an attempt's steps show the check: a set-up connection's phase is
  // final, so a re-key's check leaves it as it is.
  std::uint8_t before = in_.phase ? in_.phase->get() : kClosed;
  // Without a phase cell `before` is kClosed, so the left side is false and the null pointer is
  // not followed. If the phase turns final just before set(), `marked` stays false and nothing is
  // restored.
  bool marked = before < kReady && in_.phase->set(kVerifyingHostKey);
  auto run = decide(std::move(blob));
  auto r = co_await async::unless_cancelled(std::move(run), in_.cancel);
  if (marked) in_.phase->restore(kVerifyingHostKey, before);
  // The outer result says whether the wait was cancelled; the inner one, returned below, is the
  // decision.
  if (!r) co_return fail(SshErrorKind::Cancelled);
  co_return std::move(*r);
}

asio::awaitable<SshResult<void>> HostKeyChecker::decide(Bytes blob) {
  using keys::KnownHostMarker;
  std::optional<keys::Certificate> cert;
  keys::PublicKey presented;
  if (is_certificate_blob(blob)) {
    auto c = keys::decode_certificate(blob);
    if (!c) co_return fail(SshErrorKind::HostKeyRejected);
    cert = std::move(*c);
    presented = cert->key;
  } else {
    auto k = keys::decode_public_key(blob);
    if (!k) co_return fail(SshErrorKind::HostKeyRejected);
    presented = std::move(*k);
  }

  // A certificate is compared through its certified key across reconnects.
  if (in_.must_match && (!expected_ || *expected_ != presented)) co_return fail(SshErrorKind::HostKeyChanged);
  // expected_ covers re-keys on this checker; a key in the session slot takes its place below and
  // covers reconnects.
  std::optional<keys::PublicKey> remembered = expected_;
  if (in_.session_slot) {
    std::lock_guard l(in_.session_slot->m);
    if (in_.session_slot->key && *in_.session_slot->key != presented) {
      // Refused before the trust store is read; both keys named so the user can compare them.
      co_return fail(SshError{.kind = SshErrorKind::HostKeyChanged, .host = lookup_name(in_.host, in_.port),
                              .key = key_info(presented), .previous = {key_info(*in_.session_slot->key)}});
    }
    if (in_.session_slot->key) remembered = in_.session_slot->key;
  }

  const std::string name = lookup_name(in_.host, in_.port);
  CO_TRY(listed, in_.store->known_keys(name));
  auto entries = applying_entries(std::move(listed), name);

  // Runs ahead of the known-key match and the questions, so neither can override a revocation. A
  // revoked authority key also rules out the certificates it signed.
  for (const auto& e : entries) {
    if (e.marker != KnownHostMarker::revoked) continue;
    if (e.key == presented || (cert && e.key == cert->signature_key)) co_return fail(SshErrorKind::HostKeyRevoked);
  }

  auto accept = [&]() -> SshResult<void> {
    expected_ = presented;
    if (in_.session_slot) {
      std::lock_guard l(in_.session_slot->m);
      // The slot keeps the first key: one stored by another connection while this check waited for
      // the user is not overwritten.
      if (!in_.session_slot->key) in_.session_slot->key = presented;
    }
    return {};
  };

  if (cert) {
    bool trusted_ca = false;
    for (const auto& e : entries)
      if (e.marker == KnownHostMarker::cert_authority && e.key == cert->signature_key) trusted_ca = true;
    bool principal = std::find(cert->principals.begin(), cert->principals.end(), in_.host) != cert->principals.end();
    if (!trusted_ca || !principal || !keys::check_certificate(*cert, keys::CertType::host, wall_clock_seconds()))
      co_return fail(SshErrorKind::HostKeyRejected);
    co_return accept();
  }

  // Only unmarked entries are this host's own keys: a wildcard @cert-authority
  // or @revoked line must not make a new host look changed.
  std::vector<KnownHostEntry> previous;
  for (auto& e : entries)
    if (e.marker == KnownHostMarker::none) previous.push_back(e);
  auto policy = in_.store->host_key_policy();
  const bool strict = CO_VALUE(policy) == HostKeyPolicy::Strict;

  for (const auto& e : previous)
    if (e.key == presented) co_return accept();
  // A key accepted for this time only is in no entry, so without this line the next re-key would
  // ask again. Strict checking leaves it out and demands a listed key.
  if (!strict && remembered && *remembered == presented) co_return accept();

  HostKeyInfo info = key_info(presented);
  std::vector<HostKeyInfo> infos;
  for (const auto& e : previous) infos.push_back(key_info(e.key));
  if (strict) {
    if (!previous.empty()) {
      auto changed = SshError::strict_changed(name, info);
      changed.previous = infos;
      co_return fail(std::move(changed));
    }
    co_return fail(SshError::strict_unknown(name, info));
  }
  if (!previous.empty()) {
    // The refusal names the presented key and the trusted ones, so the user can compare them.
    const SshError refused{.kind = SshErrorKind::HostKeyChanged, .host = name, .key = info, .previous = infos};
    if (in_.non_interactive) co_return fail(refused);
    // `refused` holds its own copy of infos, so the move does not empty the refusal returned
    // later.
    CO_TRY(answer, co_await in_.store->confirm_changed(name, std::move(infos), info));
    if (answer == ChangedKeyAnswer::DontConnect) co_return fail(refused);
    if (answer == ChangedKeyAnswer::ThisTime) co_return accept();
    // The remaining answer is to replace the stored key, which is asked once more; a no here
    // refuses the connection instead of accepting the key unrecorded.
    auto yes = co_await in_.store->ask_host(name);
    if (!CO_VALUE(yes)) co_return fail(refused);
    // Every entry that applied when the user was asked, marked ones too: one added meanwhile stops the write.
    CO_CHECK(in_.store->record_key(name, presented, entries));
    co_return accept();
  }
  // With nobody to ask, an unknown key ends as NeedsUser, while a changed key above ends as
  // HostKeyChanged.
  if (in_.non_interactive) co_return fail(SshErrorKind::NeedsUser);
  CO_TRY(answer, co_await in_.store->confirm_unknown(name, info));
  if (answer == UnknownHostAnswer::Reject) co_return fail(SshErrorKind::HostKeyRejected);
  if (answer == UnknownHostAnswer::Trust) CO_CHECK(in_.store->record_key(name, presented, entries));
  co_return accept();
}

}  // namespace korvane::ssh::connection
