// Devices of one vault through the facade as the program makes it (the
// document runs against the target): a second device joins by the recovery
// phrase or the vault password, changes travel both ways through a shared
// folder, and a removed device is told. The link join's offer and wait.
#include <memory>  // before asio

#include <fstream>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/crypto/base64.h"
#include "core/boot/vault_key_copies.h"
#include "core/hostbook/mux_file_home.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/sync/sync_facade.h"
#include "platform-desktop/keyring/keyring.h"
#include "sync/membership/enrollment.h"
#include "sync/membership/rotation.h"
#include "sync/membership/vault_keys.h"
#include "sync/storage/folder.h"
#include "testsupport/dbus_session.h"
#include "testsupport/webdav_server.h"
#include "vault/sync_meta/sync_meta.h"
#include "vault/unlock/unlock.h"

namespace korvane::core::sync {
namespace {

using hostbook::testing::run;
namespace st = ::korvane::sync::storage;
namespace ta = vault::test_access;
namespace mb = ::korvane::sync::membership;
using SV = SyncStateView::Kind;

vault::unlock::UnlockCredential pw(std::string_view p) {
  return vault::unlock::PasswordCredential{SecretString(p)};
}

struct Device {
  std::shared_ptr<hostbook::HostBook> book;
  std::shared_ptr<SyncFacade> facade;

