// Two devices of one vault syncing through a shared folder and a real
// Apache WebDAV share: changes travel both ways, concurrent changes merge,
// a run cut at its write loses nothing, and a damaged object is set aside.
#include <fstream>
#include <mutex>
#include <memory>  // before asio: it picks its frame allocator from the library's configuration

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/async/runtime.h"
#include "sync/engine/cleanup_steps.h"
#include "sync/engine/rotation_steps.h"
#include "sync/engine/run_steps.h"
#include "sync/membership/access.h"
#include "sync/membership/join.h"
#include "sync/membership/rotation.h"
#include "sync/storage/folder.h"
#include "sync/storage/webdav.h"
#include "sync/tests/fault_server.h"
#include "sync/tests/oracle.h"
#include "sync/tests/recovery_join.h"
#include "testsupport/webdav_server.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::engine {
namespace {

namespace ta = vault::test_access;
namespace m = membership;
using SE = StorageError::Kind;
using storage::BackendCapabilities;
using storage::StorageResult;

// Runs a coroutine on the shared core runtime and blocks the test thread until it ends. The
// future's get() hands back its value and rethrows an exception that left it, so a throw fails the
// calling test instead of being lost.
template <class A>
auto run(A a) {
  auto rt = async::core_runtime();
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

// Refuses to open a target. Tests that build their engine with it hand their back end straight to
// RunContext::make, so a run that asked the provider after all would meet not_configured.
struct NoProvider final : BackendProvider {
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId, TargetConfig) override {
    co_return std::unexpected(SyncError::of(SyncError::Kind::not_configured));
  }
};

// The connection drops at a log's write: before the server saw it, or after
// it stored the log but before the answer came back.
struct CutBackend final : StorageBackend {
  enum class When { before, after };
  std::shared_ptr<StorageBackend> inner;
  When when;
  CutBackend(std::shared_ptr<StorageBackend> i, When w) : inner(std::move(i)), when(w) {}
  BackendCapabilities capabilities() const override { return inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override { return inner->list_now(p); }
  StorageResult<ObjectData> read_now(const std::string& k) override { return inner->read_now(k); }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    // Logs alone are cut. The meta record, device objects and listings pass through, so the run
    // gets as far as publishing its changes and fails there.
    if (!k.starts_with("log/")) return inner->write_now(k, b, pre);
    // The log is stored for real and the answer thrown away, so the target holds an object that
    // the caller is told it failed to write. Both cases report the same error, as a client that
    // lost its connection cannot tell them apart.
    if (when == When::after) (void)inner->write_now(k, b, pre);
    StorageError e;
    e.kind = SE::unavailable;
    return std::unexpected(e);
  }
  StorageResult<void> remove_now(const std::string& k) override { return inner->remove_now(k); }
};

// Counts reads and writes when they are asked for, so failed ones count too; listings and removals
// pass uncounted. The counters are atomic because the run works on the runtime's executor while
// the test holds the same object.
struct CountingBackend final : StorageBackend {
  std::shared_ptr<StorageBackend> inner;
  std::atomic<int> reads{0}, writes{0};
  std::optional<BackendCapabilities> caps;  // the inner one's unless set
  explicit CountingBackend(std::shared_ptr<StorageBackend> i) : inner(std::move(i)) {}
  BackendCapabilities capabilities() const override { return caps ? *caps : inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override { return inner->list_now(p); }
  StorageResult<ObjectData> read_now(const std::string& k) override {
    ++reads;
    return inner->read_now(k);
  }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    ++writes;
    return inner->write_now(k, b, pre);
  }
  StorageResult<void> remove_now(const std::string& k) override { return inner->remove_now(k); }
};

struct FolderProvider final : BackendProvider {
  std::filesystem::path root;
  explicit FolderProvider(std::filesystem::path r) : root(std::move(r)) {}
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId, TargetConfig) override {
    auto b = storage::FolderBackend::open_now(root);
    if (!b) co_return std::unexpected(SyncError::from_storage(b.error()));
    co_return std::shared_ptr<StorageBackend>(*b);
  }
};

// One device as the tests drive it: its vault, an engine over it, and the state that passes from
// run to run. sync() feeds that state into a context, runs the steps once and takes the context's
// state back, so a test can look at it or change it between two runs.
struct Device {
  std::shared_ptr<DocumentRun> steps = std::make_shared<DocumentRun>();
  std::shared_ptr<OwnedVault> vault;
  std::shared_ptr<SyncEngine> engine;
  PersistedState state;
  std::vector<SyncNotice> notices;

  SyncResult<RunOutcome> sync(std::shared_ptr<StorageBackend> backend) {
    // If the context cannot be made, TRY returns here, and notices and state keep the values of
    // the run before. Past this point both are replaced, whether the run ends well or not, so
    // notices holds the last run's reports and does not add up.
    auto ctx = TRY(RunContext::make(engine, std::move(backend), Cancel(), state));
    auto r = run(steps->run(ctx));
    notices = ctx.notices;
    // Kept whatever the run ended with, as the cycle does.
    state = ctx.persisted;
    return r;
  }
  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(vault->with_vault([&](Storage& s) { return vault::storage::journal::commit(s, ta::put_value(key, value)); }));
  }
  // None stands both for a host that is not in the document and for one whose name is not text.
  std::optional<std::string> name_of(const std::string& key) {
    std::optional<std::string> out;
    EXPECT_TRUE(vault->with_vault([&](Storage& s) -> vault::VaultResult<void> {
      auto h = s.vdoc().doc.root("hosts").get_map(key);
      if (h) {
        auto v = h->get("name");
        if (const auto* t = v.value.get_if<std::string>()) out = *t;
      }
      return {};
    }));
    return out;
  }
  RecordId device_id() {
    RecordId id;
    EXPECT_TRUE(vault->with_vault([&](Storage& s) -> vault::VaultResult<void> {
      id = s.keys().device_id;
      return {};
    }));
    return id;
  }
};

// a is the founder and b joined by a's recovery words with a data folder of its own; share is the
// folder both use as target. SetUp moves the founder's storage into a, so s is empty in the test
// bodies and the vault is reached through a.vault.
struct SyncRun : ta::VaultFixture {
  testsupport::TempDir share{"korvane-run-share"};
  std::unique_ptr<Storage> joining;
  Device a, b;

  void SetUp() override {
    VaultFixture::SetUp();
    ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value("h1", "web")));
    // The second device joins by the recovery phrase, its own data folder beside.
    const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
    auto r = vault::storage::create(tmp.path() / "b" / own.to_string(), own, ta::platform_cred(3), 1700000005000,
                                    {"", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    joining = std::move(*r);
    auto joined = testing::join_by_recovery(*s, *joining, ta::platform_cred(4));
    ASSERT_TRUE(joined) << joined.error().display();
    // Without this, a's first run would stop at confirm_recovery and put nothing on the target, as
    // a test below shows. It has to come before s is moved away.
    ASSERT_TRUE(ta::confirm_recovery(*s));
    a = device(std::move(s));
    b = device(std::move(*joined));
  }
  // Takes over an open storage and wraps it as a Device. The DocumentRun given to the engine
  // serves the engine's own cycles; sync() uses the other one, d.steps. A failed make leaves
  // engine null with the failure recorded.
  Device device(std::unique_ptr<Storage> st) {
    Device d;
    d.vault = std::make_shared<OwnedVault>(std::move(st));
    auto e = SyncEngine::make(d.vault, std::make_shared<SystemClock>(), std::make_shared<NoProvider>(),
                              std::make_shared<DocumentRun>());
    EXPECT_TRUE(e) << e.error().display();
    if (e) d.engine = *e;
    return d;
  }
  std::shared_ptr<StorageBackend> folder() { return *storage::FolderBackend::open_now(share.path()); }
};

void expect_done(const SyncResult<RunOutcome>& r, RunOutcome::Kind kind) {
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->kind, kind);
}

std::size_t logs_on(StorageBackend& backend) {
  auto l = backend.list_now("log/");
  return l ? l->size() : 0;
}

