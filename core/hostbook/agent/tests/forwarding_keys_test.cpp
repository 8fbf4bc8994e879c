/*
 * Checks which keys a forwarding source offers, when it asks before a key is used, and where
 * hardware signing runs. The fixture hands the source a clock and a question callback that read
 * its own fields, so a test steers both by assigning to `now` and `answer` between calls and reads
 * back `asked` and `last`. The later tests leave the question aside and look at trusted host
 * names, a closed book and a signer that blocks on the runtime. The source's calls are coroutines,
 * which testing::run drives to their end.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/hostbook/agent/agent_key_store.h"
#include "core/hostbook/agent/forwarding_keys.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/private_key.h"
#include "vault/inventory/tests/key_helpers.h"

namespace korvane::core::hostbook::agent {
namespace {

using testing::BookFixture;
using namespace std::chrono_literals;

struct ForwardingKeysTest : BookFixture {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  int asked = 0;
  UseAnswer answer = UseAnswer::remember;
  UseAsk last;
  // Both callbacks capture `this`, so the source must not be used once the fixture is gone. They
  // read `answer` and `now` when called, not when the source is built, which is why changes made
  // later in a test take effect. `book` is dereferenced here, so it must still be there.
  std::unique_ptr<ForwardingKeySource> source() {
    UseQuestion ask = [this](UseAsk a) -> asio::awaitable<UseAnswer> {
      ++asked;
      last = std::move(a);
      co_return answer;
    };
    return std::make_unique<ForwardingKeySource>(KeyBook{book->cell(), nullptr, nullptr}, "h", ask,
                                                 [this] { return now; });
  }
  // A failed call and a refusal both come back as false, so this helper cannot tell them apart.
  // The key's name is fixed as "display", and `key` comes back to the test as `last.detail`.
  bool confirm(ForwardingKeySource& s, std::string key, std::string user, std::string host,
               ssh::AgentUseTarget target = ssh::AgentUseTarget::sign_in, std::string destination = {}) {
    ssh::AgentUseRequest req{"display", key, user, host, target, std::move(destination)};
    auto r = testing::run(s.approve_use(std::move(req)));
    return r && *r;
  }
};

TEST_F(ForwardingKeysTest, ApprovalsRememberedFor900Seconds) {
  auto s = source();
  EXPECT_TRUE(confirm(*s, "k1", "alice", "h"));
  EXPECT_EQ(asked, 1);
  // 899 s still lies inside the window. The use made here does not renew it: one second later, 900
  // s after the first answer, alice is asked again.
  now += 899s;
  EXPECT_TRUE(confirm(*s, "k1", "alice", "h"));
  EXPECT_EQ(asked, 1) << "899 s: still remembered";
  EXPECT_TRUE(confirm(*s, "k1", "bob", "h"));
  EXPECT_EQ(asked, 2) << "another user is asked";
  now += 1s;
  // Set before the question at 900 s, so that the new yes is not kept and the next identical call
  // raises the count from 3 to 4.
  answer = UseAnswer::once;
  EXPECT_TRUE(confirm(*s, "k1", "alice", "h"));
  EXPECT_EQ(asked, 3) << "900 s: asked again";
  EXPECT_TRUE(confirm(*s, "k1", "alice", "h"));
  EXPECT_EQ(asked, 4) << "allow once remembers nothing";
  answer = UseAnswer::deny;
  EXPECT_FALSE(confirm(*s, "k2", "alice", "h"));
}

// What the question shows: the forwarding host, the key's name and
// fingerprint, and the sign-in's target only where the binding names the
// server; only a sign-in is remembered, per destination.
TEST_F(ForwardingKeysTest, TheQuestionNamesTheTargetAndOnlyASignInIsRemembered) {
  using T = ssh::AgentUseTarget;
  auto s = source();
  EXPECT_TRUE(confirm(*s, "SHA256:k1", "alice", "h", T::sign_in, "far.example"));
  EXPECT_EQ(last.who, "h");
  EXPECT_EQ(last.key, "display");
  EXPECT_EQ(last.detail, "SHA256:k1");
  EXPECT_EQ(last.target, T::sign_in);
  EXPECT_EQ(last.target_text, "alice@far.example");
  EXPECT_TRUE(confirm(*s, "SHA256:k1", "alice", "h", T::sign_in, "far.example"));
  EXPECT_EQ(asked, 1) << "the same destination: remembered";
  // Key, user and host stay the same, so the destination alone causes the second question.
  EXPECT_TRUE(confirm(*s, "SHA256:k1", "alice", "h", T::sign_in, "other.example"));
  EXPECT_EQ(asked, 2) << "another destination is asked";
  // No binding: the user alone is shown.
  EXPECT_TRUE(confirm(*s, "SHA256:k1", "carol", "h", T::sign_in));
  EXPECT_EQ(last.target_text, "carol");
  // A file signature or an unknown use, even when allowed with "remember", asks every time.
  for (T t : {T::file, T::unknown}) {
    const int before = asked;
    EXPECT_TRUE(confirm(*s, "SHA256:k1", "", "h", t));
    // Repeats the call exactly: had the first answer been kept, the count would stop at before +
    // 1.
    EXPECT_TRUE(confirm(*s, "SHA256:k1", "", "h", t));
    EXPECT_EQ(asked, before + 2);
    EXPECT_EQ(last.target, t);
    EXPECT_EQ(last.target_text, "");
  }
}

TEST_F(ForwardingKeysTest, HostsForHostKeySkipPatterns) {
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  vault::records::KnownRecord rec;
  rec.id = RecordId::make();
  // Two of the six come back: the plain name and the bracketed one with its port. The negated
  // entry, the two with wildcards and the hashed one do not spell out a single host name, so they
  // are dropped.
  rec.host_patterns = {"a.example.com", "!b.example.com", "*.example.com", "c?.example.com", "|1|abc=|def=",
                       "[d.example.com]:2222"};
  rec.key_type = "ssh-ed25519";
  rec.public_key = keys::encode_public_key(key->public_key);
  rec.source = "manual";
  ASSERT_TRUE(
      on_vault([&](vault::storage::Storage& st) { return trust::put_record(vault::test_access::inside(st).vdoc, rec.id, rec); }));
  auto s = source();
  auto hosts = testing::run(s->trusted_host_names(rec.public_key));
  ASSERT_TRUE(hosts);
  EXPECT_EQ(*hosts, (std::vector<std::string>{"a.example.com", "[d.example.com]:2222"}));
}

TEST_F(ForwardingKeysTest, ClosedHostBookOffersNothing) {
  auto s = source();
  // Done after source(), which dereferences `book`. The source outlives the book here and has to
  // answer with empty results, not with errors.
  book.reset();
  auto keys = testing::run(s->list_keys());
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
  auto sig = testing::run(s->credential(ssh::AgentSignRequest{Bytes{1}, Bytes{2}, 0}));
  ASSERT_TRUE(sig);
  // The call succeeded, but the value inside is absent: having no key to sign with is not a
  // failure.
  EXPECT_FALSE(*sig);
}


// A hardware signer waits for work on the runtime (the TPM store asks the user
// there): a sign request coming in on a worker must not wait for it there.
struct RuntimeAskingSigner : Signer {
  // Atomic because the signing may run on another thread than the one that reads the count.
  std::atomic<int> answered = 0;
  Result<::korvane::keys::Bytes> sign_hardware(const ::korvane::keys::HardwareRef&, const ::korvane::keys::PublicKey&,
                                               ::korvane::keys::ByteView, const HardwareUse&) override {
    auto rt = async::core_runtime();
    if (!rt) return fail(CodedError::internal());
    // Every worker in turn: one of them is the caller's when it runs on one.
    for (int i = 0; i < async::CoreRuntime::kWorkers; ++i) {
      // Like a question awaiting its answer: it resumes only when its worker runs.
      auto waiting = []() -> asio::awaitable<void> { co_await asio::post(asio::use_awaitable); };
      auto asked = asio::co_spawn((*rt)->executor(), waiting, asio::use_future);
      // The wait blocks the calling thread. If that thread were a worker, the coroutine posted to
      // it could not resume, the future would not become ready, and after 10 s the signing fails
      // instead of hanging the test.
      if (asked.wait_for(10s) != std::future_status::ready) return fail(CodedError::internal());
      ++answered;
    }
    // A fixed byte that the test compares, to show that the signature came from this signer.
    return ::korvane::keys::Bytes{7};
  }
  Result<::korvane::keys::Bytes> sign_security_key(const ::korvane::keys::PrivateKey&, ::korvane::keys::ByteView) override {
    return fail(CodedError::internal());
  }
};

TEST_F(ForwardingKeysTest, AHardwareKeySignsOffTheWorkers) {
  namespace va = vault::test_access;
  KORVANE_REQUIRE_PEER(va::keygen().has_value(), "ssh-keygen");
  va::kts::TempDir keydir;
  auto blob = va::make_key(keydir, "hw", "ecdsa").blob;
  auto rec = va::hardware_record(blob, "hw", device);
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    va::put_record(st, rec);
    // A hardware key needs a reference in the local data besides its record; without one it is not
    // loaded.
    va::write_local(st, {{"hardware_key_refs", {{rec.id.to_string(), {"tpm2:" + RecordId::make().to_string()}}}}});
    return {};
  }));
  auto signer = std::make_shared<RuntimeAskingSigner>();
  // Built by hand because source() passes no key store, and this test needs one that holds the
  // blocking signer.
  ForwardingKeySource s(KeyBook{book->cell(), std::make_shared<AgentKeyStore>(signer), nullptr}, "h",
                        [](UseAsk) -> asio::awaitable<UseAnswer> { co_return UseAnswer::once; }, [] { return std::chrono::steady_clock::now(); });
  auto sig = testing::run(s.credential(ssh::AgentSignRequest{blob, Bytes{1, 2, 3}, 0}));
  ASSERT_TRUE(sig);
  ASSERT_TRUE(*sig) << "the signer's wait on the runtime timed out";
  EXPECT_EQ(**sig, Bytes{7});
  // Each finished wait adds one, so the full count shows that no round timed out.
  EXPECT_EQ(signer->answered.load(), async::CoreRuntime::kWorkers);
}

}  // namespace
}  // namespace korvane::core::hostbook::agent