  void make(std::unique_ptr<vault::storage::Storage> s,
            std::shared_ptr<::korvane::keyring::PlatformKeyring> keyring = nullptr) {
    book = std::make_shared<hostbook::HostBook>(std::move(s), hostbook::testing::fnmatch_host,
                                                std::make_shared<hostbook::testing::VirtualClock>());
    auto rt = *async::core_runtime();
    facade = std::make_shared<SyncFacade>([this]() -> Result<std::shared_ptr<hostbook::HostBook>> { return book; },
                                          std::move(keyring), rt->executor());
  }
  void put(const std::string& key, const std::string& value) {
    auto r = run(book->with_vault([&](vault::storage::Storage& s) {
      return vault::storage::journal::commit(s, ta::put_value(key, value));
    }));
    ASSERT_TRUE(r) << r.error().key;
  }
  std::optional<std::string> name_of(const std::string& key) {
    auto r = run(book->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<std::optional<std::string>> {
      auto h = s.vdoc().doc.root("hosts").get_map(key);
      if (!h) return std::optional<std::string>{};
      auto v = h->get("name");
      if (const auto* t = v.value.get_if<std::string>()) return std::optional<std::string>(*t);
      return std::optional<std::string>{};
    }));
    return r ? *r : std::nullopt;
  }
  RecordId vault_id() {
    return *run(book->with_vault([](vault::storage::Storage& s) -> vault::VaultResult<RecordId> { return s.header().vault_id; }));
  }
  RecordId device_id() {
    return *run(book->with_vault([](vault::storage::Storage& s) -> vault::VaultResult<RecordId> { return s.keys().device_id; }));
  }
  SyncStatusView sync() {
    auto r = run(facade->sync_now());
    EXPECT_TRUE(r) << r.error().key;
    return r ? *r : SyncStatusView{};
  }
};

// The offer as a member reads it from the link's payload.
mb::EnrollmentOffer offer_of(const std::vector<std::uint8_t>& p) {
  mb::EnrollmentOffer o;
  auto id = [&](std::size_t at) {
    RecordId::Bytes b{};
    std::copy_n(p.begin() + at, 16, b.begin());
    return RecordId::from_bytes(b);
  };
  o.vault_id = id(1);
  o.device_id = id(17);
  o.secret = SecretBytes(std::vector<std::uint8_t>(p.begin() + 33, p.begin() + 65));
  std::copy_n(p.begin() + 65, 32, o.sign_public_key.begin());
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t = (t << 8) | p[97 + i];
  o.created_at = static_cast<std::int64_t>(t);
  std::copy_n(p.begin() + 105, 32, o.kex_public_key.begin());
  std::copy_n(p.begin() + 137, 64, o.self_sig.begin());
  o.name.assign(p.begin() + 203, p.begin() + 203 + p[202]);
  return o;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Devices : ta::VaultFixture {
  testsupport::TempDir share{"korvane-devices-share"};
  std::string phrase;
  Device a, b;
  std::filesystem::path b_dir;

  void SetUp() override {
    VaultFixture::SetUp();
    ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value("h1", "web")));
    for (const auto& w : ta::recovery_words(*s)) phrase += (phrase.empty() ? "" : " ") + w;
    ASSERT_TRUE(ta::confirm_recovery(*s));
    a.make(std::move(s));
    const RecordId other = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a61");
    b_dir = tmp.path() / "b" / other.to_string();
    auto r = vault::storage::create(b_dir, other, pw("b's own password"), 1700000005000, {"Laptop", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    b.make(std::move(*r));
  }
  void TearDown() override {
    for (auto* d : {&a, &b})
      if (d->facade) d->facade->stop();
  }
  // A folder target unless the test runs against Apache.
  std::unique_ptr<testsupport::WebDavServer> dav;
  st::TargetConfig target() const {
    if (dav) return st::WebDavTarget{dav->url(), dav->user(), true, {}, {}};
    return st::FolderTarget{share.path().string()};
  }
  Result<ConnectResult> connect(Device& d) {
    std::optional<SecretString> password;
    if (dav) password.emplace(dav->password());
    return run(d.facade->connect_target(target(), std::move(password)));
  }
  // Where the back end keeps the objects on disk.
  std::filesystem::path root() const {
    return (dav ? dav->root_dir() : share.path()) / "korvane-vault" / "v1";
  }

  // A creates the target; B finds another vault on it and joins.
  void join_b() {
    auto made = connect(a);
    ASSERT_TRUE(made) << made.error().key;
    EXPECT_EQ(made->kind, ConnectResult::Kind::empty_target);
    ASSERT_TRUE(std::filesystem::exists(root() / "meta.json")) << "the first cycle made the target";
    auto found = connect(b);
    ASSERT_TRUE(found) << found.error().key;
    ASSERT_EQ(found->kind, ConnectResult::Kind::other_vault);
    EXPECT_EQ(found->vault_id, ta::kVaultId.to_string());
    JoinChoice choice;
    choice.local_password = SecretString("b's new password");
    std::optional<std::filesystem::path> backup;
    b.facade->on_vault_replaced([&](const RecordId& previous, const RecordId& joined, const std::filesystem::path& p) {
      EXPECT_NE(previous, joined);
      EXPECT_EQ(joined, ta::kVaultId);
      backup = p;
    });
    auto joined = run(b.facade->join_with_secret(SecretString(phrase), true, std::move(choice)));
    ASSERT_TRUE(joined) << joined.error().key;
    ASSERT_TRUE(backup);
    EXPECT_TRUE(std::filesystem::exists(*backup)) << "the owner is told where the previous vault lies";
    EXPECT_EQ(joined->state.kind, SV::idle);
    auto handle = run(b.facade->load_state());
    ASSERT_TRUE(handle);
    EXPECT_FALSE((*handle)->engine()->pending_join()) << "the completed join is no longer pending";
  }
  // A device with a vault of its own finds this one on the target and joins
  // it by the recovery phrase.
  void join_fresh(Device& d, const char* id_text, const char* who, const char* name, std::int64_t created_at) {
    const RecordId id = *RecordId::parse(id_text);
    auto made = vault::storage::create(tmp.path() / who / id.to_string(), id, pw(std::string(who) + "'s own password"),
                                       created_at, {name, "linux"});
    ASSERT_TRUE(made) << made.error().display();
    d.make(std::move(*made));
    ASSERT_EQ(connect(d)->kind, ConnectResult::Kind::other_vault);
    JoinChoice choice;
    choice.local_password = SecretString(std::string(who) + "'s new password");
    auto joined = run(d.facade->join_with_secret(SecretString(phrase), true, std::move(choice)));
    ASSERT_TRUE(joined) << joined.error().key;
  }
};

TEST_F(Devices, ASecondDeviceJoinsByTheRecoveryPhraseAndChangesTravelBothWays) {
  join_b();
  if (HasFatalFailure()) return;
  EXPECT_EQ(b.vault_id(), ta::kVaultId);
  EXPECT_EQ(b.name_of("h1"), "web") << "the joined vault's content";
  EXPECT_TRUE(std::filesystem::exists(b_dir.string() + ".bak")) << "the replaced vault is kept aside";
  EXPECT_FALSE(std::filesystem::exists(b_dir));

  a.sync();  // A learns of B's row
  a.put("h2", "db");
  a.sync();
  b.sync();
  EXPECT_EQ(b.name_of("h2"), "db");
  b.put("h3", "mail");
  b.sync();
  a.sync();
  EXPECT_EQ(a.name_of("h3"), "mail");

  auto rows = run(a.facade->device_summaries());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);

  // The joined device opens its copy with its own password after a restart.
  const auto dir = b.book->vault_dir();
  run(b.book->close_vault());
  b.facade->stop();
  auto reopened = vault::storage::open(tmp.path() / "b" / ta::kVaultId.to_string(), ta::kVaultId,
                                       pw("b's new password"));
  ASSERT_TRUE(reopened) << reopened.error().display();
  b.make(std::move(*reopened));
  EXPECT_EQ(b.name_of("h3"), "mail");
  (void)dir;
}

// This device's windows and multiplexer files live beside its vault: after a
// join the book works in the joined vault's folder at once, the files saved
// before come along under its keys, and what is saved later lands there too,
// never in the folder set aside.
TEST_F(Devices, TheJoinedVaultsFolderHoldsTheWindowsAndSessionFilesAtOnce) {
  auto window = [](std::string title) {
    vault::records::WorkspaceTab tab{RecordId::make(), std::move(title), std::nullopt, vault::records::LocalTerminalTab{},
                                     std::nullopt};
    return vault::workspace::Workspace{{vault::records::WorkspaceWindow{RecordId::make(), {std::move(tab)}, std::nullopt, std::nullopt}}};
  };
  const vault::Bytes mux{'{', '}'}, audit{'[', ']'};
  const auto before = window("before the join");
  ASSERT_TRUE(hostbook::testing::flushed(std::move(*b.book->save_workspace(before))));
  ASSERT_TRUE(run(b.book->save_mux_file(hostbook::MuxFile::state, mux)));
  ASSERT_TRUE(run(b.book->save_mux_file(hostbook::MuxFile::approval_audit, audit)));

  join_b();
  if (HasFatalFailure()) return;
  const auto joined_dir = tmp.path() / "b" / ta::kVaultId.to_string();
  EXPECT_EQ(b.book->vault_dir(), joined_dir);
  auto home = run(hostbook::mux_file_home(*b.book, hostbook::MuxFile::state));
  ASSERT_TRUE(home);
  EXPECT_EQ(home->path.parent_path(), joined_dir) << home->path;

  // Read back through the joined vault's keys.
  auto ws = run(b.book->load_workspace());
  ASSERT_TRUE(ws) << ws.error().key;
  EXPECT_EQ(*ws, before);
  for (const auto& [file, bytes] : {std::pair{hostbook::MuxFile::state, mux}, std::pair{hostbook::MuxFile::approval_audit, audit}}) {
    auto got = run(b.book->load_mux_file(file));
    ASSERT_TRUE(got && *got) << hostbook::file_name(file);
    EXPECT_EQ(**got, bytes);
  }

  // Later saves go to the joined folder; the one set aside is left as it was.
  const std::filesystem::path backup = b_dir.string() + ".bak";
  auto listing = [](const std::filesystem::path& d) {
    std::map<std::string, std::filesystem::file_time_type> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d)) out[e.path().string()] = e.last_write_time();
    return out;
  };
  const auto aside = listing(backup);
  const auto after = window("after the join");
  ASSERT_TRUE(hostbook::testing::flushed(std::move(*b.book->save_workspace(after))));
  ASSERT_TRUE(run(b.book->save_mux_file(hostbook::MuxFile::state, audit)));
  EXPECT_EQ(listing(backup), aside);
  EXPECT_FALSE(std::filesystem::exists(b_dir)) << "nothing brings the old folder back";

  // A fresh open of the joined folder, as the next start makes it, finds them.
  run(b.book->close_vault());
  b.facade->stop();
  auto reopened = vault::storage::open(joined_dir, ta::kVaultId, pw("b's new password"));
  ASSERT_TRUE(reopened) << reopened.error().display();
  b.make(std::move(*reopened));
  auto again = run(b.book->load_workspace());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, after);
  auto state = run(b.book->load_mux_file(hostbook::MuxFile::state));
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(**state, audit);
}