// Both kinds of target: what one device changes appears on the other, and
// changes made on both at once end up on both.
void changes_travel_both_ways(SyncRun& t, const std::function<std::shared_ptr<StorageBackend>()>& target) {
  // The run that makes the target ends as done_without_rotation, and the runs after it as done.
  // That is how the tests tell a target that was made from one that was found.
  expect_done(t.a.sync(target()), RunOutcome::Kind::done_without_rotation);
  EXPECT_TRUE(t.a.state.initialized);
  EXPECT_EQ(t.a.state.meta_revision, 1u);
  {
    // The creating run leaves the creator's own object and its records there.
    auto made = target();
    auto own = made->list_now("devices/");
    ASSERT_TRUE(own);
    // b has joined the vault but has not synced yet, so a's object is the one device object that
    // may be here.
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().key, "devices/" + t.a.device_id().to_string() + ".json");
    EXPECT_GE(logs_on(*made), 1u);
  }
  expect_done(t.b.sync(target()), RunOutcome::Kind::done);
  // The founding device's row was made without its identity signature; its
  // first run signs it, and the other device has it from the target.
  auto signed_by = [&](Device& on, const RecordId& id) {
    auto rows = locked(*on.vault, [](Storage& st) { return m::list_members(st); });
    EXPECT_TRUE(rows);
    for (const auto& r : rows ? *rows : std::vector<m::MemberEntry>{})
      if (r.id == id) return r.identity_sig.has_value();
    return false;
  };
  EXPECT_TRUE(signed_by(t.a, t.a.device_id()));
  EXPECT_TRUE(signed_by(t.b, t.a.device_id()));
  expect_done(t.a.sync(target()), RunOutcome::Kind::done);  // picks up the joined device's row

  t.a.put("h2", "db");
  expect_done(t.a.sync(target()), RunOutcome::Kind::done);
  expect_done(t.b.sync(target()), RunOutcome::Kind::done);
  EXPECT_EQ(t.b.name_of("h2"), "db");

  // Both change the same record and one each of their own before either syncs.
  t.a.put("h3", "mail");
  t.b.put("h4", "build");
  t.a.put("h1", "web-a");
  t.b.put("h1", "web-b");
  // The order matters. b's first run publishes its changes, a's run merges them and publishes its
  // own, and b's second run fetches those. Without that last run b would lack h3.
  expect_done(t.b.sync(target()), RunOutcome::Kind::done);
  expect_done(t.a.sync(target()), RunOutcome::Kind::done);
  expect_done(t.b.sync(target()), RunOutcome::Kind::done);
  for (auto* d : {&t.a, &t.b}) {
    EXPECT_EQ(d->name_of("h3"), "mail");
    EXPECT_EQ(d->name_of("h4"), "build");
  }
  // Which of the two names wins is left to the document's merge. What has to hold is that both
  // devices pick the same one, and that it is one of the two values written.
  EXPECT_EQ(t.a.name_of("h1"), t.b.name_of("h1")) << "both settle on one value";
  EXPECT_TRUE(t.a.name_of("h1") == "web-a" || t.a.name_of("h1") == "web-b");

  // Nothing new: no new object, and what is there is not fetched again.
  auto backend = target();
  const auto before = logs_on(*backend);
  // One counter serves both runs, so the 2 reads below are one for a and one for b. Fetching a
  // cached log again would raise the number.
  auto counted = std::make_shared<CountingBackend>(backend);
  expect_done(t.a.sync(counted), RunOutcome::Kind::done);
  expect_done(t.b.sync(counted), RunOutcome::Kind::done);
  EXPECT_EQ(logs_on(*backend), before);
  EXPECT_EQ(counted->reads.load(), 2) << "each idle run reads the meta record alone";
  EXPECT_EQ(counted->writes.load(), 0);
  EXPECT_TRUE(t.a.notices.empty());
  EXPECT_FALSE(t.a.state.cache.empty());
  EXPECT_EQ(t.a.state.last_remote_vv, t.b.state.last_remote_vv);
}

TEST_F(SyncRun, ThroughASharedFolder) { changes_travel_both_ways(*this, [&] { return folder(); }); }

TEST_F(SyncRun, ThroughWebDav) {
  if (!testsupport::WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)";
  testsupport::WebDavServer server;
  const storage::WebDavTarget target{server.url(), server.user(), true, {}, {}};
  changes_travel_both_ways(*this, [&]() -> std::shared_ptr<StorageBackend> {
    auto w = storage::WebDavBackend::open_now(target, SecretString(server.password()), std::chrono::seconds(60));
    EXPECT_TRUE(w) << w.error().display();
    return *w;
  });
}

TEST_F(SyncRun, ARunCutAtItsWriteLosesNothing) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  for (auto when : {CutBackend::When::before, CutBackend::When::after}) {
    // Each round has a key of its own. With a shared key, the value left by the first round would
    // satisfy the second round's check on b before its log had arrived.
    const std::string key = when == CutBackend::When::before ? "h5" : "h6";
    a.put(key, "cut");
    const auto seq = a.state.last_seq;
    const auto own_logs = a.state.cache.size();
    auto cut = a.sync(std::make_shared<CutBackend>(folder(), when));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, SyncError::Kind::storage);
    EXPECT_EQ(a.state.last_seq, seq) << "a log whose write failed is not recorded";
    EXPECT_LE(a.state.cache.size(), own_logs + 1) << "only b's log, pulled in the same run";
    expect_done(b.sync(folder()), RunOutcome::Kind::done);
    // A log that landed although its answer was lost reaches the other device early.
    EXPECT_EQ(b.name_of(key).has_value(), when == CutBackend::When::after);
    // In the round where the log was stored, the target already holds h6 when a tries again. That
    // must do no harm: this run ends as done, and b ends with the same value as in the other
    // round.
    expect_done(a.sync(folder()), RunOutcome::Kind::done);
    expect_done(b.sync(folder()), RunOutcome::Kind::done);
    EXPECT_EQ(b.name_of(key), "cut");
  }
}

TEST_F(SyncRun, ADamagedObjectIsSetAsideAndTheRestMerges) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  a.put("h7", "ok");
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  // A log in a's name that does not open with the vault's key.
  RecordId a_id;
  std::uint32_t gen = 0;
  ASSERT_TRUE(a.vault->with_vault([&](Storage& st) -> vault::VaultResult<void> {
    a_id = st.keys().device_id;
    gen = st.device_keys().generation;
    return {};
  }));
  // Number 999 is far beyond the few logs a has written here, so the damaged object stands beside
  // a's real ones instead of replacing one.
  const std::string bad = vault::sync_paths::SyncPath{{vault::sync_paths::SyncPath::LogEntry{a_id, gen, 999}}}.fmt();
  ASSERT_TRUE(folder()->write_now(bad, std::vector<std::uint8_t>(300, 7), storage::Overwrite{}));
  // Sealed on another key of this generation: skipped, not counted.
  const std::string other = vault::sync_paths::SyncPath{{vault::sync_paths::SyncPath::LogEntry{a_id, gen, 998}}}.fmt();
  m::SyncKey foreign_key;
  ASSERT_TRUE(a.vault->with_vault([&](Storage& st) -> vault::VaultResult<void> {
    foreign_key = m::sync_key(st);
    return {};
  }));
  // One bit of the key id is changed and the key itself is left as it is. The object is well
  // formed and sealed as number 998, the number in its path, so the foreign key id is the one
  // thing wrong with it.
  foreign_key.key_id[0] ^= 1;
  auto sealed = m::seal_object(foreign_key, m::ObjectKind::log, a_id, 998, {{}, as_bytes("x"), 0, 1});
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(folder()->write_now(other, std::vector<std::uint8_t>(sealed->begin(), sealed->end()), storage::Overwrite{}));
  // Counted over three runs on the same stamp, then set aside and only reported.
  for (std::uint32_t runs = 1; runs <= 4; ++runs) {
    expect_done(b.sync(folder()), RunOutcome::Kind::done);
    EXPECT_EQ(b.name_of("h7"), "ok") << "the rest merges";
    EXPECT_FALSE(b.state.failures.contains(other));
    EXPECT_FALSE(b.state.corrupt.contains(other));
    // Runs 1 and 2 raise the count in failures and report nothing. Run 3 moves the object from
    // failures to corrupt and reports it; run 4 shows that the mark and the notice stay while the
    // object does.
    const bool corrupt = runs >= 3;
    EXPECT_EQ(b.state.corrupt.contains(bad), corrupt) << runs;
    if (!corrupt) {
      ASSERT_TRUE(b.state.failures.contains(bad));
      EXPECT_EQ(b.state.failures.at(bad).runs, runs);
      EXPECT_TRUE(b.notices.empty());
    } else {
      EXPECT_FALSE(b.state.failures.contains(bad));
      ASSERT_EQ(b.notices.size(), 1u);
      EXPECT_EQ(b.notices[0].kind, SyncNotice::Kind::object_rejected);
      EXPECT_EQ(b.notices[0].key, bad);
    }
  }
  // Another stamp is read again and counted from 1.
  ASSERT_TRUE(folder()->write_now(bad, std::vector<std::uint8_t>(400, 7), storage::Overwrite{}));
  // The mark belongs to the stamp, not to the key: a rewritten object gets its three runs again,
  // and until they are used up its notice is gone.
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  EXPECT_TRUE(b.notices.empty());
  EXPECT_EQ(b.state.failures.at(bad).runs, 1u);
  // Once it is gone, its mark goes too.
  ASSERT_TRUE(folder()->remove_now(bad));
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  EXPECT_FALSE(b.state.corrupt.contains(bad));
  EXPECT_FALSE(b.state.failures.contains(bad));
  EXPECT_TRUE(b.state.device_seen.contains(a_id)) << "the applied objects say when a was seen";
  EXPECT_TRUE(b.state.last_success_at);
}

