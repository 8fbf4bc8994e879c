/*
 * Checks how a server's host key is accepted or refused, and the helpers around that decision. A
 * test fills a FakeStore with known-host entries and ready answers, runs HostKeyChecker::check()
 * on an encoded key or certificate, then reads the result and the store's counters to see what was
 * asked and recorded. The keys come from one shared set, so entries and presented keys can be
 * matched across calls. ConnectionPhase is tested by itself and through the checker, which has to
 * leave the phase as it found it.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "keys/certificate.h"
#include "testsupport/keys/certificate_signing.h"
#include "keys/private_key.h"
#include "ssh/connection/tests/conn_util.h"

namespace korvane::ssh::connection {
namespace {

using keys::KnownHostMarker;
using testing::FakeStore;

// Three separate keys: the one the server shows, one that differs from it, and the authority that
// signs the certificates.
struct Keys {
  keys::PrivateKey presented = *keys::generate_private_key(keys::KeyType::ed25519);
  keys::PrivateKey other = *keys::generate_private_key(keys::KeyType::ed25519);
  keys::PrivateKey ca = *keys::generate_private_key(keys::KeyType::ed25519);
};
Keys& k() {
  // Built on first use and then kept. stored() is called twice for one row, to fill the store and
  // to form the expected entries, and both calls must yield the same keys.
  static Keys keys;
  return keys;
}

// ElsewhereSame and NegatedSame hold the other key, not the presented one. If such an entry were
// wrongly applied to this host, the check would report a changed key instead of asking about a new
// host.
enum class Stored { None, Same, Other, RevokedSame, WildcardCa, WildcardRevokedOther, ElsewhereSame, NegatedSame };

std::vector<KnownHostEntry> stored(Stored s) {
  const auto& p = k().presented.public_key;
  const auto& o = k().other.public_key;
  switch (s) {
    case Stored::None: return {};
    // The checker runs with port 2222, so an entry for this host needs the bracketed form with the
    // port.
    case Stored::Same: return {{{"[h.example]:2222"}, KnownHostMarker::none, p}};
    case Stored::Other: return {{{"[h.example]:2222"}, KnownHostMarker::none, o}};
    case Stored::RevokedSame: return {{{"[h.example]:2222"}, KnownHostMarker::revoked, p}};
    case Stored::WildcardCa: return {{{"*"}, KnownHostMarker::cert_authority, k().ca.public_key}};
    case Stored::WildcardRevokedOther: return {{{"*"}, KnownHostMarker::revoked, o}};
    case Stored::ElsewhereSame: return {{{"other.example"}, KnownHostMarker::none, o}};
    // The star alone would match the host, but a negated pattern that matches rules the whole
    // entry out, so the host counts as new.
    case Stored::NegatedSame: return {{{"!*h.example*", "*"}, KnownHostMarker::none, o}};
  }
  return {};
}

struct Row {
  const char* name;
  Stored stored;
  HostKeyPolicy policy;
  bool non_interactive;
  // Rows that write {} for an answer get the enum's zero value, not the default given here. They
  // expect zero questions of that kind, so the value is never meant to be used.
  UnknownHostAnswer unknown = UnknownHostAnswer::Once;
  ChangedKeyAnswer changed = ChangedKeyAnswer::DontConnect;
  std::optional<SshErrorKind> expect;  // nullopt: accepted
  int asked_unknown = 0, asked_changed = 0, recorded = 0;
};

// The rows fix an order of precedence. A revoked key is refused under either policy. Strict never
// asks and has its own error kinds for unknown and changed keys. Without a user, a new host gives
// NeedsUser, but a changed key is still reported as HostKeyChanged. Only Trust and Accept record
// anything; Once and ThisTime let the connection through and leave the store as it was.
const Row kRows[] = {
    {"known", Stored::Same, HostKeyPolicy::Ask, false, {}, {}, std::nullopt, 0, 0, 0},
    {"known_strict", Stored::Same, HostKeyPolicy::Strict, false, {}, {}, std::nullopt, 0, 0, 0},
    {"known_non_interactive", Stored::Same, HostKeyPolicy::Ask, true, {}, {}, std::nullopt, 0, 0, 0},
    {"new_once", Stored::None, HostKeyPolicy::Ask, false, UnknownHostAnswer::Once, {}, std::nullopt, 1, 0, 0},
    {"new_trust", Stored::None, HostKeyPolicy::Ask, false, UnknownHostAnswer::Trust, {}, std::nullopt, 1, 0, 1},
    {"new_reject", Stored::None, HostKeyPolicy::Ask, false, UnknownHostAnswer::Reject, {}, SshErrorKind::HostKeyRejected, 1, 0, 0},
    {"new_non_interactive", Stored::None, HostKeyPolicy::Ask, true, {}, {}, SshErrorKind::NeedsUser, 0, 0, 0},
    {"new_strict", Stored::None, HostKeyPolicy::Strict, false, {}, {}, SshErrorKind::StrictHostKeyUnknown, 0, 0, 0},
    {"changed_refused", Stored::Other, HostKeyPolicy::Ask, false, {}, ChangedKeyAnswer::DontConnect, SshErrorKind::HostKeyChanged, 0, 1, 0},
    {"changed_this_time", Stored::Other, HostKeyPolicy::Ask, false, {}, ChangedKeyAnswer::ThisTime, std::nullopt, 0, 1, 0},
    {"changed_accepted", Stored::Other, HostKeyPolicy::Ask, false, {}, ChangedKeyAnswer::Accept, std::nullopt, 0, 1, 1},
    {"changed_non_interactive", Stored::Other, HostKeyPolicy::Ask, true, {}, {}, SshErrorKind::HostKeyChanged, 0, 0, 0},
    {"changed_strict", Stored::Other, HostKeyPolicy::Strict, false, {}, {}, SshErrorKind::StrictHostKeyChanged, 0, 0, 0},
    {"revoked", Stored::RevokedSame, HostKeyPolicy::Ask, false, {}, {}, SshErrorKind::HostKeyRevoked, 0, 0, 0},
    {"revoked_strict", Stored::RevokedSame, HostKeyPolicy::Strict, false, {}, {}, SshErrorKind::HostKeyRevoked, 0, 0, 0},
    // Marked wildcard entries are not this host's keys: the host is new, not changed.
    {"wildcard_ca_new_trust", Stored::WildcardCa, HostKeyPolicy::Ask, false, UnknownHostAnswer::Trust, {}, std::nullopt, 1, 0, 1},
    {"wildcard_revoked_other_new", Stored::WildcardRevokedOther, HostKeyPolicy::Ask, false, UnknownHostAnswer::Trust, {}, std::nullopt, 1, 0, 1},
    {"entry_of_other_host", Stored::ElsewhereSame, HostKeyPolicy::Ask, false, UnknownHostAnswer::Once, {}, std::nullopt, 1, 0, 0},
    {"negated_pattern", Stored::NegatedSame, HostKeyPolicy::Ask, false, UnknownHostAnswer::Once, {}, std::nullopt, 1, 0, 0},
};

class HostKeyDecision : public ::testing::TestWithParam<Row> {};

TEST_P(HostKeyDecision, DecidesAsTheTableSays) {
  const Row& row = GetParam();
  auto store = std::make_shared<FakeStore>();
  store->entries = stored(row.stored);
  store->policy = row.policy;
  store->unknown_answer = row.unknown;
  store->changed_answer = row.changed;
  auto phase = std::make_shared<ConnectionPhase>();
  // Set before the check so that the comparison below has a phase to find again. With the cell
  // still idle, a check that never restored anything could go unnoticed.
  ASSERT_TRUE(phase->set(kHandshaking));
  HostKeyChecker checker({.host = "h.example", .port = 2222, .store = store, .non_interactive = row.non_interactive,
                          .phase = phase});
  SshResult<void> r;
  // The coroutine writes r through a reference and r is read on the next line, so run() must not
  // return before the check has ended.
  testing::run([&]() -> asio::awaitable<void> { r = co_await checker.check(keys::encode_public_key(k().presented.public_key)); });
  if (row.expect) {
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error().kind, *row.expect) << row.name;
  } else {
    EXPECT_TRUE(r) << row.name << ": " << (r ? "" : debug_text(r.error()));
  }
  EXPECT_EQ(store->unknown_asked, row.asked_unknown) << row.name;
  EXPECT_EQ(store->changed_asked, row.asked_changed) << row.name;
  EXPECT_EQ(store->recorded, row.recorded) << row.name;
  // The store is told every entry that applied when the user was asked, marked ones too.
  if (row.recorded) EXPECT_EQ(store->last_replaced, applying_entries(stored(row.stored), "[h.example]:2222")) << row.name;
  // at(0) throws if the store was never consulted, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(store->looked_up.at(0), "[h.example]:2222");
  EXPECT_EQ(phase->get(), kHandshaking) << "the check restores the phase it found";
  // A refused changed key names what was presented too, for the user's review.
  if (row.expect == SshErrorKind::StrictHostKeyUnknown || row.expect == SshErrorKind::StrictHostKeyChanged ||
      row.expect == SshErrorKind::HostKeyChanged) {
    EXPECT_EQ(r.error().host, "[h.example]:2222");
    EXPECT_EQ(r.error().key.fingerprint, keys::fingerprint(k().presented.public_key));
  }
  // A changed one names the keys trusted before as well, to compare them.
  if (row.expect == SshErrorKind::StrictHostKeyChanged || row.expect == SshErrorKind::HostKeyChanged) {
    // The size is asserted first because the next lines index the list. Just one entry applies in
    // these rows, the one holding the other key.
    ASSERT_EQ(r.error().previous.size(), 1u) << row.name;
    EXPECT_EQ(r.error().previous[0].fingerprint, keys::fingerprint(k().other.public_key)) << row.name;
    EXPECT_NE(r.error().previous[0].fingerprint, r.error().key.fingerprint) << row.name;
  }
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostKeyDecision, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- certificates ---

Bytes host_cert(std::vector<std::string> principals, std::uint64_t before = UINT64_MAX) {
  keys::Certificate c;
  c.key = k().presented.public_key;
  c.type = keys::CertType::host;
  c.key_id = "h";
  c.principals = std::move(principals);
  c.valid_before = before;
  // The signature covers the fields above, so they have to be set before signing, and encoding
  // comes last to include it.
  EXPECT_TRUE(keys::sign_certificate(c, k().ca));
  return keys::encode_certificate(c);
}

struct CertRow {
  const char* name;
  std::vector<KnownHostEntry> entries;
  std::vector<std::string> principals;
  // Seconds since 1970, as in OpenSSH certificates: 1000 is long past, and UINT64_MAX means no
  // end.
  std::uint64_t valid_before;
  HostKeyPolicy policy;
  std::optional<SshErrorKind> expect;
};

// Under an authority, trust comes from the signature and the certificate's own fields, so there is
// nothing to ask a user. A certificate without a matching authority is therefore refused even
// under Ask, where a plain unknown key would lead to a question. Where one key is both authority
// and revoked, the revocation wins.
TEST(HostKeyDecision, CertificatesAreDecidedWithoutQuestions) {
  const auto& ca = k().ca.public_key;
  const CertRow rows[] = {
      {"trusted", {{{"*.example"}, KnownHostMarker::cert_authority, ca}}, {"h.example"}, UINT64_MAX, HostKeyPolicy::Ask, std::nullopt},
      {"trusted_strict", {{{"*"}, KnownHostMarker::cert_authority, ca}}, {"h.example"}, UINT64_MAX, HostKeyPolicy::Strict, std::nullopt},
      {"no_authority", {}, {"h.example"}, UINT64_MAX, HostKeyPolicy::Ask, SshErrorKind::HostKeyRejected},
      {"wrong_principal", {{{"*"}, KnownHostMarker::cert_authority, ca}}, {"x.example"}, UINT64_MAX, HostKeyPolicy::Ask, SshErrorKind::HostKeyRejected},
      {"expired", {{{"*"}, KnownHostMarker::cert_authority, ca}}, {"h.example"}, 1000, HostKeyPolicy::Ask, SshErrorKind::HostKeyRejected},
      {"authority_revoked", {{{"*"}, KnownHostMarker::cert_authority, ca}, {{"*"}, KnownHostMarker::revoked, ca}}, {"h.example"}, UINT64_MAX, HostKeyPolicy::Ask, SshErrorKind::HostKeyRevoked},
  };
  for (const auto& row : rows) {
    auto store = std::make_shared<FakeStore>();
    store->entries = row.entries;
    store->policy = row.policy;
    HostKeyChecker checker({.host = "h.example", .port = 22, .store = store});
    SshResult<void> r;
    auto blob = host_cert(row.principals, row.valid_before);
    testing::run([&]() -> asio::awaitable<void> { r = co_await checker.check(blob); });
    if (row.expect) {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().kind, *row.expect) << row.name;
    } else {
      EXPECT_TRUE(r) << row.name;
    }
    // The counters only count up, so a sum of zero means that no question was asked and nothing
    // was recorded.
    EXPECT_EQ(store->unknown_asked + store->changed_asked + store->recorded, 0) << row.name;
  }
}

TEST(HostKeyDecision, SessionSlotKeepsTheFirstKeyAcrossReconnects) {
  auto slot = std::make_shared<AcceptedKeySlot>();
  auto store = std::make_shared<FakeStore>();
  store->unknown_answer = UnknownHostAnswer::Once;
  // A new checker per pass stands for a reconnect. Only the slot carries the first acceptance
  // over: Once records nothing, so the store still has no entry for the host on the second pass.
  for (int i = 0; i < 2; ++i) {
    HostKeyChecker checker({.host = "h.example", .store = store, .session_slot = slot});
    SshResult<void> r;
    testing::run([&]() -> asio::awaitable<void> { r = co_await checker.check(keys::encode_public_key(k().presented.public_key)); });
    EXPECT_TRUE(r);
  }
  EXPECT_EQ(store->unknown_asked, 1) << "the reconnect is accepted through the slot";
  // The slot now holds the presented key, so a different one counts as changed although the store
  // knows no key for this host. The sum of the counters stays at 1, from the question in the first
  // pass.
  HostKeyChecker other({.host = "h.example", .store = store, .session_slot = slot});
  SshResult<void> r;
  testing::run([&]() -> asio::awaitable<void> { r = co_await other.check(keys::encode_public_key(k().other.public_key)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::HostKeyChanged);
  // Refused before the store is asked, naming both keys for the review.
  EXPECT_EQ(store->unknown_asked + store->changed_asked + store->recorded, 1);
  // No port was given to the checker, and the name comes without brackets.
  EXPECT_EQ(r.error().host, "h.example");
  EXPECT_EQ(r.error().key.fingerprint, keys::fingerprint(k().other.public_key));
  ASSERT_EQ(r.error().previous.size(), 1u);
  EXPECT_EQ(r.error().previous[0].fingerprint, keys::fingerprint(k().presented.public_key));
}

TEST(HostKeyDecision, CancelledWhileAsking) {
  // Waits an hour before it would answer Trust, so within the test's time only the cancellation
  // can end the check.
  struct Hanging : FakeStore {
    asio::awaitable<SshResult<UnknownHostAnswer>> confirm_unknown(std::string, HostKeyInfo) override {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await t.async_wait(asio::use_awaitable);
      co_return UnknownHostAnswer::Trust;
    }
  };
  auto store = std::make_shared<Hanging>();
  Cancel cancel;
  HostKeyChecker checker({.host = "h.example", .store = store, .cancel = cancel});
  SshResult<void> r;
  testing::run([&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    // The handler cancels its own copy, so copies of Cancel have to share one state for the
    // checker to notice. The timer lives in the coroutine's frame and so stays alive while the
    // check is suspended.
    t.async_wait([cancel](std::error_code) { cancel.cancel(); });
    r = co_await checker.check(keys::encode_public_key(k().presented.public_key));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::Cancelled);
  // Trust would have recorded the key; a cancelled question must leave no trace in the store.
  EXPECT_EQ(store->recorded, 0);
}

TEST(HostKeyAlgorithms, CertificateFormsFirstOnlyUnderAnAuthority) {
  auto plain = host_key_algorithms({}, false);
  EXPECT_EQ(plain, (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                             "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256"}));
  // The second argument adds ssh-rsa, and at the end, so that it is the last choice.
  EXPECT_EQ(host_key_algorithms({}, true).back(), "ssh-rsa");
  auto with_ca = host_key_algorithms({{{"*"}, KnownHostMarker::cert_authority, k().ca.public_key}}, false);
  // The six certificate forms come before the six plain ones, which puts the first plain name at
  // index 6.
  ASSERT_EQ(with_ca.size(), 12u);
  EXPECT_EQ(with_ca.front(), "ssh-ed25519-cert-v01@openssh.com");
  EXPECT_EQ(with_ca[6], "ssh-ed25519");
  auto rsa = *keys::generate_private_key(keys::KeyType::rsa, 2048);
  // One RSA key serves both SHA-2 signature names, so a known one moves both to the front. The
  // rest keep their usual order behind them.
  auto sorted = host_key_algorithms({{{"h"}, KnownHostMarker::none, rsa.public_key}}, false);
  EXPECT_EQ(sorted[0], "rsa-sha2-512");
  EXPECT_EQ(sorted[1], "rsa-sha2-256");
  EXPECT_EQ(sorted[2], "ssh-ed25519");
  // A revoked RSA key does not count as known.
  EXPECT_EQ(host_key_algorithms({{{"h"}, KnownHostMarker::revoked, rsa.public_key}}, false), plain);
}

TEST(LookupName, BracketsOffPort22) {
  // Port 22 gives the bare name, so entries written without a port are found.
  EXPECT_EQ(lookup_name("h.example", 22), "h.example");
  EXPECT_EQ(lookup_name("h.example", 2222), "[h.example]:2222");
}

// Each row: the phase reached with set(), then one more step; what the cell
// holds afterwards and whether watchers were woken.
struct PhaseRow {
  const char* name;
  // Steps taken first, all of which must be accepted. An empty list leaves the cell at kIdle.
  std::vector<std::uint8_t> before;
  enum Step { Set, MarkClosed } step;
  std::uint8_t value;  // for Set
  // Read only for Set rows; mark_closed() gives no result to compare.
  bool set_ok;
  std::uint8_t after;
  bool woken;
};

TEST(ConnectionPhase, ChangesOnlyWhileAStep) {
  const PhaseRow rows[] = {
      {"a step after a step", {kConnecting, kHandshaking}, PhaseRow::Set, kAuthenticating, true, kAuthenticating, true},
      {"a lower step is still taken", {kAuthenticating}, PhaseRow::Set, kHandshaking, true, kHandshaking, true},
      {"the same value wakes again", {kHandshaking}, PhaseRow::Set, kHandshaking, true, kHandshaking, true},
      {"logging in is still a step", {kLoggingIn}, PhaseRow::Set, kAuthenticating, true, kAuthenticating, true},
      {"ready is final", {kLoggingIn, kReady}, PhaseRow::Set, kAuthenticating, false, kReady, false},
      {"ready stays ready", {kReady}, PhaseRow::Set, kReady, false, kReady, false},
      {"closing a ready connection", {kLoggingIn, kReady}, PhaseRow::MarkClosed, 0, true, kClosed, true},
      {"closing an attempt mid-way", {kConnecting, kHandshaking}, PhaseRow::MarkClosed, 0, true, kClosed, true},
      {"closing before any step", {}, PhaseRow::MarkClosed, 0, true, kClosed, true},
  };
  for (const auto& row : rows) {
    ConnectionPhase p;
    EXPECT_EQ(p.get(), kIdle);
    for (auto v : row.before) ASSERT_TRUE(p.set(v)) << row.name;
    // Taken after the preparing steps and before the one under test, so a higher version later can
    // only come from that step.
    auto seen = p.watch().get().version;
    if (row.step == PhaseRow::Set) {
      auto r = p.set(row.value);
      EXPECT_EQ(bool(r), row.set_ok) << row.name;
      if (!r) {
        EXPECT_EQ(r.error().kind, SshErrorKind::Disconnected) << row.name;
      }
    } else {
      p.mark_closed();
    }
    EXPECT_EQ(p.get(), row.after) << row.name;
    // The version rises on an accepted set() even if the value stays the same, and stays put on a
    // refused one. Comparing values alone would miss the first case.
    EXPECT_EQ(p.watch().get().version > seen, row.woken) << row.name;
  }
  // Once closed, nothing writes a step again.
  ConnectionPhase p;
  p.mark_closed();
  // kReady still gives way to mark_closed(), but kClosed gives way to nothing, neither set() nor
  // restore(). The restore() below names the very value the cell holds as its first argument, and
  // still kHandshaking is not written back.
  EXPECT_FALSE(p.set(kLoggingIn));
  p.restore(kClosed, kHandshaking);
  EXPECT_EQ(p.get(), kClosed);
}

// A re-key's check runs on a set-up connection: its phase stays Ready.
TEST(HostKeyChecker, LeavesAReadyPhaseAlone) {
  auto store = std::make_shared<FakeStore>();
  store->entries = stored(Stored::Same);
  auto phase = std::make_shared<ConnectionPhase>();
  ASSERT_TRUE(phase->set(kLoggingIn));
  ASSERT_TRUE(phase->set(kReady));
  // Read once kReady is in place. An equal version at the end shows that the phase was not even
  // changed and put back, which would have woken the watchers.
  auto seen = phase->watch().get().version;
  HostKeyChecker checker({.host = "h.example", .port = 2222, .store = store, .phase = phase});
  // Starts as a failure, so a success below can only have been written by the check.
  SshResult<void> r = fail(SshErrorKind::Transport);
  testing::run([&]() -> asio::awaitable<void> { r = co_await checker.check(keys::encode_public_key(k().presented.public_key)); });
  EXPECT_TRUE(r);
  EXPECT_EQ(phase->get(), kReady);
  EXPECT_EQ(phase->watch().get().version, seen);
}

}  // namespace
}  // namespace korvane::ssh::connection
