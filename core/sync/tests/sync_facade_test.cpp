// The sync facade on a real host book: one engine per book, connecting
// folder targets (empty, this vault, another vault), syncing now and
// disconnecting; the WebDAV password slot against real Apache when switching
// targets and when a connect fails late; the desktop keyring through the
// real Secret Service. The run steps are scripted: they write what a first
// run leaves (the meta record); the runs themselves are tested in sync/.
#include <memory>  // before asio

#include <gtest/gtest.h>

#include "core/hostbook/tests/book_fixture.h"
#include "core/sync/sync_facade.h"
#include "platform-desktop/keyring/keyring.h"
#include "sync/membership/vault_keys.h"
#include "sync/storage/folder.h"
#include "testsupport/dbus_session.h"
#include "testsupport/webdav_server.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/sync_meta/sync_meta.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::sync {
namespace {

using hostbook::testing::run;
namespace st = ::korvane::sync::storage;
namespace ta = vault::test_access;
using SV = SyncStateView::Kind;

// Encodes a meta record that names the given vault as both vault and signer. The scripted run uses
// it for this vault, and the tests use it with a foreign id to lay out a target that belongs to
// another vault.
std::string meta_text(const RecordId& vault_id) {
  vault::sync_meta::Meta m;
  m.vault_id = vault_id;
  m.signer = vault_id;
  m.generation = 1;
  m.revision = 1;
  return *vault::sync_meta::encode(m);
}

// A first run leaves the meta record; every run counts.
struct FirstRunSteps final : eng::RunSteps {
  // Atomic because the runs happen on the runtime's executor while the test thread reads the
  // count.
  std::atomic<int> runs{0};
  asio::awaitable<eng::SyncResult<eng::RunOutcome>> run(eng::RunContext& ctx) override {
    // Counted before the write, so a run that fails to write still counts as a run.
    ++runs;
    const auto text = meta_text(ctx.vault_id);
    // Overwrite lets later runs on the same target succeed, where meta.json already exists from
    // the first one.
    auto w = co_await ctx.backend->write("meta.json", {text.begin(), text.end()}, st::Overwrite{});
    if (!w) co_return std::unexpected(st::sync_error_of(w.error()));
    // The persisted state changes only after the write went through; a failed write returns above
    // and leaves it as it was. The success time set here is what later shows up as last_synced_ms.
    ctx.persisted.initialized = true;
    ctx.persisted.last_success_at = ctx.started_wall;
    co_return eng::RunOutcome::of(eng::RunOutcome::Kind::done);
  }
  asio::awaitable<eng::SyncResult<eng::RotationStep>> rotate(eng::RunContext&, const ::korvane::sync::membership::RotationPlan&) override {
    // Answers with a default step and writes nothing to the target.
    co_return eng::RotationStep{};
  }
};

// The facade gets the book and the run steps through callbacks that read the members at each call,
// so a test can put another book in `shared` and the same facade picks it up. `steps` outlives a
// replaced facade, so its run count carries over. Status views arrive through the listener and are
// collected in `seen` under the mutex.
struct Facade : hostbook::testing::BookFixture {
  std::shared_ptr<hostbook::HostBook> shared;
  std::shared_ptr<FirstRunSteps> steps = std::make_shared<FirstRunSteps>();
  std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring;
  std::shared_ptr<SyncFacade> facade;
  std::vector<SyncStatusView> seen;
  std::mutex seen_mutex;

  // A device that sets a target has written its recovery words down.
  bool words_confirmed = true;