// A log of this device that does not open any more (a byte flipped in place)
// is set aside after three runs, and what it held goes up again in a new log.
TEST_F(SyncRun, ThisDevicesOwnUnreadableLogGoesUpAgain) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  // Lets a take in what b's first run put on the target, so that this does not mix with the log
  // for h8 that is looked for below.
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  a.put("h8", "kept");
  const auto before = a.state.cache;
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  std::string own;
  // Picks out the log that the last run added: a key that was not cached before and lies under a's
  // own log prefix. The prefix keeps out an object of b that the same run may have read.
  for (const auto& [key, e] : a.state.cache)
    if (!before.contains(key) && key.starts_with("log/" + a.device_id().to_string())) own = key;
  ASSERT_FALSE(own.empty());
  {
    auto root = storage::FolderBackend::open_now(share.path());
    ASSERT_TRUE(root);
    std::fstream f((*root)->root() / own, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    // Reads byte 100, flips one bit and writes it back, so the file keeps its length. The second
    // seek is needed: the read moved the position on by one, and a file stream must be
    // repositioned between reading and writing.
    f.seekg(100);
    char c = 0;
    f.get(c);
    f.seekp(100);
    f.put(static_cast<char>(c ^ 0x40));
  }
  const auto logs = logs_on(*folder());
  for (std::uint32_t runs = 1; runs <= 3; ++runs) {
    expect_done(a.sync(folder()), RunOutcome::Kind::done);
    // Runs 1 and 2 leave the number of logs alone. On run 3 the log counts as corrupt and h8 goes
    // up in a new one, while the broken file stays on the target, hence logs + 1.
    EXPECT_EQ(logs_on(*folder()), runs < 3 ? logs : logs + 1) << "written again only once it counts as corrupt";
  }
  EXPECT_TRUE(a.state.corrupt.contains(own));
  EXPECT_FALSE(a.state.cache.contains(own));
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(b.name_of("h8"), "kept") << "the other device has it from the new log";
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(logs_on(*folder()), logs + 1) << "once written again, not again";
}

TEST_F(SyncRun, NoTargetIsMadeBeforeTheRecoveryWordsAreConfirmed) {
  // The same vault id as a, but a new vault in a folder of its own, for which confirm_recovery is
  // not called. SetUp does that for a, which is why the other tests get past this point.
  auto fresh = vault::storage::create(tmp.path() / "c" / ta::kVaultId.to_string(), ta::kVaultId, ta::platform_cred(5),
                                      1700000020000, {"", "linux"});
  ASSERT_TRUE(fresh) << fresh.error().display();
  Device c = device(std::move(*fresh));
  auto r = c.sync(folder());
  ASSERT_TRUE(r) << r.error().display();
  // Stopping here is no error: the run succeeds, and its outcome says what is needed first.
  // initialized stays false, so a later run can still make the target.
  EXPECT_EQ(r->kind, RunOutcome::Kind::needs);
  EXPECT_EQ(r->needs.kind, SyncState::Kind::confirm_recovery);
  EXPECT_TRUE(folder()->list_now("")->empty()) << "nothing written";
  EXPECT_FALSE(c.state.initialized);
}

TEST_F(SyncRun, AnEmptiedTargetAndAnUnknownObject) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  ASSERT_TRUE(folder()->write_now("notes.txt", {1}, storage::Overwrite{}));
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  ASSERT_EQ(b.notices.size(), 1u);
  EXPECT_EQ(b.notices[0].kind, SyncNotice::Kind::unknown_objects);
  EXPECT_EQ(b.notices[0].count, 1u);
  ASSERT_TRUE(folder()->remove_now("meta.json"));
  // A listing that shows every object: no meta record listed is none there.
  // A back end whose listing may miss objects is asked.
  for (bool complete : {true, false}) {
    auto counted = std::make_shared<CountingBackend>(folder());
    // The abilities are copied from the real folder and one flag is changed, so the two rounds
    // differ in nothing else.
    counted->caps = counted->inner->capabilities();
    counted->caps->versions_in_listing = complete;
    auto emptied = a.sync(counted);
    ASSERT_TRUE(emptied) << emptied.error().display();
    EXPECT_EQ(emptied->kind, RunOutcome::Kind::needs);
    // remote_empty turns on the meta record alone: logs and notes.txt are still there. Since a has
    // synced with this target before, it reports this instead of making the target anew, and
    // writes nothing.
    EXPECT_EQ(emptied->needs.kind, SyncState::Kind::remote_empty);
    // With a complete listing the absent meta.json is proof enough and costs no read; otherwise
    // one read asks for it by name.
    EXPECT_EQ(counted->reads.load(), complete ? 0 : 1);
    EXPECT_EQ(counted->writes.load(), 0);
  }
}

// A device that starts afresh on a target that lost its meta record makes
// the target again and takes in at once what the other device left there.
TEST_F(SyncRun, MakingTheTargetAgainMergesWhatIsLeftThere) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  b.put("h9", "left behind");
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  ASSERT_TRUE(folder()->remove_now("meta.json"));
  // With its old state a would end in remote_empty, as in the test above. An empty state makes it
  // a device that has not met this target before and may make it. a's document is untouched, so
  // sync state is lost here and no data.
  a.state = PersistedState{};
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  EXPECT_EQ(a.name_of("h9"), "left behind");
  EXPECT_TRUE(folder()->read_now("meta.json"));
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_TRUE(a.notices.empty());
}

TEST_F(SyncRun, AnUnreadableMetaRecordIsPutBackOnTheThirdRun) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  const std::string damaged = "{not json";
  ASSERT_TRUE(folder()->write_now("meta.json", {damaged.begin(), damaged.end()}, storage::Overwrite{}));
  for (std::uint32_t runs = 1; runs <= 3; ++runs) {
    auto r = b.sync(folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "verification failed: meta.json");
    EXPECT_EQ(b.notices.empty(), runs < 3) << runs;
  }
  ASSERT_EQ(b.notices.size(), 1u);
  EXPECT_EQ(b.notices[0].kind, SyncNotice::Kind::object_rejected);
  EXPECT_EQ(b.notices[0].key, "meta.json");
  EXPECT_FALSE(b.state.meta_failures);
  auto back = folder()->read_now("meta.json");
  ASSERT_TRUE(back);
  // What goes back is the text b last accepted, byte for byte. The counter was cleared with it, so
  // a record damaged again later gets its three runs anew.
  EXPECT_EQ(std::string(back->bytes.begin(), back->bytes.end()), *b.state.last_meta);
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);

  // A record of a newer format is not this program's to repair.
  const std::string newer = R"({"format":2})";
  ASSERT_TRUE(folder()->write_now("meta.json", {newer.begin(), newer.end()}, storage::Overwrite{}));
  auto too_new = b.sync(folder());
  ASSERT_FALSE(too_new);
  // This error comes on the first run, without the three tries a damaged record gets. An older
  // program that put its own copy back would undo what a newer one wrote.
  EXPECT_EQ(too_new.error().kind, SyncError::Kind::format_too_new);
}

