// The back-end factory: where the WebDAV password is kept, and the target
// records as the sync state stores them.
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/async/runtime.h"
#include "sync/storage/factory.h"
#include "sync/storage/folder.h"
#include "testsupport/testsupport.h"
#include "testsupport/webdav_server.h"

namespace korvane::sync::storage {
namespace {

using K = StorageError::Kind;

// Keeps secrets in a public map, so a test can check which key holds what after a factory call.
// There is no lock: run() blocks until the coroutine is done, and the test looks at the map after
// that.
class MemoryStore final : public SecretStore {
public:
  std::map<std::string, std::string> items;
  // The key is taken by value because a coroutine may outlive its caller's arguments. Storing
  // under an existing key replaces the secret.
  asio::awaitable<SyncResult<void>> store(std::string key, SecretBytes secret) override {
    items[key] = std::string(secret.data(), secret.data() + secret.size());
    co_return SyncResult<void>{};
  }
  // An absent key is a success holding nullopt, which keeps "no password stored" apart from a
  // store that failed.
  asio::awaitable<SyncResult<std::optional<SecretBytes>>> get(std::string key) override {
    auto it = items.find(key);
    if (it == items.end()) co_return std::optional<SecretBytes>{};
    co_return std::optional<SecretBytes>(SecretBytes(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
  }
  // Removing an absent key succeeds as well, since erase just finds nothing.
  asio::awaitable<SyncResult<void>> remove(std::string key) override {
    items.erase(key);
    co_return SyncResult<void>{};
  }
};

// Runs a coroutine to its end on a core runtime and hands back its result; an exception thrown
// inside comes out of get(). The runtime handle is held in a local, so it outlasts the wait. The
// awaitable has to be moved, as it cannot be copied.
template <class A>
auto run(A a) {
  auto rt = async::core_runtime();
  return asio::co_spawn((*rt)->executor(), std::move(a), asio::use_future).get();
}

RecordId vault_id(std::uint8_t fill) {
  RecordId::Bytes v{};
  v.fill(fill);
  return RecordId::from_bytes(v);
}

TEST(TargetConfig, RecordsRoundTrip) {
  // The fields are URL, user, allow_http, poll seconds and pinned certificate; the stored record
  // writes the certificate before the poll seconds.
  WebDavTarget w{"https://h/dav", "u", false, 120, "ab12"};
  const TargetConfig cases[] = {FolderTarget{"/srv/share"}, w, WebDavTarget{"http://h/", "u", true, {}, {}},
                                ICloudTarget{}};
  for (const auto& t : cases) {
    // Going through text, not just the JSON object, also covers what dump and parse do to the
    // values.
    auto j = target_to_json(t);
    auto back = target_from_json(nlohmann::ordered_json::parse(j.dump()));
    ASSERT_TRUE(back) << j.dump();
    EXPECT_EQ(*back, t) << j.dump();
  }
  // Comparing the exact text pins key names and key order, so a change to either shows up here.
  EXPECT_EQ(target_to_json(w).dump(),
            R"({"type":"web_dav","url":"https://h/dav","user":"u","allow_http":false,"pinned_certificate":"ab12","poll_seconds":120})");
  EXPECT_EQ(target_to_json(ICloudTarget{}).dump(), R"({"type":"i_cloud"})");
  // Keys may come in another order, null reads like an absent optional field, and a missing
  // allow_http means false.
  auto nulls = target_from_json(nlohmann::ordered_json::parse(
      R"({"url":"x","user":"u","poll_seconds":null,"type":"web_dav","pinned_certificate":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(std::get<WebDavTarget>(*nulls), (WebDavTarget{"x", "u", false, {}, {}}));
  // Type names are case-sensitive, 1 does not pass for a boolean, and poll_seconds must fit an
  // unsigned 32-bit number: 4294967296 is one past the largest.
  for (const char* bad : {R"({"type":"Dropbox"})", R"({"type":"folder"})", R"({"type":"Folder","path":"/p"})", R"([])",
                          R"({"type":"web_dav","url":"x","user":"u","allow_http":1})",
                          R"({"type":"web_dav","url":"x","user":"u","allow_http":true,"poll_seconds":-1})",
                          R"({"type":"web_dav","url":"x","user":"u","allow_http":true,"poll_seconds":4294967296})"})
    EXPECT_FALSE(target_from_json(nlohmann::ordered_json::parse(bad))) << bad;
}

TEST(BackendFactory, FolderAndCloudDriveTargets) {
  testsupport::TempDir d("korvane-factory");
  BackendFactory factory(std::make_shared<MemoryStore>(), nullptr);
  auto folder = run(factory.open(vault_id(1), FolderTarget{d.path().string()}));
  ASSERT_TRUE(folder);
  EXPECT_TRUE((*folder)->capabilities().local_store);
  // A folder target has no password to delete, and forgetting it still succeeds.
  EXPECT_TRUE(run(factory.forget(vault_id(1), FolderTarget{d.path().string()})));
  auto missing = run(factory.open(vault_id(1), FolderTarget{(d.path() / "none").string()}));
  ASSERT_FALSE(missing);
  // The back end's own error travels inside a SyncError of kind storage, so the cause has to be
  // read from storage_error.
  EXPECT_EQ(missing.error().kind, SyncError::Kind::storage);
  EXPECT_EQ(missing.error().storage_error.kind, K::not_found);
  auto cloud = run(factory.open(vault_id(1), ICloudTarget{}));
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().kind, SyncError::Kind::not_configured);
}

TEST(BackendFactory, WebDavPasswordIsKeptOnlyAfterASuccessfulConnect) {
  if (!testsupport::WebDavServer::available()) GTEST_SKIP() << "Apache with mod_dav is not installed (or not root)";
  testsupport::WebDavServer server;
  const TargetConfig target = WebDavTarget{server.url(), server.user(), true, {}, {}};
  auto keyring = std::make_shared<MemoryStore>();
  BackendFactory factory(keyring, nullptr);
  const RecordId vault = vault_id(2);

  // With no password stored, open reports the same kind as a wrong password does below.
  auto nothing = run(factory.open(vault, target));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().storage_error.kind, K::unauthorized);
  auto wrong = run(factory.connect(vault, target, SecretString("wrong")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().storage_error.kind, K::unauthorized);
  // The refused password must leave no entry behind, or a later open would pick it up.
  EXPECT_TRUE(keyring->items.empty());

  auto right = run(factory.connect(vault, target, SecretString(server.password())));
  ASSERT_TRUE(right) << right.error().display();
  // The target names no poll_seconds, so the interval is 60 seconds.
  EXPECT_EQ((*right)->poll_interval(), std::chrono::seconds(60));
  EXPECT_EQ(keyring->items.at(webdav_secret_key(vault)), server.password());
  EXPECT_TRUE(run(factory.open(vault, target)));

  // A join: the password read before the vault is replaced goes to the joined vault's name.
  const RecordId joined = vault_id(3);
  auto held = run(factory.held_credentials(vault, target));
  // Two checks in one: the lookup succeeded, and it found a password.
  ASSERT_TRUE(held && *held);
  ASSERT_TRUE(run(factory.carry_credentials(vault, joined, target, std::move(*held))));
  // Carrying moves the secret: the old vault's entry is gone and the joined vault opens without a
  // new connect.
  EXPECT_FALSE(keyring->items.contains(webdav_secret_key(vault)));
  EXPECT_TRUE(run(factory.open(joined, target)));
  ASSERT_TRUE(run(factory.forget(joined, target)));
  EXPECT_TRUE(keyring->items.empty());

  // Without a keyring the vault's device-local entry holds it.
  auto local = std::make_shared<MemoryStore>();
  BackendFactory fallback(nullptr, local);
  ASSERT_TRUE(run(fallback.connect(vault, target, SecretString(server.password()))));
  // The local key is fixed and holds no vault id, unlike the keyring key, which is made from the
  // vault.
  EXPECT_EQ(local->items.at("sync/webdav"), server.password());
  EXPECT_TRUE(run(fallback.open(vault, target)));
  BackendFactory neither(nullptr, nullptr);
  // With nowhere to keep the password, even the right one ends as unauthorized.
  auto none = run(neither.connect(vault, target, SecretString(server.password())));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().storage_error.kind, K::unauthorized);
}

}  // namespace
}  // namespace korvane::sync::storage