TEST_F(Devices, AWrongSecretLeavesTheDeviceAsItWas) {
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  JoinChoice c1;
  c1.local_password = SecretString("b's new password");
  auto by_password = run(b.facade->join_with_secret(SecretString("not the password"), false, std::move(c1)));
  ASSERT_FALSE(by_password);
  EXPECT_EQ(by_password.error().key, "sync.wrong_password");
  JoinChoice c2;
  c2.local_password = SecretString("b's new password");
  auto by_words = run(b.facade->join_with_secret(SecretString("abandon abandon"), true, std::move(c2)));
  ASSERT_FALSE(by_words);
  EXPECT_EQ(by_words.error().key, "sync.wrong_recovery_key");
  EXPECT_NE(b.vault_id(), ta::kVaultId);
  EXPECT_TRUE(std::filesystem::exists(b_dir));
  // Without a password for its own copy the joined vault could not be opened again.
  // None given and an empty one alike; the page asks for it by the field.
  for (const bool empty : {false, true}) {
    JoinChoice none;
    if (empty) none.local_password = SecretString("");
    auto bare = run(b.facade->join_with_secret(SecretString(phrase), true, std::move(none)));
    ASSERT_FALSE(bare) << empty;
    EXPECT_EQ(bare.error().key, "core.invalid_input");
    EXPECT_EQ(bare.error().detail("field"), "local_password") << empty;
    EXPECT_TRUE(std::filesystem::exists(b_dir));
    EXPECT_NE(b.vault_id(), ta::kVaultId);
  }
}