TEST_F(SyncRun, SnapshotTimesAndTakenKeys) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  // Gives write_snapshot a context in which the test chooses the last snapshot time and the start
  // of the run. Both are set in the context's own copy of a.state, so what one block records does
  // not reach the next; the blocks share the files on the target.
  auto ctx_of = [&](std::uint64_t last, std::int64_t wall) {
    auto c = RunContext::make(a.engine, folder(), Cancel(), a.state);
    EXPECT_TRUE(c);
    c->persisted.last_snapshot_time = last;
    c->started_wall = wall;
    return std::move(*c);
  };
  const std::int64_t wall = 1700000100000;
  {  // The clock ahead of the last snapshot.
    auto c = ctx_of(5, wall);
    // The blocks below show how the time is found: the latest of the clock, the last snapshot plus
    // one, and the newest own snapshot in the index plus one. Here the clock wins, as the last
    // snapshot was at 5 and the empty index names none.
    auto w = run(write_snapshot(c, RemoteIndex{}));
    ASSERT_TRUE(w && *w) << (w ? "none" : w.error().display());
    EXPECT_EQ(std::get<SyncPath::Snapshot>((*w)->path.value).time_ms, std::uint64_t(wall));
    EXPECT_EQ(c.persisted.last_snapshot_time, std::uint64_t(wall));
    EXPECT_TRUE(c.persisted.cache.contains((*w)->key));
    // b reads it and caches it.
    expect_done(b.sync(folder()), RunOutcome::Kind::done);
    EXPECT_TRUE(b.state.cache.contains((*w)->key));
    EXPECT_EQ(b.state.cache.at((*w)->key).kind, CacheKind::snapshot);
  }
  {  // The last snapshot ahead of the clock, and an own one on the target later still.
    auto c = ctx_of(std::uint64_t(wall) + 50, wall);
    // The last snapshot is at wall + 50, ahead of the clock, so the next is wall + 51. A device
    // whose clock was set back thus still gives its snapshots rising times.
    auto w = run(write_snapshot(c, RemoteIndex{}));
    ASSERT_TRUE(w && *w);
    EXPECT_EQ(std::get<SyncPath::Snapshot>((*w)->path.value).time_ms, std::uint64_t(wall) + 51);
    auto listed = folder()->list_now("");
    ASSERT_TRUE(listed);
    auto c2 = ctx_of(0, wall);
    // The context says 0 this time, as for a device that lost its state, but the listing shows the
    // snapshot at wall + 51 written just above. That wins over the clock and gives wall + 52.
    auto w2 = run(write_snapshot(c2, build_index(*listed)));
    ASSERT_TRUE(w2 && *w2);
    EXPECT_EQ(std::get<SyncPath::Snapshot>((*w2)->path.value).time_ms, std::uint64_t(wall) + 52);
  }
  {  // Three taken keys (+50 put there by another writer): none, and nothing recorded.
    auto* own = &a.engine->vault();
    RecordId a_id;
    ASSERT_TRUE(own->with_vault([&](Storage& st) -> vault::VaultResult<void> { a_id = st.keys().device_id; return {}; }));
    // With the last snapshot at wall + 49, the times tried are wall + 50, + 51 and + 52. The first
    // is taken by this write and the other two by the blocks above, so the order of the blocks
    // matters.
    const std::string taken = SyncPath{SyncPath::Snapshot{a.state.generation, std::uint64_t(wall) + 50, a_id}}.fmt();
    ASSERT_TRUE(folder()->write_now(taken, {1}, storage::CreateOnly{}));
    auto c = ctx_of(std::uint64_t(wall) + 49, wall);
    // The empty index hides the taken keys, so write_snapshot learns of them from refused writes
    // and gives up after three. That is a success without a snapshot, not an error, and
    // last_snapshot_time stays put because nothing was stored.
    auto w = run(write_snapshot(c, RemoteIndex{}));
    ASSERT_TRUE(w);
    EXPECT_FALSE(*w);
    EXPECT_EQ(c.persisted.last_snapshot_time, std::uint64_t(wall) + 49);
  }
  {  // A time past 13 digits fails before anything is exported.
    // The next time would be 10000000000000, which has 14 digits. The wall clock is lower, so it
    // does not help.
    auto c = ctx_of(9999999999999ull, wall);
    auto w = run(write_snapshot(c, RemoteIndex{}));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, SyncError::Kind::vault);
  }
}

TEST(Supersedes, CoverageFirstThenSnapshotOrder) {
  const RecordId d1 = test::id_from(1), d2 = test::id_from(2);
  auto snap = [](RecordId d, std::uint64_t time, VersionVector v) {
    return VersionedObject{SyncPath{SyncPath::Snapshot{1, time, d}}, std::move(v)};
  };
  auto log = [](RecordId d, VersionVector v) { return VersionedObject{SyncPath{SyncPath::LogEntry{d, 1, 1}}, std::move(v)}; };
  struct Case {
    VersionedObject a, b;
    bool want;
  };
  // Each row asks whether a supersedes b. Counter 9 for peer 7 covers 5, so the snapshot beats the
  // log and not the other way round. With equal coverage the later snapshot wins, 9 over 5; at
  // equal times the lower id wins, d1 over d2. If two equal snapshots superseded each other, both
  // could be deleted. Two logs with equal coverage leave each other alone.
  const std::vector<Case> cases = {
      {snap(d1, 5, {{7, 9}}), log(d2, {{7, 5}}), true},
      {log(d2, {{7, 5}}), snap(d1, 5, {{7, 9}}), false},
      {snap(d1, 5, {{7, 9}}), snap(d2, 5, {{7, 9}}), true},
      {snap(d2, 5, {{7, 9}}), snap(d1, 5, {{7, 9}}), false},
      {snap(d1, 9, {{7, 9}}), snap(d1, 5, {{7, 9}}), true},
      {snap(d1, 5, {{7, 9}}), snap(d1, 9, {{7, 9}}), false},
      {log(d1, {{7, 9}}), log(d2, {{7, 9}}), false},
      {snap(d1, 5, {{7, 9}, {8, 0}}), snap(d2, 5, {{7, 9}}), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(supersedes(cases[i].a, cases[i].b), cases[i].want) << i;
}

TEST_F(SyncRun, MetaEvidenceAndAdoptingARotation) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  auto members = locked(*b.vault, [](Storage& st) { return m::list_members(st); });
  ASSERT_TRUE(members);
  auto signed_meta = folder()->read_now("meta.json");
  ASSERT_TRUE(signed_meta);
  const crypto::ByteView bytes(signed_meta->bytes.data(), signed_meta->bytes.size());
  // The middle number tells how much the signer counts for: 2 when the member list holds the
  // signer, 1 when it does not. A removed signer or another vault's id gives no evidence at all,
  // which is less than an unknown signer.
  EXPECT_EQ(meta_evidence(bytes, *members, ta::kVaultId), (MetaEvidence{a.state.generation, 2, 1}));
  EXPECT_EQ(meta_evidence(bytes, {}, ta::kVaultId), (MetaEvidence{a.state.generation, 1, 1})) << "signer unknown";
  EXPECT_EQ(meta_evidence(bytes, *members, test::id_from(9)), std::nullopt) << "another vault";
  auto removed_signer = *members;
  for (auto& e : removed_signer) e.removed = true;
  EXPECT_EQ(meta_evidence(bytes, removed_signer, ta::kVaultId), std::nullopt);
  auto meta = *vault::sync_meta::decode(bytes);
  meta.revision = 7;  // the signature no longer covers it
  auto text = *vault::sync_meta::encode(meta);
  EXPECT_EQ(meta_evidence(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), *members,
                          ta::kVaultId),
            std::nullopt);

  // Adopting: without a rotation the removed set stays; with one it gains the
  // removed devices but never this device.
  auto ctx = RunContext::make(b.engine, folder(), Cancel(), b.state);
  ASSERT_TRUE(ctx);
  auto removed_set = [&] { return *locked(*b.vault, [](Storage& st) { return m::load_removed_devices(st); }); };
  ASSERT_TRUE(adopt_meta(*ctx, meta));
  EXPECT_TRUE(removed_set().empty());
  EXPECT_EQ(ctx->persisted.meta_revision, 7u);
  // The list of removed devices names id 5 and b itself. Afterwards id 5 alone is in the set: a
  // device does not enter its own id, even when the record names it. The revision is still 7, so a
  // record is also taken at a revision already accepted.
  meta.rotation = vault::sync_meta::Rotation{{test::id_from(5), ctx->device_id}, ctx->device_id, 1,
                                             vault::sync_meta::RotationReason::device_removed};
  ASSERT_TRUE(adopt_meta(*ctx, meta));
  EXPECT_EQ(removed_set(), (m::RemovedSet{test::id_from(5)}));
}

