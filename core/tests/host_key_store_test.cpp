/*
 * Runs the trust-store host key checks against a real host book from the fixture. The store is
 * built on the book's cell, and the tests read the vault directly to see what was written. The
 * usual sequence is known_keys, then record_key with the list that call returned, because the
 * write compares that list with what the vault holds by then. Failures of the store surface as
 * HostStore.
 */
#include <gtest/gtest.h>

#include "core/host_key_store.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/private_key.h"

namespace korvane::core {
namespace {

using hostbook::testing::BookFixture;
using ssh::SshErrorKind;

// The questions belong to the host-book delegate; these tests never ask.
struct NoQuestions : TrustStoreHostKeys {
  using TrustStoreHostKeys::TrustStoreHostKeys;
  // A question asked by mistake ends as Cancelled, so no key gets accepted through an answer.
  asio::awaitable<ssh::SshResult<ssh::UnknownHostAnswer>> confirm_unknown(std::string, ssh::HostKeyInfo) override {
    co_return ssh::fail(SshErrorKind::Cancelled);
  }
  asio::awaitable<ssh::SshResult<ssh::ChangedKeyAnswer>> confirm_changed(std::string, std::vector<ssh::HostKeyInfo>,
                                                                         ssh::HostKeyInfo) override {
    co_return ssh::fail(SshErrorKind::Cancelled);
  }
  asio::awaitable<ssh::SshResult<bool>> ask_host(std::string) override { co_return ssh::fail(SshErrorKind::Cancelled); }
};

struct HostKeyStoreTest : BookFixture {
  std::unique_ptr<TrustStoreHostKeys> store() {
    // The store gets the cell, not the book, and does not keep it alive; the last test depends on
    // that. The fixed clock makes the time the same on each run.
    return std::make_unique<NoQuestions>(book->cell(), hostbook::trust::known_hosts_matcher(), device,
                                                [] { return std::int64_t(1700000000000); });
  }
  std::vector<vault::records::KnownRecord> records() {
    auto r = on_vault([](vault::storage::Storage& s) -> vault::VaultResult<std::vector<vault::records::KnownRecord>> {
      // Entries come as a variant. The loop keeps the KnownRecord alternatives, so the size checks
      // in the tests count those alone.
      auto l = TRY(hostbook::trust::list(s.vdoc()));
      std::vector<vault::records::KnownRecord> out;
      for (auto& x : l)
        if (auto* k = std::get_if<vault::records::KnownRecord>(&x)) out.push_back(*k);
      return out;
    });
    // A failed read gives an empty list, the same as a vault without records.
    return r ? *r : std::vector<vault::records::KnownRecord>{};
  }
};

TEST_F(HostKeyStoreTest, RecordsRsaAsItsKeyTypeAndComparesByBlob) {
  auto hk = store();
  auto rsa = keys::generate_private_key(keys::KeyType::rsa, 2048);
  ASSERT_TRUE(rsa);
  // A port other than 22 is part of the name, in the "[host]:port" form of known_hosts, and the
  // brackets must not be taken for a pattern.
  ASSERT_TRUE(hk->record_key("[127.0.0.1]:2222", rsa->public_key, {}));
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  // The record names the key type. Signature algorithms such as rsa-sha2-256 use the same RSA key
  // and would not identify it.
  EXPECT_EQ(recs[0].key_type, "ssh-rsa");
  auto known = hk->known_keys("[127.0.0.1]:2222");
  ASSERT_TRUE(known);
  ASSERT_EQ(known->size(), 1u);
  EXPECT_EQ((*known)[0].key, rsa->public_key);
  // The same key again changes nothing.
  ASSERT_TRUE(hk->record_key("[127.0.0.1]:2222", rsa->public_key, *known));
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(hk->host_key_policy().value(), ssh::HostKeyPolicy::Ask);
}

TEST_F(HostKeyStoreTest, PatternsAreNeverRecorded) {
  auto hk = store();
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  // Wildcards, a negation, a hashed name and an empty name. Written as a host, "*.example.com"
  // would make one accepted key count for each name it matches.
  for (std::string host : {"*.example.com", "!h", "h?", "|1|abc", ""}) {
    auto r = hk->record_key(host, key->public_key, {});
    ASSERT_FALSE(r) << host;
    EXPECT_EQ(r.error().kind, SshErrorKind::HostStore) << host;
  }
  EXPECT_TRUE(records().empty());
  // The same key under a plain name is accepted, so the refusals above came from the names.
  EXPECT_TRUE(hk->record_key("example.com", key->public_key, {}));
}

TEST_F(HostKeyStoreTest, NegatedPatternExcludesTheHost) {
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  vault::records::KnownRecord rec;
  rec.id = RecordId::make();
  // A matching negated pattern rules out the whole entry, whatever else matches. "good" matches
  // the wildcard alone and finds the key; "bad" matches both patterns and finds none.
  rec.host_patterns = {"!bad.example.com", "*.example.com"};
  rec.key_type = "ssh-ed25519";
  rec.public_key = keys::encode_public_key(key->public_key);
  rec.source = "manual";
  ASSERT_TRUE(on_vault(
      [&](vault::storage::Storage& s) { return hostbook::trust::put_record(vault::test_access::inside(s).vdoc, rec.id, rec); }));
  auto hk = store();
  EXPECT_EQ(hk->known_keys("good.example.com").value().size(), 1u);
  EXPECT_TRUE(hk->known_keys("bad.example.com").value().empty());
}

// What the user was shown holds the marked entries too: a revocation that
// appeared while the question was open stops the write; one already seen does not.
TEST_F(HostKeyStoreTest, ARevocationAddedDuringTheQuestionStopsTheWrite) {
  auto hk = store();
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  auto other = keys::generate_private_key(keys::KeyType::ed25519);
  ASSERT_TRUE(key && other);
  // This empty list stands for what the user saw before the revocation arrives.
  const auto shown = hk->known_keys("web.example.com");
  ASSERT_TRUE(shown && shown->empty());
  vault::records::KnownRecord rec;
  rec.id = RecordId::make();
  rec.host_patterns = {"*.example.com"};
  // The revoked key is `other`, not the one recorded below, so the refusal comes from the changed
  // list and not from the key being revoked.
  rec.marker = vault::records::KnownHostMarker::revoked;
  rec.key_type = "ssh-ed25519";
  rec.public_key = keys::encode_public_key(other->public_key);
  rec.source = "manual";
  // Written as a sync merge or another window would: through the journal.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return hostbook::trust::put_record(vd, rec.id, rec); });
  }));
  // `shown` has no entries while the vault now has one matching "web.example.com" through the
  // wildcard, so the write stops instead of relying on an outdated answer.
  auto raced = hk->record_key("web.example.com", key->public_key, *shown);
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().kind, SshErrorKind::HostStore);
  // The one record is the revocation; the refused write left nothing behind.
  EXPECT_EQ(records().size(), 1u);
  auto now = hk->known_keys("web.example.com");
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 1u);
  // With the fresh list, which includes the revocation, both sides agree and the key is added: 1 +
  // 1 = 2 records.
  EXPECT_TRUE(hk->record_key("web.example.com", key->public_key, *now));
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(HostKeyStoreTest, HostBookGoneGivesHostStore) {
  auto hk = store();
  // Dropping the book releases the cell under a store that is still in use. Each call has to
  // report that: an empty key list would look like an unknown host, and a default policy like a
  // real setting.
  book.reset();
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  EXPECT_EQ(hk->known_keys("h").error().kind, SshErrorKind::HostStore);
  EXPECT_EQ(hk->host_key_policy().error().kind, SshErrorKind::HostStore);
  EXPECT_EQ(hk->record_key("h", key->public_key, {}).error().kind, SshErrorKind::HostStore);
}

}  // namespace
}  // namespace korvane::core