// A device whose vault opens by the desktop keyring alone needs no password
// for its joined copy: that copy opens by a new keyring key of its own, and a
// join refused for wrong words leaves no key behind.
TEST_F(Devices, AKeyringOpenedDeviceJoinsWithoutAPasswordAndItsCopyOpensByTheKeyring) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(), "dbus-daemon, gnome-keyring-daemon");
  testsupport::DbusSession session;
  testsupport::ScopedEnv env(session.env());
  auto ring = std::make_shared<::korvane::keyring::Keyring>();
  run(b.book->close_vault());
  b.facade->stop();
  const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a62");
  auto made = vault::storage::create(tmp.path() / "c" / own.to_string(), own, ta::platform_cred(5), 1700000005000,
                                     {"Desk", "linux"});
  ASSERT_TRUE(made) << made.error().display();
  b.make(std::move(*made), ring);
  ASSERT_TRUE(connect(a));
  auto found = connect(b);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->kind, ConnectResult::Kind::other_vault);
  const auto entry = ::korvane::keyring::vault_key_entry(ta::kVaultId.to_string());
  auto stored = [&] { return run(ring->get(entry)); };

  auto wrong = run(b.facade->join_with_secret(SecretString("abandon abandon"), true, JoinChoice{}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().key, "sync.wrong_recovery_key");
  ASSERT_TRUE(stored());
  EXPECT_FALSE(*stored()) << "no key before the words were right";

  auto joined = run(b.facade->join_with_secret(SecretString(phrase), true, JoinChoice{}));
  ASSERT_TRUE(joined) << joined.error().key;
  const auto joined_dir = tmp.path() / "c" / ta::kVaultId.to_string();
  auto header = vault::unlock::load_header(joined_dir, ta::kVaultId);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->mode, vault::unlock::UnlockMode::Platform);
  auto key = stored();
  ASSERT_TRUE(key && *key);
  ASSERT_EQ((*key)->size(), 32u);
  // Its own key: no other copy shares it.
  auto copies = run(ring->get(core::boot::vault_key_copies_entry(ta::kVaultId.to_string())));
  ASSERT_TRUE(copies);
  EXPECT_FALSE(*copies);
  run(b.book->close_vault());
  b.facade->stop();
  auto reopened = vault::storage::open(joined_dir, ta::kVaultId,
                                       vault::unlock::PlatformSecret{vault::key_tree::Key32((*key)->span())});
  ASSERT_TRUE(reopened) << reopened.error().display();
  b.make(std::move(*reopened), ring);
  EXPECT_EQ(b.name_of("h1"), "web");
}

// Another copy of the same vault opened by the same keyring (a second home of
// this account) already has its key there: the join takes that key for its
// copy and leaves it in place, where a new one would lock the other copy out.
TEST_F(Devices, AKeyringThatHoldsTheVaultsKeyAlreadyKeepsItAndTheJoinedCopyOpensByIt) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(), "dbus-daemon, gnome-keyring-daemon");
  testsupport::DbusSession session;
  testsupport::ScopedEnv env(session.env());
  auto ring = std::make_shared<::korvane::keyring::Keyring>();
  run(b.book->close_vault());
  b.facade->stop();
  const RecordId own = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a63");
  auto made = vault::storage::create(tmp.path() / "c" / own.to_string(), own, ta::platform_cred(5), 1700000005000,
                                     {"Desk", "linux"});
  ASSERT_TRUE(made) << made.error().display();
  b.make(std::move(*made), ring);
  ASSERT_TRUE(connect(a));
  auto found = connect(b);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->kind, ConnectResult::Kind::other_vault);
  const auto entry = ::korvane::keyring::vault_key_entry(ta::kVaultId.to_string());
  SecretBytes other(32);
  for (std::size_t i = 0; i < 32; ++i) other.span()[i] = std::uint8_t(0xA0 + i);
  ASSERT_TRUE(run(ring->store(entry, other.clone(), false)));

  auto joined = run(b.facade->join_with_secret(SecretString(phrase), true, JoinChoice{}));
  ASSERT_TRUE(joined) << joined.error().key;
  auto key = run(ring->get(entry));
  ASSERT_TRUE(key && *key);
  ASSERT_EQ((*key)->size(), 32u);
  EXPECT_TRUE(std::equal((*key)->span().begin(), (*key)->span().end(), other.span().begin()))
      << "the other copy's key was replaced";
  run(b.book->close_vault());
  b.facade->stop();
  const auto joined_dir = tmp.path() / "c" / ta::kVaultId.to_string();
  auto reopened = vault::storage::open(joined_dir, ta::kVaultId,
                                       vault::unlock::PlatformSecret{vault::key_tree::Key32(other.span())});
  ASSERT_TRUE(reopened) << reopened.error().display();
  b.make(std::move(*reopened), ring);
  EXPECT_EQ(b.name_of("h1"), "web");

  // Two copies use the key now: the first to let go (an erase) leaves it to
  // the other, the last one's erase may take it.
  const auto id = ta::kVaultId.to_string();
  auto first = run(core::boot::release_vault_key_copy(*ring, id));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(*first) << "the joined copy's erase would take the other copy's key";
  auto still = run(ring->get(entry));
  ASSERT_TRUE(still && *still);
  auto last = run(core::boot::release_vault_key_copy(*ring, id));
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(*last);
  auto count = run(ring->get(core::boot::vault_key_copies_entry(id)));
  ASSERT_TRUE(count);
  EXPECT_FALSE(*count) << "the count outlived the copies";
}

