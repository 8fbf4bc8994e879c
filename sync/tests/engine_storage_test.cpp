// The run's storage steps on a real shared folder, and the WebDAV password
// kept in the vault's own device-local secrets against real Apache.
#include <memory>  // before asio: it picks its frame allocator from the library's configuration

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async/runtime.h"
#include "sync/engine/run_storage.h"
#include "sync/engine/secrets.h"
#include "sync/storage/folder.h"
#include "sync/storage/webdav.h"
#include "sync/tests/fault_server.h"
#include "sync/tests/oracle.h"
#include "testsupport/webdav_server.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::engine {
namespace {

namespace ta = vault::test_access;
using SE = StorageError::Kind;

// Starts the coroutine on the core runtime and blocks the test thread until it ends; an exception
// inside it comes out of get(). Do not call it from a runtime thread, which could then wait for
// work it should be doing itself.
template <class A>
auto run(A a) {
  auto rt = async::core_runtime();
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

// Only there because SyncEngine::make needs run steps: these tests call the storage steps directly
// and start no cycle.
struct NoSteps final : RunSteps {
  asio::awaitable<SyncResult<RunOutcome>> run(RunContext&) override { co_return RunOutcome{}; }
  asio::awaitable<SyncResult<RotationStep>> rotate(RunContext&, const membership::RotationPlan&) override {
    co_return RotationStep{};
  }
};

// Fails every open. The contexts here are handed their back end directly, so nothing is to be
// opened through the engine.
struct NoProvider final : BackendProvider {
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId, TargetConfig) override {
    co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
  }
};

struct RunStorage : ta::VaultFixture {
  testsupport::TempDir share{"korvane-run-share"};
  std::shared_ptr<OwnedVault> vault;
  std::shared_ptr<storage::FolderBackend> folder;
  std::optional<RunContext> ctx;

  // The order matters: the engine needs the vault, and the context needs the engine and the
  // folder. `folder` stays reachable beside the context, so a test can change the share without
  // the run taking part.
  void SetUp() override {
    ta::VaultFixture::SetUp();
    vault = std::make_shared<OwnedVault>(std::move(s));
    folder = *storage::FolderBackend::open_now(share.path());
    auto e = SyncEngine::make(vault, std::make_shared<SystemClock>(), std::make_shared<NoProvider>(),
                              std::make_shared<NoSteps>());
    ASSERT_TRUE(e);
    auto c = RunContext::make(*e, folder, Cancel(), PersistedState{});
    ASSERT_TRUE(c) << c.error().display();
    ctx.emplace(std::move(*c));
  }
  // Writes to the share without going through the run's steps, which lets tests place damaged
  // records. A failed ASSERT here returns from this helper only, while the test goes on.
  void put(const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(folder->write_now(key, {bytes.begin(), bytes.end()}, storage::Overwrite{}));
  }
  // A meta record of `vault_id`, as the codec writes it.
  std::string meta_of(const RecordId& vault_id) {
    vault::sync_meta::Meta m;
    m.vault_id = vault_id;
    m.signer = test::id_from(1);
    m.generation = 1;
    m.revision = 1;
    return *vault::sync_meta::encode(m);
  }
};

TEST_F(RunStorage, ListingReadingAndDeleting) {
  EXPECT_EQ(ctx->vault_id, ta::kVaultId);
  put("meta.json", meta_of(ta::kVaultId));
  put("devices/" + test::id_from(2).to_string() + ".json", "{}");
  put("unknown.txt", "x");
  auto listed = run(list_all(*ctx));
  ASSERT_TRUE(listed) << listed.error().display();
  // All three count: the listing does not drop a name it has no use for.
  EXPECT_EQ(listed->size(), 3u);
  auto meta = run(read_meta(*ctx));
  ASSERT_TRUE(meta) << meta.error().display();
  // Two layers: the outer result says whether the read worked, the inner optional whether the
  // object exists.
  ASSERT_TRUE(*meta);
  EXPECT_EQ((*meta)->meta.vault_id, ta::kVaultId);
  EXPECT_TRUE((*meta)->object.version);

  EXPECT_TRUE(run(delete_object(*ctx, "unknown.txt")));
  EXPECT_TRUE(run(delete_object(*ctx, "unknown.txt"))) << "gone already counts as deleted";
  EXPECT_EQ(run(read_object(*ctx, "unknown.txt")).value(), std::nullopt);
  // A key that climbs out of the share must be refused as such; reported as absent, it would look
  // like an ordinary missing object.
  auto bad_key = run(read_object(*ctx, "../outside"));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().storage_error.kind, SE::invalid_path);

  // A copy written under a condition that no longer holds.
  auto v = run(write_object(*ctx, "log/x.bin", {1}, storage::CreateOnly{}));
  ASSERT_TRUE(v);
  auto again = run(write_object(*ctx, "log/x.bin", {2}, storage::CreateOnly{}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().storage_error.kind, SE::already_exists);
}

// The three cases must stay apart: no record is a success with an empty optional, unreadable bytes
// are a verification failure that names the object, and a well-formed record with another vault's
// id is a mismatch.
TEST_F(RunStorage, MetaRecordsThatAreMissingDamagedOrOfAnotherVault) {
  auto none = run(read_meta(*ctx));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  put("meta.json", "{not json");
  auto bad = run(read_meta(*ctx));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "verification failed: meta.json");
  put("meta.json", meta_of(test::id_from(7)));
  auto other = run(read_meta(*ctx));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, SyncError::Kind::vault_mismatch);
  EXPECT_EQ(other.error().display(), "the target holds another vault");
}