// A target that keeps competing copies of the meta record or a device
// object: the listing keeps the copy the members stand behind.
struct CopiesBackend final : StorageBackend {
  std::shared_ptr<StorageBackend> inner;
  // What the target claims to hold beside the current version of a key. Resolving a conflict does
  // not change the inner folder; the choice is just noted in chosen.
  std::map<std::string, std::vector<storage::ConflictVersion>> copies;
  // A name means that copy was picked, nullopt that the current version stays. A key that is
  // missing was not resolved, and at() throws for it.
  std::map<std::string, std::optional<std::string>> chosen;
  explicit CopiesBackend(std::shared_ptr<StorageBackend> i) : inner(std::move(i)) {}
  BackendCapabilities capabilities() const override { return inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override { return inner->list_now(p); }
  StorageResult<ObjectData> read_now(const std::string& k) override { return inner->read_now(k); }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    return inner->write_now(k, b, pre);
  }
  StorageResult<void> remove_now(const std::string& k) override { return inner->remove_now(k); }
  asio::awaitable<StorageResult<std::vector<storage::ConflictVersion>>> conflict_versions(std::string key) override {
    auto it = copies.find(key);
    co_return it == copies.end() ? std::vector<storage::ConflictVersion>{} : it->second;
  }
  asio::awaitable<StorageResult<void>> resolve_conflict(std::string key, std::optional<std::string> c) override {
    chosen[key] = std::move(c);
    co_return StorageResult<void>{};
  }
};

// Another device writes a member's device object between this run's plan
// and its write: the write loses (create-only, or on condition of the
// version planned against), the run goes on, and the next run plans again.
struct RacingBackend final : StorageBackend {
  std::shared_ptr<StorageBackend> inner;
  std::atomic<int> raced{0};
  explicit RacingBackend(std::shared_ptr<StorageBackend> i) : inner(std::move(i)) {}
  BackendCapabilities capabilities() const override { return inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override { return inner->list_now(p); }
  StorageResult<ObjectData> read_now(const std::string& k) override { return inner->read_now(k); }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    // The rival's write comes first and replaces the object with {}. The run's own write then goes
    // on with the condition it was planned with: create-only meets a key that now exists, and a
    // condition on the old version meets a new one. Either way it is refused.
    if (k.starts_with("devices/")) {
      ++raced;
      (void)inner->write_now(k, {'{', '}'}, storage::Overwrite{});
    }
    return inner->write_now(k, b, pre);
  }
  StorageResult<void> remove_now(const std::string& k) override { return inner->remove_now(k); }
};

TEST_F(SyncRun, ADeviceObjectWrittenByAnotherDeviceFirstIsNoError) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  const std::string b_key = SyncPath{SyncPath::Device{b.device_id()}}.fmt();
  // Judges b's object against a's member list, for a's current generation and with a count above
  // 0. The rival's {} fails this, so the check tells a's object from the rival's. A failed read
  // counts as not usable.
  auto b_usable = [&] {
    auto members = locked(*a.vault, [](Storage& st) { return m::list_members(st); });
    auto o = folder()->read_now(b_key);
    if (!members || !o) return false;
    auto e = device_evidence(crypto::ByteView(o->bytes.data(), o->bytes.size()), b.device_id(), *members, ta::kVaultId);
    return e && e->generation == a.state.generation && e->count > 0;
  };
  ASSERT_TRUE(b_usable());
  // Gone (written create-only), then damaged (written on condition of its version).
  for (bool gone : {true, false}) {
    if (gone) ASSERT_TRUE(folder()->remove_now(b_key));
    else ASSERT_TRUE(folder()->write_now(b_key, {'[', ']'}, storage::Overwrite{}));
    auto racing = std::make_shared<RacingBackend>(folder());
    // Losing the race is part of a normal run, so the outcome is done. raced shows that the write
    // was really tried; without it, a run that skipped the object would pass as well.
    expect_done(a.sync(racing), RunOutcome::Kind::done);
    EXPECT_GE(racing->raced.load(), 1) << gone;
    EXPECT_FALSE(b_usable()) << "the other writer's object stands";
    expect_done(a.sync(folder()), RunOutcome::Kind::done);
    EXPECT_TRUE(b_usable()) << "the next run writes it again";
  }
}

TEST_F(SyncRun, DeviceEvidenceAndCompetingCopies) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  auto members = locked(*a.vault, [](Storage& st) { return m::list_members(st); });
  ASSERT_TRUE(members);
  const RecordId a_id = a.device_id(), b_id = b.device_id();
  const std::string b_key = SyncPath{SyncPath::Device{b_id}}.fmt();
  auto object = folder()->read_now(b_key);
  ASSERT_TRUE(object);
  const crypto::ByteView bytes(object->bytes.data(), object->bytes.size());
  EXPECT_EQ(device_evidence(bytes, b_id, *members, ta::kVaultId), (DeviceEvidence{a.state.generation, 1, 1}));
  EXPECT_EQ(device_evidence(bytes, a_id, *members, ta::kVaultId), std::nullopt) << "another device's object";
  EXPECT_EQ(device_evidence(bytes, b_id, *members, test::id_from(9)), std::nullopt) << "another vault";
  EXPECT_EQ(device_evidence(bytes, b_id, {}, ta::kVaultId), std::nullopt) << "no member row";
  EXPECT_EQ(device_evidence(as_bytes("{}"), b_id, *members, ta::kVaultId), std::nullopt);
  // With the members marked as removed, the object is still b's and of this vault, so there is
  // evidence, but its generation and its last number drop to 0.
  auto sponsors_removed = *members;
  for (auto& e : sponsors_removed) e.removed = true;
  EXPECT_EQ(device_evidence(bytes, b_id, sponsors_removed, ta::kVaultId), (DeviceEvidence{0, 1, 0}))
      << "no wrap from a member that stays";

  // Copies of the meta record: one with a higher revision whose signature
  // no longer covers it, and one a member signed at revision 5.
  auto current = folder()->read_now("meta.json");
  ASSERT_TRUE(current);
  auto tampered = *vault::sync_meta::decode(crypto::ByteView(current->bytes.data(), current->bytes.size()));
  tampered.revision = 7;
  auto signed5 = locked(*a.vault, [](Storage& st) { return m::wrap_current_for_access(st, 5, std::nullopt); });
  ASSERT_TRUE(signed5);
  auto text_of = [](const vault::sync_meta::Meta& meta) {
    auto t = *vault::sync_meta::encode(meta);
    return std::vector<std::uint8_t>(t.begin(), t.end());
  };
  auto target = std::make_shared<CopiesBackend>(folder());
  // Three copies compete with the current record: revision 7 with a signature that does not fit,
  // revision 5 signed by a, and one byte that is no record. The signed one is chosen, so a higher
  // revision does not win by itself.
  target->copies["meta.json"] = {{"tampered", text_of(tampered)}, {"signed", text_of(*signed5)}, {"junk", {'x'}}};
  // Neither copy beats the current object. A meta record under a device key gives no evidence for
  // b, and the other copy equals the current object byte for byte; a tie leaves the current one in
  // place.
  target->copies[b_key] = {{"empty", text_of(tampered)}, {"same", object->bytes}};
  auto ctx = RunContext::make(a.engine, target, Cancel(), a.state);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(run(list_all(*ctx)));
  EXPECT_EQ(target->chosen.at("meta.json"), "signed");
  EXPECT_EQ(target->chosen.at(b_key), std::nullopt) << "no copy better than the current one";
}