// A device with records of its own joins only when they are to come along,
// and then they do.
TEST_F(Devices, OwnRecordsComeAlongOnlyWhenTheUserSaysSo) {
  const std::string own = RecordId::make().to_string();
  b.put(own, "laptop's own");
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  JoinChoice refused;
  refused.local_password = SecretString("b's new password");
  auto no = run(b.facade->join_with_secret(SecretString(phrase), true, std::move(refused)));
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().key, "sync.merge_required");
  EXPECT_NE(b.vault_id(), ta::kVaultId);
  JoinChoice merged;
  merged.merge_local = true;
  merged.local_password = SecretString("b's new password");
  ASSERT_TRUE(run(b.facade->join_with_secret(SecretString(phrase), true, std::move(merged))));
  EXPECT_EQ(b.name_of(own), "laptop's own");
  EXPECT_EQ(b.name_of("h1"), "web");
  a.sync();
  EXPECT_EQ(a.name_of(own), "laptop's own");
}

TEST_F(Devices, ARemovedDeviceIsToldAndItsOwnRemovalIsRefused) {
  join_b();
  if (HasFatalFailure()) return;
  a.sync();
  const auto own = run(a.facade->remove_device(a.device_id().to_string()));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().key, "sync.invalid");
  EXPECT_EQ(run(a.facade->remove_device("not an id")).error().key, "core.invalid_input");

  auto removed = run(a.facade->remove_device(b.device_id().to_string()));
  ASSERT_TRUE(removed) << removed.error().key;
  auto rows = run(a.facade->device_summaries());
  ASSERT_TRUE(rows);
  bool marked = false;
  for (const auto& r : *rows)
    if (r.id == b.device_id().to_string()) marked = r.removed;
  EXPECT_TRUE(marked);
  // The removal rotated the key in the same run: no plan is left, the target
  // is in the next generation, and only A holds its key.
  auto plan = run(a.book->with_vault([](vault::storage::Storage& s) { return mb::RotationPlan::deserialize(s); }));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(*plan);
  auto meta = vault::sync_meta::decode(crypto::as_bytes(read_text(root() / "meta.json")));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->generation, 2u);
  ASSERT_TRUE(meta->rotation);
  EXPECT_EQ(meta->rotation->removed, std::vector<RecordId>{b.device_id()});
  EXPECT_EQ(meta->rotation->rotated_by, a.device_id());

  a.put("h9", "secret");
  a.sync();
  auto told = run(b.facade->sync_now());
  ASSERT_TRUE(told) << told.error().key;
  EXPECT_EQ(told->state.kind, SV::removed);
  EXPECT_TRUE(told->this_device_removed);
  EXPECT_FALSE(b.name_of("h9")) << "a removed device reads nothing new";
  // The old generation's objects are gone from the target.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root()))
    EXPECT_EQ(e.path().filename().string().find("g00000001-"), std::string::npos) << e.path();
}

// The removed device as the program meets it: it was not running when the
// other removed it, starts again, and learns it at its next run; from then on
// every start says so without asking the target.
TEST_F(Devices, ARemovedDeviceLearnsItAtItsNextRunAfterARestartAndKeepsKnowing) {
  join_b();
  if (HasFatalFailure()) return;
  const auto joined_dir = tmp.path() / "b" / ta::kVaultId.to_string();
  auto restart_b = [&] {
    run(b.book->close_vault());
    b.facade->stop();
    auto reopened = vault::storage::open(joined_dir, ta::kVaultId, pw("b's new password"));
    ASSERT_TRUE(reopened) << reopened.error().display();
    b.make(std::move(*reopened));
  };
  a.sync();
  restart_b();
  if (HasFatalFailure()) return;
  auto member = run(b.facade->refresh_status());
  ASSERT_TRUE(member) << member.error().key;
  EXPECT_FALSE(member->this_device_removed);

  ASSERT_TRUE(run(a.facade->remove_device(b.device_id().to_string())));
  restart_b();
  if (HasFatalFailure()) return;
  // Its first run after the start may be under way already; the next one tells it at the latest.
  const auto told = b.sync();
  EXPECT_TRUE(told.this_device_removed);
  EXPECT_EQ(told.state.kind, SV::removed);
  auto shown = run(b.facade->refresh_status());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->this_device_removed) << "the status the page reads";

  restart_b();
  if (HasFatalFailure()) return;
  auto later = run(b.facade->refresh_status());
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->this_device_removed);
  EXPECT_EQ(later->state.kind, SV::removed);
  const auto again = b.sync();
  EXPECT_TRUE(again.this_device_removed);
}