TEST_F(RunStorage, ACancelledRunStopsAtTheListing) {
  // Cancelled before the step starts. The share is empty, so an empty list in place of the error
  // would pass for a true answer about the target.
  ctx->cancel.cancel();
  auto r = run(list_all(*ctx));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::cancelled);
  EXPECT_EQ(r.error().display(), "cancelled");
}

// A large object over a slow link: the run reads it to its end as long as
// the server keeps sending within the back end's own limits (here 14 bytes,
// one every 25 s, about five and a half minutes), and is not cut short by a
// limit of its own.
TEST_F(RunStorage, ASlowObjectIsReadToItsEndHoweverLongTheServerTakes) {
  test::FaultServer server;
  ASSERT_GT(server.port(), 0);
  auto dav = server.open("/slow/");
  ASSERT_TRUE(dav) << dav.error().display();
  auto slow = RunContext::make(ctx->engine, *dav, Cancel(), PersistedState{});
  ASSERT_TRUE(slow) << slow.error().display();
  auto r = run(read_object(*slow, "snapshots/large.bin"));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(*r);
  // Comparing the content and not just the success catches an object cut off part way.
  EXPECT_EQ((*r)->bytes, std::vector<std::uint8_t>(14, 's'));
}

TEST(CopyRank, OnlyDecodableMetaRecordsRank) {
  vault::sync_meta::Meta m;
  m.vault_id = test::id_from(1);
  m.signer = test::id_from(2);
  m.generation = 3;
  m.revision = 9;
  auto text = *vault::sync_meta::encode(m);
  const std::vector<membership::MemberEntry> nobody;
  // The last two numbers are the generation 3 and the revision 9 set above. With an empty member
  // list the signer cannot be found, yet the record still ranks.
  EXPECT_EQ(rank_copy("meta.json", {text.begin(), text.end()}, nobody, m.vault_id), (CopyRank{1, 3, 9})) << "signer unknown";
  EXPECT_EQ(rank_copy("meta.json", {text.begin(), text.end()}, nobody, test::id_from(4)), std::nullopt) << "another vault";
  EXPECT_EQ(rank_copy("meta.json", {'x'}, nobody, m.vault_id), std::nullopt);
  // These bytes are the same valid record that ranked above, so it is the key that rules it out.
  EXPECT_EQ(rank_copy("devices/a.json", {text.begin(), text.end()}, nobody, m.vault_id), std::nullopt);
  EXPECT_EQ(rank_copy("log/x.bin", {text.begin(), text.end()}, nobody, m.vault_id), std::nullopt);
}

struct VaultSecrets : ta::VaultFixture {};

TEST_F(VaultSecrets, TheWebDavPasswordLivesInTheVaultAndSurvivesAReopen) {
  if (!testsupport::WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)";
  testsupport::WebDavServer server;
  const TargetConfig target = storage::WebDavTarget{server.url(), server.user(), true, {}, {}};
  auto vault = std::make_shared<OwnedVault>(std::move(s));
  auto store = std::make_shared<VaultSecretStore>(vault);
  {
    // This factory ends with the block, so the later open cannot profit from a password it still
    // holds.
    storage::BackendFactory factory(nullptr, store);
    // A password is stored only after the target accepted it; one kept too early would be used by
    // later opens.
    auto wrong = run(factory.connect(ta::kVaultId, target, SecretString("wrong")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(run(store->get(storage::kLocalWebDavEntry)).value(), std::nullopt) << "kept although refused";
    ASSERT_TRUE(run(factory.connect(ta::kVaultId, target, SecretString(server.password()))));
  }
  // Sealed in device.keys: not in the clear on disk, and there after a reopen.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) EXPECT_EQ(ta::read_bytes(e.path()).find(server.password()), std::string::npos) << e.path();
  // Closed explicitly, because the store was given the same vault and replacing the pointer alone
  // need not close it.
  vault->release();
  auto reopened = reopen();
  ASSERT_TRUE(reopened);
  vault = std::make_shared<OwnedVault>(std::move(*reopened));
  store = std::make_shared<VaultSecretStore>(vault);
  storage::BackendFactory factory(nullptr, store);
  // No password is passed in: it has to come from the reopened vault.
  auto opened = run(factory.open(ta::kVaultId, target));
  ASSERT_TRUE(opened) << opened.error().display();
  // A write makes the server check the password, which an opened back end alone need not have
  // done.
  ASSERT_TRUE(run((*opened)->write("log/a.bin", {1, 2}, storage::Overwrite{})));
  ASSERT_TRUE(run(factory.forget(ta::kVaultId, target)));
  EXPECT_EQ(run(store->get(storage::kLocalWebDavEntry)).value(), std::nullopt);
  // A closed vault is a failure, not an absent password.
  vault->release();
  auto closed = run(store->get(storage::kLocalWebDavEntry));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, SyncError::Kind::vault);
}

TEST_F(VaultSecrets, AKeptPasswordThatIsNotTextOpensNothing) {
  // Refused before any request: no server is needed for the target.
  const TargetConfig target = storage::WebDavTarget{"https://127.0.0.1:9/dav/", "u", false, {}, {}};
  auto vault = std::make_shared<OwnedVault>(std::move(s));
  auto store = std::make_shared<VaultSecretStore>(vault);
  // The bytes 0xff and 0xfe occur in no UTF-8 text. They go into the store directly, since connect
  // takes a SecretString and keeps it only once a server has accepted it.
  ASSERT_TRUE(run(store->store(storage::kLocalWebDavEntry, SecretBytes(crypto::Bytes{0xff, 0xfe}))));
  storage::BackendFactory factory(nullptr, store);
  auto opened = run(factory.open(ta::kVaultId, target));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), SyncError::verification("the stored password is not text").display());
}

}  // namespace
}  // namespace korvane::sync::engine