  void SetUp() override {
    BookFixture::SetUp();
    if (HasFatalFailure()) return;
    // Done before the book moves to `shared`. The flag is read only here, so changing it in a test
    // body would have no effect.
    if (words_confirmed) ASSERT_TRUE(on_vault([](vault::storage::Storage& st) { return ta::confirm_recovery(st); }));
    shared = std::shared_ptr<hostbook::HostBook>(std::move(book));
    make_facade();
  }
  void TearDown() override {
    if (facade) facade->stop();
  }
  void make_facade() {
    // The old facade is stopped before another is built on the same book. A second call thus acts
    // like a restart: new engine, same stored state.
    if (facade) facade->stop();
    auto rt = *async::core_runtime();
    // The keyring is handed over at construction, unlike the book and the steps, so a test that
    // sets `keyring` has to call make_facade again.
    facade = std::make_shared<SyncFacade>([this]() -> Result<std::shared_ptr<hostbook::HostBook>> { return shared; },
                                          keyring, [this] { return steps; }, rt->executor());
    facade->on_status([this](const SyncStatusView& v) {
      std::lock_guard lock(seen_mutex);
      seen.push_back(v);
    });
  }
  st::TargetConfig folder(const std::filesystem::path& p) { return st::FolderTarget{p.string()}; }
  template <class F>
  auto on_book(F f) {
    // Goes through `shared` because SetUp has moved the base fixture's book away.
    return run(shared->with_vault(std::move(f)));
  }
};

TEST_F(Facade, OneEngineForTheBookAndNothingConfigured) {
  auto rt = *async::core_runtime();
  // Both loads are started before either is waited for, so they can overlap; equal handles show
  // that the second did not build an engine of its own.
  auto a = asio::co_spawn(rt->executor(), facade->load_state(), asio::use_future);
  auto b = asio::co_spawn(rt->executor(), facade->load_state(), asio::use_future);
  auto ha = a.get();
  auto hb = b.get();
  ASSERT_TRUE(ha && hb);
  EXPECT_EQ(*ha, *hb);
  auto status = run(facade->refresh_status());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state.kind, SV::no_status);
  EXPECT_EQ(run(facade->current_target()).value(), SyncTargetView{});
  auto none = run(facade->sync_now());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key, "sync.not_configured");
}