// Three devices; A removes C: B takes the new key and both go on, C is told
// and reads nothing new.
void three_devices(Devices& t) {
  t.join_b();
  if (::testing::Test::HasFatalFailure()) return;
  Device c;
  t.join_fresh(c, "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a62", "c", "Tablet", 1700000006000);
  if (::testing::Test::HasFatalFailure()) return;
  for (auto* d : {&t.a, &t.b, &c, &t.a}) d->sync();  // every device knows every row

  auto removed = run(t.a.facade->remove_device(c.device_id().to_string()));
  ASSERT_TRUE(removed) << removed.error().key;
  t.a.put("h5", "after");
  t.a.sync();
  // B takes the new key from the wrap A left in B's device object.
  auto on_b = t.b.sync();
  EXPECT_EQ(on_b.state.kind, SV::idle);
  EXPECT_EQ(t.b.name_of("h5"), "after");
  bool rotated = false;
  for (const auto& w : on_b.warnings)
    if (w.kind == SyncWarningView::Kind::devices_removed) rotated = true;
  EXPECT_TRUE(rotated) << "B is told that A replaced the key";
  t.b.put("h6", "from b");
  t.b.sync();
  t.a.sync();
  EXPECT_EQ(t.a.name_of("h6"), "from b");
  auto told = run(c.facade->sync_now());
  ASSERT_TRUE(told) << told.error().key;
  EXPECT_EQ(told->state.kind, SV::removed);
  EXPECT_FALSE(c.name_of("h5"));
  c.facade->stop();

  // A device that joins after the rotation opens only the new generation's
  // objects: the whole vault is among them, from before the rotation too.
  Device d;
  t.join_fresh(d, "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a63", "d", "Desk", 1700000007000);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(d.name_of("h1"), "web");
  EXPECT_EQ(d.name_of("h5"), "after");
  EXPECT_EQ(d.name_of("h6"), "from b");
  d.facade->stop();
}

TEST_F(Devices, ThreeDevicesOneRemovedTheOthersGoOnUnderTheNewKey) { three_devices(*this); }

// Nothing changed since A removed B: the new generation holds no log yet, and
// a device that joins then still gets the whole vault.
TEST_F(Devices, ADeviceJoiningRightAfterARemovalGetsTheWholeVault) {
  join_b();
  if (HasFatalFailure()) return;
  a.sync();  // A knows B's row
  auto removed = run(a.facade->remove_device(b.device_id().to_string()));
  ASSERT_TRUE(removed) << removed.error().key;
  Device d;
  join_fresh(d, "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a63", "d", "Desk", 1700000007000);
  if (HasFatalFailure()) return;
  EXPECT_EQ(d.name_of("h1"), "web");
  d.facade->stop();
}

// A removal cut right after its vault step left C's rotation pending: the
// next removal finishes it first, then rotates again for B.
TEST_F(Devices, APendingRotationIsFinishedBeforeTheNextRemoval) {
  join_b();
  if (HasFatalFailure()) return;
  Device c;
  const RecordId third = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a62");
  auto made = vault::storage::create(tmp.path() / "c" / third.to_string(), third, pw("c's own password"),
                                     1700000006000, {"Tablet", "linux"});
  ASSERT_TRUE(made);
  c.make(std::move(*made));
  ASSERT_TRUE(connect(c));
  JoinChoice choice;
  choice.local_password = SecretString("c's new password");
  ASSERT_TRUE(run(c.facade->join_with_secret(SecretString(phrase), true, std::move(choice))));
  for (auto* d : {&a, &b, &c, &a}) d->sync();
  const RecordId c_id = c.device_id();
  ASSERT_TRUE(run(a.book->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<void> {
    TRY(mb::remove_device(s, c_id, 1700000100000));
    TRY(mb::begin_rotation(s, {c_id}));
    return {};
  })));
  auto removed = run(a.facade->remove_device(b.device_id().to_string()));
  ASSERT_TRUE(removed) << removed.error().key;
  auto meta = vault::sync_meta::decode(crypto::as_bytes(read_text(root() / "meta.json")));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->generation, 3u) << "C's rotation, then B's";
  ASSERT_TRUE(meta->rotation);
  EXPECT_EQ(meta->rotation->removed, (std::vector<RecordId>{b.device_id(), c_id})) << "C stays listed";
  for (auto* d : {&b, &c}) {
    auto told = run(d->facade->sync_now());
    ASSERT_TRUE(told) << told.error().key;
    EXPECT_EQ(told->state.kind, SV::removed);
  }
  c.facade->stop();
}

struct DevicesOnWebDav : Devices {
  void SetUp() override {
    if (!testsupport::WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)";
    dav = std::make_unique<testsupport::WebDavServer>();
    Devices::SetUp();
  }
};

TEST_F(DevicesOnWebDav, ThreeDevicesOneRemovedTheOthersGoOnUnderTheNewKey) { three_devices(*this); }