TEST_F(SyncRun, ATargetThatWentBackIsReported) {
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  b.put("h10", "x");
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_TRUE(a.notices.empty());
  // b's logs vanish (a restored backup of the share): a saw more before.
  auto logs = folder()->list_now("log/");
  ASSERT_TRUE(logs);
  RecordId b_id;
  ASSERT_TRUE(b.vault->with_vault([&](Storage& st) -> vault::VaultResult<void> { b_id = st.keys().device_id; return {}; }));
  // b's device id is part of the key of each log it wrote, so a search for the id finds them. a's
  // own logs stay.
  for (const auto& o : *logs)
    if (o.key.find(b_id.to_string()) != std::string::npos) ASSERT_TRUE(folder()->remove_now(o.key));
  // The run ends as done although logs are missing, because a already has their changes in its
  // document. The notice says that the target covers less than a saw there before.
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  ASSERT_EQ(a.notices.size(), 1u);
  EXPECT_EQ(a.notices[0].kind, SyncNotice::Kind::remote_behind);
  // The changes are on the target again after one more run (a, which had
  // them, published them with its own): b's document is covered by it.
  auto version_of = [](Device& d) {
    auto v = *locked(*d.vault, [](Storage& st) -> vault::VaultResult<m::VersionMap> { return m::document_version(st); });
    VersionVector out;
    for (const auto& [peer, c] : v) out[peer] = static_cast<std::uint32_t>(c);
    return out;
  };
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  EXPECT_TRUE(covers(b.state.last_remote_vv, version_of(b)));
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_TRUE(a.notices.empty());
  EXPECT_TRUE(covers(a.state.last_remote_vv, version_of(a)));

  // A meta record older than what a accepted: reported, and a's copy goes back up.
  a.state.meta_revision = 5;
  // The target's record is at a lower revision than the 5 set above, so to a it looks like an old
  // copy brought back. The run still succeeds.
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  ASSERT_EQ(a.notices.size(), 1u);
  EXPECT_EQ(a.notices[0].kind, SyncNotice::Kind::stale_meta);
  auto back = folder()->read_now("meta.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->bytes.begin(), back->bytes.end()), *a.state.last_meta);
}

// The engine's own cycles with these steps: the state each cycle learns is
// stored in the vault and read back by the next.
TEST_F(SyncRun, TheEnginesCyclesRunTheseSteps) {
  std::vector<std::shared_ptr<SyncEngine>> engines;
  for (auto* d : {&a, &b}) {
    // The engine reads its target and its state from the vault, so both must be stored there
    // before the first cycle. Device::state, which other tests carry from run to run, plays no
    // part here.
    ASSERT_TRUE(save_persisted_state(*d->vault, PersistedState::for_target(storage::FolderTarget{share.path().string()})));
    auto e = SyncEngine::make(d->vault, std::make_shared<SystemClock>(), std::make_shared<FolderProvider>(share.path()),
                              std::make_shared<DocumentRun>());
    ASSERT_TRUE(e) << e.error().display();
    engines.push_back(*e);
  }
  a.put("h8", "cycle");
  for (auto& e : {engines[0], engines[1], engines[0], engines[1]}) {
    auto st = run(e->run_cycle(Cancel()));
    ASSERT_TRUE(st) << st.error().display();
    EXPECT_EQ(st->state.kind, SyncState::Kind::idle);
  }
  EXPECT_EQ(b.name_of("h8"), "cycle");
  b.put("h9", "back");
  ASSERT_TRUE(run(engines[1]->run_cycle(Cancel())));
  ASSERT_TRUE(run(engines[0]->run_cycle(Cancel())));
  EXPECT_EQ(a.name_of("h9"), "back");
  // Read back from the vault rather than from the engine, which shows that the cycles stored it. A
  // last_seq above 0 says that a log of b went up and was recorded.
  auto stored = load_persisted_state(*b.vault);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->initialized);
  EXPECT_FALSE(stored->cache.empty());
  EXPECT_GT(stored->last_seq, 0u);
}

// The program dies at one write of the target: before the server saw it, or
// after it stored it; nothing after that reaches the target.
struct DyingBackend final : StorageBackend {
  std::shared_ptr<StorageBackend> inner;
  std::string prefix;
  bool after = false;
  std::atomic<bool> dead{false};
  DyingBackend(std::shared_ptr<StorageBackend> i, std::string p, bool a) : inner(std::move(i)), prefix(std::move(p)), after(a) {}
  static StorageError gone() {
    StorageError e;
    e.kind = SE::unavailable;
    return e;
  }
  BackendCapabilities capabilities() const override { return inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override {
    // Once dead, the target answers nothing: listing, reading, writing and removing fail alike. A
    // run that could still clean up or try again after the cut would not look like a program that
    // died.
    if (dead) return std::unexpected(gone());
    return inner->list_now(p);
  }
  StorageResult<ObjectData> read_now(const std::string& k) override {
    if (dead) return std::unexpected(gone());
    return inner->read_now(k);
  }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    if (dead) return std::unexpected(gone());
    // The prefix picks the write to die at, and the first match is the one, as dead is then set
    // for good. Writes under other prefixes before it go through and are there for the next start
    // to find.
    if (!k.starts_with(prefix)) return inner->write_now(k, b, pre);
    if (after) (void)inner->write_now(k, b, pre);
    dead = true;
    return std::unexpected(gone());
  }
  StorageResult<void> remove_now(const std::string& k) override {
    if (dead) return std::unexpected(gone());
    return inner->remove_now(k);
  }
};

// Hands out the same back end on each open, so an engine given a DyingBackend cannot get past the
// cut by opening the target again.
struct FixedProvider final : BackendProvider {
  std::shared_ptr<StorageBackend> backend;
  explicit FixedProvider(std::shared_ptr<StorageBackend> b) : backend(std::move(b)) {}
  asio::awaitable<SyncResult<std::shared_ptr<StorageBackend>>> open(RecordId, TargetConfig) override { co_return backend; }
};

// A removal's rotation cut at each of its writes is finished by the next
// start: one new generation, the removed device told, nothing lost.
struct Cut {
  const char* prefix;
  bool after;
};
struct RotationCut : SyncRun, ::testing::WithParamInterface<Cut> {
  // A new engine over the same vault stands for a program that was started again: what the old
  // engine held in memory is gone, and it goes on from the vault and the target.
  std::shared_ptr<SyncEngine> engine_of(Device& d, std::shared_ptr<StorageBackend> backend) {
    auto e = SyncEngine::make(d.vault, std::make_shared<SystemClock>(), std::make_shared<FixedProvider>(backend),
                              std::make_shared<DocumentRun>());
    EXPECT_TRUE(e) << e.error().display();
    return e ? *e : nullptr;
  }
};

TEST_P(RotationCut, IsFinishedByTheNextStart) {
  const Cut cut = GetParam();
  for (auto* d : {&a, &b})
    ASSERT_TRUE(save_persisted_state(*d->vault, PersistedState::for_target(storage::FolderTarget{share.path().string()})));
  auto ea = engine_of(a, folder());
  auto eb = engine_of(b, folder());
  // a makes the target, b adds itself and a takes in b's row, so the two know each other before b
  // is removed.
  for (auto& e : {ea, eb, ea}) ASSERT_TRUE(run(e->run_cycle(Cancel())));
  const RecordId removed = *locked(*b.vault, [](Storage& s) -> vault::VaultResult<RecordId> { return s.keys().device_id; });
  ASSERT_TRUE(locked(*a.vault, [&](Storage& s) -> vault::VaultResult<void> {
    // The removal and the plan are made under one lock, so a run does not see the device removed
    // without a rotation to follow. The target is not touched yet; the cycles below carry the plan
    // out.
    TRY(m::remove_device(s, removed, 1700000100000));
    TRY(m::begin_rotation(s, {removed}));
    return {};
  }));
  a.put("h7", "during");
  auto dying = std::make_shared<DyingBackend>(folder(), cut.prefix, cut.after);
  EXPECT_FALSE(run(engine_of(a, dying)->run_cycle(Cancel()))) << "the program died in the rotation";
  // Without this check, a prefix that no write matches would go unnoticed, and so would a cycle
  // that failed for another reason before the cut.
  ASSERT_TRUE(dying->dead) << "the cut was reached";

  auto restarted = engine_of(a, folder());
  auto st = run(restarted->run_cycle(Cancel()));
  ASSERT_TRUE(st) << st.error().display();
  EXPECT_EQ(st->state.kind, SyncState::Kind::idle);
  auto plan = locked(*a.vault, [](Storage& s) { return m::RotationPlan::deserialize(s); });
  ASSERT_TRUE(plan);
  EXPECT_FALSE(*plan) << "the plan ended";
  auto text = folder()->read_now("meta.json");
  ASSERT_TRUE(text);
  auto meta = vault::sync_meta::decode(crypto::ByteView(text->bytes.data(), text->bytes.size()));
  ASSERT_TRUE(meta);
  // The vault starts at generation 1. A restart that resumes the stored plan ends at 2; one that
  // began another rotation after a finished switch would end at 3.
  EXPECT_EQ(meta->generation, 2u) << "one new generation, not two";
  auto generation = locked(*a.vault, [](Storage& s) -> vault::VaultResult<std::uint32_t> { return s.device_keys().generation; });
  EXPECT_EQ(*generation, 2u);

  auto on_b = run(eb->run_cycle(Cancel()));
  ASSERT_TRUE(on_b) << on_b.error().display();
  EXPECT_EQ(on_b->state.kind, SyncState::Kind::removed);
  EXPECT_FALSE(b.name_of("h7"));
  // A's changes are all readable under the new key: a device joining now would find them.
  auto listed = folder()->list_now("log/");
  ASSERT_TRUE(listed);
  // The generation is part of a log's key, padded to eight digits. A log left under generation 1
  // would be closed to a device that has just the new key.
  for (const auto& o : *listed) EXPECT_EQ(o.key.find("/g00000001-"), std::string::npos) << o.key;
}