TEST_F(Facade, ConnectingFolderTargets) {
  testsupport::TempDir share("korvane-facade-share");
  auto first = run(facade->connect_target(folder(share.path()), std::nullopt));
  ASSERT_TRUE(first) << first.error().key;
  EXPECT_EQ(first->kind, ConnectResult::Kind::empty_target);
  // Read right after the connect returns, so the first cycle is part of the connect and not left
  // for later.
  EXPECT_EQ(steps->runs, 1) << "a first cycle";
  auto target = run(facade->current_target());
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (SyncTargetView{SyncTargetView::Kind::folder, share.path().string(), "", ""}));
  auto status = run(facade->refresh_status());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state.kind, SV::idle);
  EXPECT_TRUE(status->last_synced_ms);
  ASSERT_EQ(status->devices.size(), 1u);
  EXPECT_EQ(status->devices[0].id, device.to_string());
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), *status) << "listeners see what the page reads";
  }

  // The same target again: this vault.
  auto again = run(facade->connect_target(folder(share.path()), std::nullopt));
  ASSERT_TRUE(again);
  // The first connect's cycle wrote meta.json with this vault's id, and reading that id back is
  // what turns the answer from empty_target into this_vault.
  EXPECT_EQ(again->kind, ConnectResult::Kind::this_vault);
  EXPECT_EQ(steps->runs, 2);
  ASSERT_TRUE(run(facade->sync_now()));
  EXPECT_EQ(steps->runs, 3);

  // Another vault's folder: the target changes, no cycle runs.
  testsupport::TempDir other("korvane-facade-other");
  // The record goes in through a backend of its own, so the facade first meets this folder when it
  // is asked to connect.
  auto other_backend = *st::FolderBackend::open_now(other.path());
  const auto foreign = RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a99").value();
  const auto text = meta_text(foreign);
  ASSERT_TRUE(other_backend->write_now("meta.json", {text.begin(), text.end()}, st::Overwrite{}));
  auto joinable = run(facade->connect_target(folder(other.path()), std::nullopt));
  ASSERT_TRUE(joinable);
  EXPECT_EQ(*joinable, (ConnectResult{ConnectResult::Kind::other_vault, foreign.to_string(), false}));
  EXPECT_EQ(steps->runs, 3);
  EXPECT_EQ(run(facade->current_target())->path, other.path().string());
  // Read again later (a join cut short): the same vault to join, no cycle.
  auto offered = run(facade->join_offer());
  ASSERT_TRUE(offered) << offered.error().key;
  EXPECT_EQ(*offered, *joinable);
  EXPECT_EQ(steps->runs, 3);

  // A damaged meta record: the connect fails and the target stays.
  testsupport::TempDir damaged("korvane-facade-damaged");
  auto damaged_backend = *st::FolderBackend::open_now(damaged.path());
  // A lone brace is not valid JSON, so the record exists but cannot be read. That must count as
  // damage and not as an empty target, or the connect would write this vault over it.
  ASSERT_TRUE(damaged_backend->write_now("meta.json", {'{'}, st::Overwrite{}));
  auto bad = run(facade->connect_target(folder(damaged.path()), std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "sync.verification_failed");
  // The target that stays is the other vault's folder, set two steps earlier, and not the first
  // share.
  EXPECT_EQ(run(facade->current_target())->path, other.path().string());

  // A missing folder is the factory's error.
  auto missing = run(facade->connect_target(folder(share.path() / "nowhere"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().key, "sync.not_found");

  ASSERT_TRUE(run(facade->disconnect_target()));
  EXPECT_EQ(run(facade->current_target()).value(), SyncTargetView{});
  EXPECT_EQ(run(facade->refresh_status())->state.kind, SV::no_status);
  EXPECT_EQ(run(facade->sync_now()).error().key, "sync.not_configured");
}

// The recovery words not confirmed yet.
struct FacadeWordsPending : Facade {
  // Set in the constructor because gtest runs SetUp after construction, and SetUp reads the flag.
  FacadeWordsPending() { words_confirmed = false; }
};

// An empty target would get this vault from a device whose recovery words
// are not written down: the connect is refused and changes nothing, while
// joining another vault's target still goes ahead.
TEST_F(FacadeWordsPending, AnEmptyTargetIsRefusedUntilTheRecoveryWordsAreConfirmed) {
  testsupport::TempDir share("korvane-facade-share");
  auto refused = run(facade->connect_target(folder(share.path()), std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "sync.recovery_unconfirmed");
  EXPECT_EQ(refused.error().code, ErrorCode::permission_denied);
  EXPECT_EQ(steps->runs, 0) << "no cycle";
  EXPECT_EQ(run(facade->current_target()).value(), SyncTargetView{}) << "no target set";
  // Looks into the folder directly, past the facade. The same backend is used again at the end,
  // where the record has to be there.
  auto share_backend = *st::FolderBackend::open_now(share.path());
  EXPECT_FALSE(share_backend->read_now("meta.json")) << "no vault written";

  testsupport::TempDir other("korvane-facade-other");
  auto other_backend = *st::FolderBackend::open_now(other.path());
  const auto foreign = RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a98").value();
  const auto text = meta_text(foreign);
  ASSERT_TRUE(other_backend->write_now("meta.json", {text.begin(), text.end()}, st::Overwrite{}));
  auto joinable = run(facade->connect_target(folder(other.path()), std::nullopt));
  ASSERT_TRUE(joinable) << joinable.error().key;
  EXPECT_EQ(joinable->kind, ConnectResult::Kind::other_vault);
  // Refused a second time, now with a target already set: a refusal has to leave that target in
  // place and not fall back to none.
  EXPECT_FALSE(run(facade->connect_target(folder(share.path()), std::nullopt)));
  EXPECT_EQ(run(facade->current_target())->path, other.path().string()) << "the previous target stays";

  // The facade and the book stay the same, so the confirmation has to be looked up at each connect
  // and not remembered from an earlier one.
  ASSERT_TRUE(on_book([](vault::storage::Storage& st) { return ta::confirm_recovery(st); }));
  auto connected = run(facade->connect_target(folder(share.path()), std::nullopt));
  ASSERT_TRUE(connected) << connected.error().key;
  EXPECT_EQ(connected->kind, ConnectResult::Kind::empty_target);
  EXPECT_GE(steps->runs, 1);
  EXPECT_TRUE(share_backend->read_now("meta.json")) << "the first cycle wrote the vault";
  EXPECT_EQ(run(facade->current_target())->path, share.path().string());
}

TEST_F(Facade, AnotherUnlockStartsAnotherEngine) {
  auto first = run(facade->load_state());
  ASSERT_TRUE(first);
  // The same book gives the same handle; this is the baseline for the comparison after the
  // reopening.
  EXPECT_EQ(run(facade->load_state()).value(), *first);
  // Locked and unlocked again: the book the facade is handed is a new one.
  run(shared->close_vault());
  auto reopened = vault::storage::open(dir, ta::kVaultId, ta::platform_cred());
  ASSERT_TRUE(reopened) << reopened.error().display();
  // Replacing the pointer is all it takes: the facade is not told, it finds the new book when it
  // next asks its callback.
  shared = std::make_shared<hostbook::HostBook>(std::move(*reopened), hostbook::testing::fnmatch_host, clock);
  auto second = run(facade->load_state());
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(run(facade->refresh_status()));
}

// The words still pending: the new recovery key replaces them.
TEST_F(FacadeWordsPending, RenamingADeviceAndANewRecoveryKey) {
  ASSERT_TRUE(run(facade->rename_device(device.to_string(), "Desk")));
  auto names = [&] {
    // Reads the name out of the vault's document and not from the facade, so the check covers what
    // was stored.
    auto doc = on_book([](vault::storage::Storage& s) -> vault::VaultResult<std::string> { return ta::deep(s); });
    return nlohmann::ordered_json::parse(doc.value()).at("devices").at(device.to_string()).at("name").get<std::string>();
  };
  EXPECT_EQ(names(), "Desk");
  // An empty name and one with a control character are both refused as invalid input.
  for (const char* bad : {"", "tab\there"}) {
    auto r = run(facade->rename_device(device.to_string(), bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input) << bad;
  }
  auto rows = run(facade->device_summaries());
  ASSERT_TRUE(rows) << rows.error().key;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, device.to_string());
  EXPECT_EQ((*rows)[0].name, "Desk");
  EXPECT_TRUE((*rows)[0].this_device);
  EXPECT_FALSE((*rows)[0].removed);
  EXPECT_EQ((*rows)[0].platform, 0) << "linux";
  EXPECT_EQ((*rows)[0].added_ms, 1700000000000);
  EXPECT_EQ((*rows)[0].last_seen_ms, std::nullopt) << "never seen at a target";
  // A well-formed id that belongs to no device, then a string that is no id. Neither may create a
  // record or touch the existing name.
  EXPECT_FALSE(run(facade->rename_device(RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a77")->to_string(), "X")));
  EXPECT_FALSE(run(facade->rename_device("not an id", "X")));
  EXPECT_EQ(names(), "Desk");

  // The old phrase is read before the new key is made, since afterwards there would be nothing to
  // compare the new words with.
  auto before = on_book([](vault::storage::Storage& s) { return vault::unlock::recovery_phrase(s.device_keys()); });
  ASSERT_TRUE(before);
  const std::string old_words(before->view());
  auto words = run(facade->regenerate_recovery_key());
  ASSERT_TRUE(words) << words.error().key;
  EXPECT_NE(std::string(words->view()), old_words);
  // 23 spaces separate 24 words.
  EXPECT_EQ(std::count(words->view().begin(), words->view().end(), ' '), 23);
  auto handle = run(facade->load_state());
  ASSERT_TRUE(handle);
  EXPECT_TRUE((*handle)->engine()->schedule().first_change) << "the engine was told";
  // The new words open the vault.
  run(shared->close_vault());
  // The vault is closed, this reference dropped and the facade stopped before the directory is
  // opened again, so the open depends on the new words alone.
  shared.reset();
  facade->stop();
  EXPECT_TRUE(vault::storage::open(dir, ta::kVaultId, vault::unlock::RecoveryPhrase{SecretString(words->view())}));
}

// This vault is unlocked by a password, unlike the fixture's, which opens with the platform
// credential. The test therefore builds its own vault, book and facade.
TEST(FacadePassword, ANewPasswordNeedsTheCurrentOneAndThenOpensTheVault) {
  testsupport::TempDir tmp;
  const auto dir = tmp.path() / ta::kVaultId.to_string();
  auto pw = [](std::string_view p) { return vault::unlock::UnlockCredential(vault::unlock::PasswordCredential{SecretString(p)}); };
  auto s = vault::storage::create(dir, ta::kVaultId, pw("first password"), 1, {"", "linux"});
  ASSERT_TRUE(s) << s.error().display();
  // The vault's password record and this device's unlock.json both say "second password".
  ASSERT_TRUE(vault::credentials::change_mode(**s, pw("first password"), pw("second password")));
  auto book = std::make_shared<hostbook::HostBook>(std::move(*s), hostbook::testing::fnmatch_host,
                                                   std::make_shared<hostbook::testing::VirtualClock>());
  auto rt = *async::core_runtime();
  // The lambda holds its own reference to the book, as there is no fixture to keep it. The steps
  // factory returns null; no sync run is started in this test.
  auto facade = std::make_shared<SyncFacade>([book]() -> Result<std::shared_ptr<hostbook::HostBook>> { return book; },
                                             nullptr, [] { return std::shared_ptr<eng::RunSteps>(); }, rt->executor());
  // The first argument is the current password and the second the new one. Here only the current
  // one is wrong, so the rejection cannot come from the new one.
  auto wrong = run(facade->adopt_new_vault_password(SecretString("third password"), SecretString("second password")));
  ASSERT_FALSE(wrong);
  // The expected key is derived from the vault's own error, so it follows the mapping if the key's
  // text changes.
  EXPECT_EQ(wrong.error().key, CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::password_rejected)).key);
  // The reverse case: the current password is right, but "first password" is no longer the
  // vault's.
  auto stale = run(facade->adopt_new_vault_password(SecretString("second password"), SecretString("first password")));
  ASSERT_FALSE(stale) << "the new password must be the vault's";
  // Both records already say "second password", so the same text is correct in both places.
  ASSERT_TRUE(run(facade->adopt_new_vault_password(SecretString("second password"), SecretString("second password"))));
  run(book->close_vault());
  EXPECT_TRUE(vault::storage::open(dir, ta::kVaultId, pw("second password")));
}

struct FacadeOnWebDav : Facade {
  void SetUp() override {
    // Skipping returns before the base SetUp, so there is no facade in that case; TearDown allows
    // for it.
    if (!testsupport::WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)";
    Facade::SetUp();
  }
  // The target carries only the address and the account. The password goes to connect_target
  // separately.
  st::TargetConfig dav(const testsupport::WebDavServer& s) { return st::WebDavTarget{s.url(), s.user(), true, {}, {}}; }
};

// The vault has one slot for a WebDAV password. It holds a's password, then b's; the attempt on c
// puts c's in and fails at the meta record, after which b's has to be back. Without that, b would
// stay the target with a password it does not accept.
TEST_F(FacadeOnWebDav, SwitchingServersKeepsTheNewPasswordAndALateFailurePutsItBack) {
  testsupport::WebDavServer a;
  testsupport::WebDavServer b;
  testsupport::WebDavServer c;
  ASSERT_TRUE(run(facade->connect_target(dav(a), SecretString(a.password()))));
  auto to_b = run(facade->connect_target(dav(b), SecretString(b.password())));
  ASSERT_TRUE(to_b) << to_b.error().key;
  EXPECT_EQ(to_b->kind, ConnectResult::Kind::empty_target);

  // A server whose meta record is damaged: refused after its password went in.
  std::filesystem::create_directories(c.root_dir() / "korvane-vault" / "v1");
  ta::write_bytes(c.root_dir() / "korvane-vault" / "v1" / "meta.json", "{");
  // The test process made these directories, and the server has to be able to work in them under
  // its own account. Otherwise the connect could fail on access and never reach the damaged
  // record.
  for (const auto& d : {c.root_dir() / "korvane-vault", c.root_dir() / "korvane-vault" / "v1"})
    std::filesystem::permissions(d, std::filesystem::perms::all);
  auto to_c = run(facade->connect_target(dav(c), SecretString(c.password())));
  ASSERT_FALSE(to_c);

  // A new engine (as after the next start) opens b with the kept password.
  make_facade();
  // No password is passed, so this succeeds only if the slot holds the one for b.
  auto now = run(facade->sync_now());
  ASSERT_TRUE(now) << now.error().key;
  EXPECT_EQ(run(facade->current_target())->url, b.url());

  // Back to a folder: the WebDAV password goes.
  testsupport::TempDir share("korvane-facade-share");
  ASSERT_TRUE(run(facade->connect_target(folder(share.path()), std::nullopt)));
  // Searches this device's secrets by entry name, since a leftover password would not show in the
  // target view.
  auto kept = on_book([](vault::storage::Storage& s) -> vault::VaultResult<bool> {
    for (const auto& x : s.device_keys().secrets)
      if (x.name == st::kLocalWebDavEntry) return true;
    return false;
  });
  EXPECT_EQ(kept.value(), false);
}

TEST_F(FacadeOnWebDav, AnUntrustedCertificateIsOfferedForPinningAndTheOldTargetStays) {
  testsupport::TempDir share("korvane-facade-share");
  ASSERT_TRUE(run(facade->connect_target(folder(share.path()), std::nullopt)));
  testsupport::WebDavOptions o;
  o.https = true;
  testsupport::WebDavServer server(o);
  st::WebDavTarget target{server.url(), server.user(), false, {}, {}};
  auto untrusted = run(facade->connect_target(target, SecretString(server.password())));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().key, "sync.untrusted_certificate");
  // The fingerprint in the error is the one the user is asked to pin, so it has to be the server's
  // own.
  EXPECT_EQ(untrusted.error().details.at("fingerprint"), server.certificate_sha256());
  EXPECT_EQ(run(facade->current_target())->kind, SyncTargetView::Kind::folder) << "the folder stays the target";
  // The user pins what was shown: the connect goes through, the pin is kept.
  target.pinned_certificate = untrusted.error().details.at("fingerprint");
  auto pinned = run(facade->connect_target(target, SecretString(server.password())));
  ASSERT_TRUE(pinned) << pinned.error().key;
  EXPECT_EQ(run(facade->current_target())->url, server.url());
  // Read through a separate adapter on the same book, so the pin is checked in the stored state
  // and not in the facade's memory.
  auto persisted = eng::load_persisted_state(*std::make_shared<HostBookVault>(shared));
  ASSERT_TRUE(persisted);
  EXPECT_EQ(std::get<st::WebDavTarget>(*persisted->target).pinned_certificate, server.certificate_sha256());
  // The same server and account again, the form naming no certificate: the one trusted stays trusted.
  auto same = run(facade->connect_target(st::WebDavTarget{server.url(), server.user(), false, {}, {}}, std::nullopt));
  ASSERT_TRUE(same) << same.error().key;
  // No password is given either, so both the pin and the password come from what was kept. The
  // pinned connect's first cycle wrote the record, hence this_vault.
  EXPECT_EQ(same->kind, ConnectResult::Kind::this_vault);
  // Another server's certificate under the same pin: changed, shown as the page's choice.
  testsupport::WebDavServer other(o);
  // Only the address and the account change; the first server's pin stays in `target`. With a pin
  // to compare, the error is certificate_changed and not untrusted_certificate.
  target.url = other.url();
  target.user = other.user();
  auto changed = run(facade->connect_target(target, SecretString(other.password())));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().key, "sync.certificate_changed");
  EXPECT_EQ(changed.error().details.at("presented"), other.certificate_sha256());
  // Works only if the failed attempt put back the first server's target, pin and password
  // together.
  auto now = run(facade->sync_now());
  ASSERT_TRUE(now) << "the pinned server stays usable: " << now.error().key;
}

TEST_F(FacadeOnWebDav, CancellingAJoinKeepsTheConfiguredTargetsPassword) {
  testsupport::WebDavServer configured;
  ASSERT_TRUE(run(facade->connect_target(dav(configured), SecretString(configured.password()))));
  auto vault = std::make_shared<HostBookVault>(shared);
  // Writes an unfinished join straight into the stored state. The state is loaded first and only
  // `joining` replaced, so the configured target is left alone.
  auto set_joining = [&](std::optional<st::TargetConfig> t) {
    auto p = eng::load_persisted_state(*vault).value();
    p.joining = std::move(t);
    ASSERT_TRUE(eng::save_persisted_state(*vault, p));
  };
  auto password_kept = [&] {
    return on_book([](vault::storage::Storage& s) -> vault::VaultResult<bool> {
      for (const auto& x : s.device_keys().secrets)
        if (x.name == st::kLocalWebDavEntry) return true;
      return false;
    }).value();
  };
  // No join: nothing changes.
  ASSERT_TRUE(run(facade->cancel_join()));
  EXPECT_TRUE(password_kept());
  // A join at another WebDAV server shares the vault's one slot: kept.
  testsupport::WebDavServer other;
  set_joining(dav(other));
  ASSERT_TRUE(run(facade->cancel_join()));
  EXPECT_EQ(eng::load_persisted_state(*vault)->joining, std::nullopt);
  EXPECT_TRUE(password_kept());
  // That an entry exists does not show that it is the right one; a sync with the configured server
  // does.
  auto now = run(facade->sync_now());
  EXPECT_TRUE(now) << now.error().key;
  // A join at a folder: nothing to forget.
  testsupport::TempDir share("korvane-facade-share");
  set_joining(folder(share.path()));
  ASSERT_TRUE(run(facade->cancel_join()));
  EXPECT_TRUE(password_kept());
  // With a folder configured, a WebDAV join's password goes.
  ASSERT_TRUE(run(facade->connect_target(folder(share.path()), std::nullopt)));
  // Connecting the folder has just removed the password, so one is put in the slot by hand.
  // Otherwise the last check would pass with nothing to remove.
  ASSERT_TRUE(on_book([](vault::storage::Storage& s) {
    const std::string pw = "join password";
    return ::korvane::sync::membership::set_local_secret(
        s, st::kLocalWebDavEntry, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
  }));
  set_joining(dav(other));
  ASSERT_TRUE(run(facade->cancel_join()));
  // This is the one case of the four where the password goes: the join was at a WebDAV server and
  // the configured target is not one, so nothing else needs the slot.
  EXPECT_FALSE(password_kept());
  EXPECT_EQ(run(facade->current_target())->kind, SyncTargetView::Kind::folder);
}

TEST_F(FacadeOnWebDav, TheDesktopKeyringHoldsTheWebDavPassword) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available() && testsupport::find_program("secret-tool"),
                       "dbus-daemon, gnome-keyring-daemon, secret-tool");
  testsupport::DbusSession session;
  testsupport::ScopedEnv env(session.env());
  // Made once the session's environment is in place, while secret-tool gets that environment
  // passed to it, so both talk to the same bus. The facade from SetUp had no keyring, hence the
  // new one.
  keyring = std::make_shared<::korvane::keyring::Keyring>();
  make_facade();
  testsupport::WebDavServer server;
  ASSERT_TRUE(run(facade->connect_target(dav(server), SecretString(server.password()))));
  const auto entry = ::korvane::keyring::webdav_entry(ta::kVaultId.to_string());
  // The two names are built by separate functions. If they differed, the password would be stored
  // under one name and looked up under the other.
  EXPECT_EQ(entry, st::webdav_secret_key(ta::kVaultId));
  // Read back with an outside tool, so a mistake shared by the keyring's own write and read would
  // still show.
  auto r = testsupport::run({"secret-tool", "lookup", "application", "korvane", "key", entry}, std::nullopt, session.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, server.password());
  ASSERT_TRUE(run(facade->disconnect_target()));
  auto gone = testsupport::run({"secret-tool", "lookup", "application", "korvane", "key", entry}, std::nullopt, session.env());
  // secret-tool exits with a nonzero status when it finds no entry, so this passes when the
  // password is gone.
  EXPECT_NE(gone.status, 0) << "the password stays after the disconnect";
}

// The page's "this device was removed" comes from either way the engine says
// it, and from no other state.
TEST(StatusView, ThisDeviceRemovedOnlyWhenTheEngineSaysSo) {
  using SK = eng::SyncState::Kind;
  using EK = ::korvane::sync::SyncError::Kind;
  // Neither the kind nor the reason is enough alone: stopped counts with device_removed but not
  // with vault_mismatch, and device_removed does not count while idle or in backoff.
  const struct {
    SK kind;
    EK reason;
    bool removed;
  } cases[] = {
      {SK::removed, EK::vault_mismatch, true},
      {SK::stopped, EK::device_removed, true},
      {SK::stopped, EK::vault_mismatch, false},
      {SK::idle, EK::device_removed, false},
      {SK::backoff, EK::device_removed, false},
      {SK::unconfigured, EK::vault_mismatch, false},
  };
  for (const auto& c : cases) {
    eng::SyncStatus s;
    s.state.kind = c.kind;
    s.state.reason = c.reason;
    s.last_success_at = 1700000000000;
    const auto v = status_view(s);
    EXPECT_EQ(v.this_device_removed, c.removed) << static_cast<int>(c.kind) << " " << static_cast<int>(c.reason);
    // The last success is carried over unchanged in each case, also when this device was removed.
    EXPECT_EQ(v.last_synced_ms, s.last_success_at);
  }
}

}  // namespace
}  // namespace korvane::core::sync