// A device that joined over WebDAV syncs again after a restart: the share's
// password moves with the join to where the joined copy looks for it (the
// keyring when the copy opens by it, else the copy's own entries), and the
// previous vault's keyring item goes.
TEST_F(DevicesOnWebDav, AJoinedDeviceSyncsAgainAfterARestart) {
  KORVANE_REQUIRE_PEER(testsupport::DbusSession::available(), "dbus-daemon, gnome-keyring-daemon");
  struct Case {
    const char* name;
    bool opens_by_keyring;  // before the join
    bool copy_by_password;  // the joined copy
  };
  const Case cases[] = {
      {"by password, its copy by password", false, true},
      {"by the keyring, its copy by the keyring", true, false},
      {"by the keyring, its copy by password", true, true},
  };
  testsupport::DbusSession session;
  testsupport::ScopedEnv env(session.env());
  auto ring = std::make_shared<::korvane::keyring::Keyring>();
  ASSERT_TRUE(connect(a));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(b.book->close_vault());
    b.facade->stop();
    auto own = RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b6" + std::to_string(n));
    ASSERT_TRUE(own);
    const auto dir = tmp.path() / ("d" + std::to_string(n++));
    auto made = vault::storage::create(dir / own->to_string(), *own,
                                       c.opens_by_keyring ? ta::platform_cred(5) : pw("b's own password"),
                                       1700000005000, {"Desk", "linux"});
    ASSERT_TRUE(made) << made.error().display();
    b.make(std::move(*made), ring);
    auto found = connect(b);
    ASSERT_TRUE(found) << found.error().key;
    ASSERT_EQ(found->kind, ConnectResult::Kind::other_vault);
    JoinChoice choice;
    if (c.copy_by_password) choice.local_password = SecretString("b's new password");
    auto joined = run(b.facade->join_with_secret(SecretString(phrase), true, std::move(choice)));
    ASSERT_TRUE(joined) << joined.error().key;

    run(b.book->close_vault());
    b.facade->stop();
    const auto joined_dir = dir / ta::kVaultId.to_string();
    auto key = run(ring->get(::korvane::keyring::vault_key_entry(ta::kVaultId.to_string())));
    ASSERT_TRUE(key);
    std::optional<vault::unlock::UnlockCredential> cred;
    if (c.copy_by_password) {
      cred = pw("b's new password");
    } else {
      ASSERT_TRUE(*key);
      cred = vault::unlock::PlatformSecret{vault::key_tree::Key32((**key).span())};
    }
    auto reopened = vault::storage::open(joined_dir, ta::kVaultId, std::move(*cred));
    ASSERT_TRUE(reopened) << reopened.error().display();
    b.make(std::move(*reopened), ring);
    auto now = run(b.facade->sync_now());
    ASSERT_TRUE(now) << now.error().key;
    EXPECT_EQ(now->state.kind, SV::idle);

    auto in_ring = [&](const RecordId& v) {
      auto got = run(ring->get(::korvane::keyring::webdav_entry(v.to_string())));
      return got && *got && std::string(reinterpret_cast<const char*>((**got).data()), (**got).size()) == dav->password();
    };
    auto in_copy = run(b.book->with_vault([](vault::storage::Storage& s) -> vault::VaultResult<bool> {
      for (const auto& x : s.device_keys().secrets)
        if (x.name == st::kLocalWebDavEntry) return true;
      return false;
    }));
    ASSERT_TRUE(in_copy);
    EXPECT_EQ(*in_copy, c.copy_by_password);
    EXPECT_EQ(in_ring(ta::kVaultId), !c.copy_by_password);
    EXPECT_FALSE(in_ring(*own)) << "the previous vault's item stays in the keyring";
    // The next case joins afresh; this one's keyring items go.
    for (const auto& entry : {::korvane::keyring::webdav_entry(ta::kVaultId.to_string()),
                              ::korvane::keyring::vault_key_entry(ta::kVaultId.to_string())})
      ASSERT_TRUE(run(ring->remove(entry)));
  }
}

TEST_F(Devices, TheLinkOfferIsShownAndTheWaitEndsWithTheJoin) {
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  // No offer yet: the wait has nothing to wait for.
  auto none = run(b.facade->check_device_link());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().key, "sync.no_enrollment");
  auto link = run(b.facade->start_enrollment_op());
  ASSERT_TRUE(link) << link.error().key;
  ASSERT_TRUE(link->qr.text.starts_with("KORVANE-ENROLL:1:"));
  auto payload = crypto::base64url_decode(std::string_view(link->qr.text).substr(17));
  ASSERT_TRUE(payload);
  ASSERT_GE(payload->size(), 203u);
  EXPECT_EQ((*payload)[0], 1);
  EXPECT_EQ(std::string(payload->begin() + 203, payload->end()), "Laptop");
  EXPECT_GT(link->qr.side, 0);

  // A member reads the link and answers with a wrap for the offer; both show its code.
  auto offer = offer_of(*payload);
  auto answer = run(a.book->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<mb::QrWrap> {
    return mb::wrap_for_offer(ta::kVaultId, mb::current_material(s), {s.keys().device_id, s.device_keys().sign_private},
                              offer);
  }));
  ASSERT_TRUE(answer) << answer.error().key;
  auto rt = *async::core_runtime();
  auto waiting = asio::co_spawn(rt->executor(), b.facade->check_device_link(), asio::use_future);
  mb::WrapFile file;
  file.vault_id = offer.vault_id;
  file.device_id = offer.device_id;
  file.identity = {offer.self_sig, offer.sign_public_key, offer.kex_public_key, offer.created_at};
  const auto bytes = mb::encode_wrap_file({answer->entry}, offer.vault_id, offer.device_id, file.identity);
  std::filesystem::create_directories(root() / "devices");
  write_file(root() / "devices" / (offer.device_id.to_string() + ".json"), bytes);
  auto code = waiting.get();
  ASSERT_TRUE(code) << code.error().key;
  EXPECT_EQ(*code, answer->code);

  JoinChoice choice;
  choice.local_password = SecretString("b's new password");
  auto joined = run(b.facade->complete_enrollment(std::move(choice)));
  ASSERT_TRUE(joined) << joined.error().key;
  EXPECT_EQ(b.vault_id(), ta::kVaultId);
  EXPECT_EQ(b.name_of("h1"), "web");
}