INSTANTIATE_TEST_SUITE_P(Writes, RotationCut,
                         ::testing::Values(Cut{"devices/", false}, Cut{"devices/", true}, Cut{"snapshots/g00000002-", false},
                                           Cut{"snapshots/g00000002-", true}, Cut{"meta.json", false},
                                           Cut{"meta.json", true}),
                         [](const auto& info) {
                           // The name is built from the first letter of the prefix, since a gtest
                           // parameter name may not hold the slashes, dashes and dots of the
                           // prefixes. d and s stand for the first two, and what is left is the
                           // meta record.
                           const char c = info.param.prefix[0];
                           return std::string(c == 'd' ? "DeviceObject" : c == 's' ? "NewKeySnapshot" : "Meta") +
                                  (info.param.after ? "Stored" : "Lost");
                         });

// Every write of a run in its order, with the generation a meta record names.
struct WriteLog final : StorageBackend {
  std::shared_ptr<StorageBackend> inner;
  std::mutex mu;
  std::vector<std::string> writes;
  explicit WriteLog(std::shared_ptr<StorageBackend> i) : inner(std::move(i)) {}
  BackendCapabilities capabilities() const override { return inner->capabilities(); }
  std::chrono::seconds poll_interval() const override { return inner->poll_interval(); }
  StorageResult<std::vector<ObjectInfo>> list_now(const std::string& p) override { return inner->list_now(p); }
  StorageResult<ObjectData> read_now(const std::string& k) override { return inner->read_now(k); }
  StorageResult<std::string> write_now(const std::string& k, const std::vector<std::uint8_t>& b,
                                       const storage::WritePrecondition& pre) override {
    // An entry is the plain key, and for a meta record that can be decoded also its generation, as
    // in "meta.json g2". It is added before the write is carried out, so refused writes are listed
    // too.
    std::string entry = k;
    if (k == "meta.json")
      if (auto meta = vault::sync_meta::decode(crypto::ByteView(b.data(), b.size())))
        entry += " g" + std::to_string(meta->generation);
    {
      std::lock_guard lock(mu);
      writes.push_back(entry);
    }
    return inner->write_now(k, b, pre);
  }
  StorageResult<void> remove_now(const std::string& k) override { return inner->remove_now(k); }
};

// A removal's rotation puts the whole document on the target under the new
// key before the meta record announces it, and what it wrote opens with that
// key once it is current.
TEST_F(RotationCut, TheNewKeysSnapshotIsWrittenBeforeTheSwitch) {
  for (auto* d : {&a, &b})
    ASSERT_TRUE(save_persisted_state(*d->vault, PersistedState::for_target(storage::FolderTarget{share.path().string()})));
  for (auto& e : {engine_of(a, folder()), engine_of(b, folder()), engine_of(a, folder())})
    ASSERT_TRUE(run(e->run_cycle(Cancel())));
  const RecordId removed = *locked(*b.vault, [](Storage& s) -> vault::VaultResult<RecordId> { return s.keys().device_id; });
  ASSERT_TRUE(locked(*a.vault, [&](Storage& s) -> vault::VaultResult<void> {
    TRY(m::remove_device(s, removed, 1700000100000));
    TRY(m::begin_rotation(s, {removed}));
    return {};
  }));
  a.put("h6", "under the new key");
  auto log = std::make_shared<WriteLog>(folder());
  auto st = run(engine_of(a, log)->run_cycle(Cancel()));
  ASSERT_TRUE(st) << st.error().display();

  std::optional<std::size_t> snapshot_at, switch_at;
  // Notes the first write of each kind; what comes in between does not matter. If one of the two
  // is missing, the whole order is printed to show what the run did instead.
  for (std::size_t i = 0; i < log->writes.size(); ++i) {
    if (!snapshot_at && log->writes[i].starts_with("snapshots/g00000002-")) snapshot_at = i;
    if (!switch_at && log->writes[i] == "meta.json g2") switch_at = i;
  }
  std::string order;
  for (const auto& w : log->writes) order += w + "\n";
  ASSERT_TRUE(snapshot_at && switch_at) << order;
  // The other order would leave a gap: the meta record would send devices to generation 2 while
  // nothing under its key held the document yet, and a cut at that moment would leave them with
  // nothing to read.
  EXPECT_LT(*snapshot_at, *switch_at) << order;

  const std::string key = log->writes[*snapshot_at];
  auto path = vault::sync_paths::classify(key);
  ASSERT_TRUE(path);
  const auto& snap = std::get<SyncPath::Snapshot>(path->value);
  auto bytes = folder()->read_now(key);
  ASSERT_TRUE(bytes);
  // Sealed while generation 2 was still the next key. The cycle has promoted it since, so the
  // current key must open the object, with the device and time taken from its path.
  auto opened = locked(*a.vault, [&](Storage& s) {
    return m::open_object_current(s, {m::ObjectKind::snapshot, 2, snap.device_id, snap.time_ms},
                                  crypto::ByteView(bytes->bytes.data(), bytes->bytes.size()));
  });
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_GT(opened->body_size, 0u);
}