struct StepClock final : eng::SyncClock {
  std::atomic<std::int64_t> wall{1700000300000};
  std::int64_t now_wall_ms() const override { return wall; }
  eng::Mono now_mono() const override { return eng::Mono(0); }
};

// The offer lives 600000 ms: an answer found at that age is taken, one a
// millisecond later is not, answer or no answer.
TEST_F(Devices, TheLinkLastsTenMinutesToTheMillisecond) {
  auto clock = std::make_shared<StepClock>();
  b.facade->use_clock(clock);
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  for (const std::int64_t age : {600000, 600001}) {
    SCOPED_TRACE(age);
    clock->wall = 1700000300000;
    auto link = run(b.facade->start_enrollment_op());
    ASSERT_TRUE(link) << link.error().key;
    auto offer = offer_of(*crypto::base64url_decode(std::string_view(link->qr.text).substr(17)));
    EXPECT_EQ(offer.created_at, 1700000300000);
    auto answer = run(a.book->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<mb::QrWrap> {
      return mb::wrap_for_offer(ta::kVaultId, mb::current_material(s), {s.keys().device_id, s.device_keys().sign_private},
                                offer);
    }));
    ASSERT_TRUE(answer);
    const vault::devices::DeviceIdentity identity{offer.self_sig, offer.sign_public_key, offer.kex_public_key,
                                                  offer.created_at};
    std::filesystem::create_directories(root() / "devices");
    write_file(root() / "devices" / (offer.device_id.to_string() + ".json"),
               mb::encode_wrap_file({answer->entry}, offer.vault_id, offer.device_id, identity));
    clock->wall = 1700000300000 + age;
    auto code = run(b.facade->check_device_link());
    if (age == 600000) {
      ASSERT_TRUE(code) << code.error().key;
      EXPECT_EQ(*code, answer->code);
    } else {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error().key, "sync.enrollment_expired");
    }
  }
}

TEST_F(Devices, AnAnswerForAnotherDeviceOrACancelledOfferIsNotTaken) {
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  auto link = run(b.facade->start_enrollment_op());
  ASSERT_TRUE(link);
  const auto payload = *crypto::base64url_decode(std::string_view(link->qr.text).substr(17));
  auto offer = offer_of(payload);
  // Another secret: the wrap does not open with the offer's.
  auto forged = offer_of(payload);
  forged.secret = SecretBytes(std::vector<std::uint8_t>(32, 7));
  auto answer = run(a.book->with_vault([&](vault::storage::Storage& s) -> vault::VaultResult<mb::QrWrap> {
    return mb::wrap_for_offer(ta::kVaultId, mb::current_material(s), {s.keys().device_id, s.device_keys().sign_private},
                              forged);
  }));
  ASSERT_TRUE(answer);
  const vault::devices::DeviceIdentity identity{offer.self_sig, offer.sign_public_key, offer.kex_public_key, offer.created_at};
  std::filesystem::create_directories(root() / "devices");
  write_file(root() / "devices" / (offer.device_id.to_string() + ".json"),
             mb::encode_wrap_file({answer->entry}, offer.vault_id, offer.device_id, identity));
  Cancel cancel;
  auto rt = *async::core_runtime();
  auto waiting = asio::co_spawn(rt->executor(), b.facade->check_device_link(cancel), asio::use_future);
  // The wait goes on past a few looks at the target, then the join is cancelled.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::timeout);
  ASSERT_TRUE(run(b.facade->cancel_join()));
  auto ended = waiting.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().key, "sync.no_enrollment");
  auto complete = run(b.facade->complete_enrollment(JoinChoice{}));
  ASSERT_FALSE(complete);
  EXPECT_EQ(complete.error().key, "sync.no_enrollment");
}

}  // namespace
}  // namespace korvane::core::sync