// A run that fails after a good one is told as failed, with why, while the
// time of the good one stays: a status the storage answered with (tried
// again later), a redirect to another server; the next good run clears it.
TEST_F(SyncRun, AFailedRunSaysWhyAndKeepsTheLastGoodOne) {
  test::FaultServer server;
  ASSERT_GT(server.port(), 0);
  storage::WebDavTarget t;
  auto dav = server.open("/switch/", &t);
  ASSERT_TRUE(dav) << dav.error().display();
  ASSERT_TRUE(save_persisted_state(*a.vault, PersistedState::for_target(t)));
  auto e = SyncEngine::make(a.vault, std::make_shared<SystemClock>(), std::make_shared<FixedProvider>(*dav),
                            std::make_shared<DocumentRun>());
  ASSERT_TRUE(e) << e.error().display();
  auto good = run((*e)->run_cycle(Cancel()));
  ASSERT_TRUE(good) << good.error().display();
  ASSERT_TRUE(good->last_success_at);
  EXPECT_FALSE(good->last_failure);
  const auto good_at = *good->last_success_at;

  struct Case {
    int status;
    SyncState::Kind state;
    StorageError error;
  };
  StorageError answered = StorageError::of(SE::unavailable);
  answered.message = "HTTP 500";
  const Case cases[] = {
      {500, SyncState::Kind::backoff, answered},
      {302, SyncState::Kind::idle, StorageError::redirected("https://elsewhere.example:8443")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.answer_with(c.status);
    (*e)->adopt_backend(*dav);  // out of the back-off: a run now
    auto failed = run((*e)->run_cycle(Cancel()));
    ASSERT_FALSE(failed);
    // A failed cycle returns the error alone, so the state, the reason and the time of the last
    // good run are read from status().
    const auto st = (*e)->status();
    EXPECT_EQ(st.state.kind, c.state);
    ASSERT_TRUE(st.last_failure);
    EXPECT_EQ(*st.last_failure, SyncError::from_storage(c.error));
    EXPECT_EQ(st.last_success_at, good_at);
  }
  server.answer_with(std::nullopt);
  (*e)->adopt_backend(*dav);
  auto again = run((*e)->run_cycle(Cancel()));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_FALSE(again->last_failure);
  EXPECT_GE(*again->last_success_at, good_at);
}

// A clock that stands still until advance() moves wall and monotonic time by the same span. Tests
// can let ten minutes or a day pass at once and stop one second short of a limit. One second adds
// 1000 to wall, which counts milliseconds.
struct ManualClock final : SyncClock {
  std::atomic<std::int64_t> wall{1700000200000};
  std::atomic<std::int64_t> mono_ns{0};
  std::int64_t now_wall_ms() const override { return wall; }
  Mono now_mono() const override { return Mono(mono_ns.load()); }
  void advance(std::chrono::seconds s) {
    wall += std::chrono::duration_cast<std::chrono::milliseconds>(s).count();
    mono_ns += std::chrono::duration_cast<Mono>(s).count();
  }
};

// Many logs become one snapshot; the logs it covers go only once they have
// been listed for ten minutes, and a device that starts afresh then reads
// the snapshot alone and misses nothing.
TEST_F(SyncRun, ManyLogsBecomeASnapshotAndTheCoveredOnesGoLater) {
  auto clock = std::make_shared<ManualClock>();
  auto e = SyncEngine::make(a.vault, clock, std::make_shared<NoProvider>(), std::make_shared<DocumentRun>());
  ASSERT_TRUE(e);
  // sync() makes its context from a.engine, so replacing the engine puts a's runs on the manual
  // clock. The engine also holds the times at which names were first seen waiting, so it must stay
  // the same one from here to the end.
  a.engine = *e;
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  auto snapshots = [&] {
    auto l = folder()->list_now("snapshots/");
    return l ? l->size() : 0;
  };
  // What waits to be deleted: nothing before a snapshot covers it.
  auto waiting = [&] { return a.engine->names_seen_for(clock->now_mono(), Mono::zero()); };
  for (std::size_t i = 0; i < kSnapshotAfterLogs; ++i) {
    // One change and one run give one log, with keys from h10 = v0 upwards. The snapshot may come
    // inside the loop, as logs of the first run are there too; until it does, no log may wait to
    // be deleted, because nothing else on the target holds its changes.
    a.put("h" + std::to_string(10 + i), "v" + std::to_string(i));
    expect_done(a.sync(folder()), RunOutcome::Kind::done);
    if (snapshots() == 0) EXPECT_TRUE(waiting().empty()) << i;
    clock->advance(std::chrono::seconds(1));
  }
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(snapshots(), 1u);
  EXPECT_GE(logs_on(*folder()), kSnapshotAfterLogs) << "nothing goes before it was seen long enough";
  const auto covered = waiting();
  EXPECT_EQ(covered.size(), logs_on(*folder())) << "every log waits, the snapshot does not";
  for (const auto& key : covered) EXPECT_TRUE(key.starts_with("log/")) << key;
  // The snapshot's run a second ago found the first of them waiting.
  const auto logs = logs_on(*folder());
  // The loop's last run is one second back, so this comes to one second less than the limit for
  // logs first found then, and none may go yet. The two seconds added next take those past it, and
  // logs first found in the run after the loop reach it exactly.
  clock->advance(kSeenBeforeDelete - std::chrono::seconds(2));
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(waiting(), covered) << "a later run keeps the first time";
  EXPECT_EQ(logs_on(*folder()), logs);
  clock->advance(std::chrono::seconds(2));
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(logs_on(*folder()), 0u) << "the snapshot covers every log";
  EXPECT_EQ(snapshots(), 1u);
  EXPECT_TRUE(waiting().empty()) << "the deleted ones are forgotten";
  // B has its own changes and reads A's through the snapshot.
  b.put("h99", "b's own");
  expect_done(b.sync(folder()), RunOutcome::Kind::done);
  // The logs are gone from the target by now and b has not synced before, so these values come out
  // of the snapshot. h41 was written at i = 31, which needs kSnapshotAfterLogs to be at least 32.
  EXPECT_EQ(b.name_of("h10"), "v0");
  EXPECT_EQ(b.name_of("h41"), "v31");
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_EQ(a.name_of("h99"), "b's own");
}

// A device object of a device that is no member is reported after a day
// on the target, in every run from then on, and forgotten when it goes; a
// file under "devices/" that is no device object of this vault never is.
TEST_F(SyncRun, AStrangersDeviceObjectIsReportedAfterADay) {
  auto clock = std::make_shared<ManualClock>();
  auto e = SyncEngine::make(a.vault, clock, std::make_shared<NoProvider>(), std::make_shared<DocumentRun>());
  ASSERT_TRUE(e);
  a.engine = *e;
  expect_done(a.sync(folder()), RunOutcome::Kind::done_without_rotation);
  // A device of this vault's id that a never took in: its own, well-formed object.
  auto other = vault::storage::create(tmp.path() / "c" / ta::kVaultId.to_string(), ta::kVaultId, ta::platform_cred(5),
                                      1700000020000, {"", "linux"});
  ASSERT_TRUE(other) << other.error().display();
  const RecordId stranger = (*other)->keys().device_id;
  auto identity = m::build_identity(**other);
  ASSERT_TRUE(identity);
  const std::string key = SyncPath{SyncPath::Device{stranger}}.fmt();
  // An empty list of wraps: the object holds the stranger's own identity and no key for it. It is
  // a proper device object all the same, unlike the junk file below.
  const auto object = m::encode_wrap_file({}, ta::kVaultId, stranger, *identity);
  ASSERT_TRUE(folder()->write_now(key, std::vector<std::uint8_t>(object.begin(), object.end()), storage::CreateOnly{}));
  // The path is that of a device object but the content is {}. It stays on the target to the end,
  // and reported() checks along the way that it is not taken for a device.
  const RecordId junk = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a7f");
  ASSERT_TRUE(folder()->write_now(SyncPath{SyncPath::Device{junk}}.fmt(), {'{', '}'}, storage::CreateOnly{}));
  auto reported = [&] {
    for (const auto& n : a.notices) {
      EXPECT_FALSE(n.kind == SyncNotice::Kind::unknown_device && n.device == junk) << "not a device object";
      if (n.kind == SyncNotice::Kind::unknown_device && n.device == stranger) return true;
    }
    return false;
  };
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_FALSE(reported());
  EXPECT_TRUE(a.state.unknown_files.contains(stranger));
  // One second short of a day reports nothing, and the second added after that makes exactly 24
  // hours, which is enough. The loop then runs twice to show that the notice is repeated and not
  // given once.
  clock->advance(std::chrono::hours(24) - std::chrono::seconds(1));
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_FALSE(reported());
  clock->advance(std::chrono::seconds(1));
  for (int i = 0; i < 2; ++i) {
    expect_done(a.sync(folder()), RunOutcome::Kind::done);
    EXPECT_TRUE(reported());
  }
  EXPECT_FALSE(a.state.unknown_files.contains(junk));
  ASSERT_TRUE(folder()->remove_now(key));
  expect_done(a.sync(folder()), RunOutcome::Kind::done);
  EXPECT_FALSE(reported());
  EXPECT_FALSE(a.state.unknown_files.contains(stranger)) << "its first sighting goes with it";
}

TEST(CoveredVersion, SpansUpToTheFirstGap) {
  struct Case {
    std::vector<Span> spans;
    VersionVector want;
  };
  // A span is a peer, its start and its end. 0 to 5 and 5 to 9 join up to 9, and order or overlap
  // does not matter. A first span that starts at 1 leaves a gap at 0, so peer 7 stays at 0. For
  // peer 8, 0 to 2 and 3 to 4 stop at 2. The empty span 4 to 4 adds nothing, yet its peer is
  // listed at 0.
  const std::vector<Case> cases = {
      {{{7, 0, 5}, {7, 5, 9}}, {{7, 9}}},
      {{{7, 1, 5}}, {{7, 0}}},
      {{{7, 5, 9}, {7, 0, 6}, {8, 0, 2}, {8, 3, 4}}, {{7, 9}, {8, 2}}},
      {{{7, 4, 4}}, {{7, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(covered_version(c.spans), c.want);
  // A peer at 0 is covered by a version that does not name it, since there is nothing of it to
  // miss. Being one short for peer 7, 8 against 9, is enough to fail.
  EXPECT_TRUE(covers({{7, 9}}, {{7, 9}, {8, 0}}));
  EXPECT_FALSE(covers({{7, 8}}, {{7, 9}}));
}

}  // namespace
}  // namespace korvane::sync::engine
