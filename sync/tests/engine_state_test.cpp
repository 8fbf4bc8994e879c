// The device-local sync record: its stored form, the reading rules, and the
// store on a real vault that writes nothing when nothing changed.
#include <gtest/gtest.h>

#include "sync/engine/state.h"
#include "sync/membership/rotation.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::sync::engine {
namespace {

using Json = nlohmann::ordered_json;
namespace ta = vault::test_access;

// Must be a valid id, as the tests dereference the parse result unchecked. The reading rules below
// refuse the same id in capitals, and with the version digit 7 turned into 4.
const char* kId = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b";

// Comparing the dumped text instead of parsed values pins the key order too, and that an unset
// optional is written as null, not left out.
TEST(PersistedState, DefaultsWriteAllKeysInOrderWithNulls) {
  auto j = state_to_json(PersistedState{});
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(),
            R"({"target":null,"initialized":false,"generation":0,"meta_revision":0,"last_meta":null,)"
            R"("last_remote_vv":{},"cache":{},"failures":{},"corrupt":{},"last_seq":0,"last_snapshot_time":0,)"
            R"("device_seen":{},"unknown_files":{},"last_success_at":null,"removed":false,"meta_failures":null,)"
            R"("joining":null})");
}

TEST(PersistedState, FullRecordRoundTripsAndPeersGoInNumericOrder) {
  PersistedState s;
  s.target = storage::WebDavTarget{"https://h/dav/", "u", false, 120, "ab"};
  s.joining = storage::FolderTarget{"/srv/share"};
  s.initialized = true;
  // The largest 32-bit value, then the largest 64-bit one, which would not survive a detour
  // through a double or a signed type.
  s.generation = 4294967295u;
  s.meta_revision = 18446744073709551615ull;
  s.last_meta = "m";
  // JSON keys are strings, and sorted as text "10" would come before "9"; the record has them by
  // number.
  s.last_remote_vv = {{10, 3}, {9, 7}};
  s.cache["log/a.bin"] = CacheEntry{{5, "v1"}, CacheKind::snapshot, {{1, 0, 4}, {2, 3, 9}}, -5};
  s.failures["log/b.bin"] = Failure{{7, std::nullopt}, 2};
  s.corrupt["log/c.bin"] = Stamp{9, "x"};
  s.last_seq = 12;
  s.last_snapshot_time = 1700000000000;
  // The smallest 64-bit value, spelled as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit type before the minus is applied.
  s.device_seen[*RecordId::parse(kId)] = -9223372036854775807ll - 1;
  s.unknown_files[*RecordId::parse(kId)] = 3;
  s.last_success_at = 99;
  s.removed = true;
  s.meta_failures = Failure{{1, "e"}, 1};
  auto j = state_to_json(s);
  ASSERT_TRUE(j);
  EXPECT_NE(j->dump().find(R"("last_remote_vv":{"9":7,"10":3})"), std::string::npos) << j->dump();
  EXPECT_NE(j->dump().find(R"({"type":"folder","path":"/srv/share"})"), std::string::npos);
  auto back = state_from_json(Json::parse(j->dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(PersistedState, ReadingRules) {
  // What loads, and what it loads as.
  PersistedState only_target;
  only_target.target = storage::FolderTarget{"/p"};
  PersistedState dav;
  dav.target = storage::WebDavTarget{"https://h/", "u", false, {}, {}};
  // A want of nullopt is a refused record. Several numbers lie just past their type: 4294967296 is
  // 2^32, 9223372036854775808 is 2^63 and 18446744073709551616 is 2^64, each one above the largest
  // value allowed, so they must be refused and not cut down to 0 or a negative number.
  struct Case {
    const char* json;
    std::optional<PersistedState> want;
  } cases[] = {
      {R"({"target":{"path":"/p","type":"folder"}})", only_target},
      {R"({"target":{"type":"folder","path":"/p"},"from_a_newer_app":[1,2]})", only_target},
      {R"({"target":{"type":"web_dav","url":"https://h/","user":"u","pinned_certificate":null}})", dav},
      {R"({})", PersistedState{}},
      {R"({"target":null,"last_meta":null})", PersistedState{}},
      // Any broken rule: the whole record is unreadable.
      {R"({"target":{"type":"web_dav","url":"https://h/","user":"u","poll_seconds":4294967296}})", std::nullopt},
      {R"({"device_seen":{"not-an-id":1}})", std::nullopt},
      {R"({"device_seen":{"01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A5B":1}})", std::nullopt},
      {R"({"device_seen":{"01890a5d-ac96-4a3c-8b2e-0c1d2e3f4a5b":1}})", std::nullopt},
      {R"({"generation":1.5})", std::nullopt},
      {R"({"last_seq":-1})", std::nullopt},
      {R"({"generation":4294967296})", std::nullopt},
      {R"({"last_success_at":9223372036854775808})", std::nullopt},
      {R"({"last_remote_vv":{"x":1}})", std::nullopt},
      {R"({"last_remote_vv":{"18446744073709551616":1}})", std::nullopt},
      {R"({"cache":{"k":{"stamp":{"size":1},"kind":"log","spans":[]}}})", std::nullopt},
      {R"({"cache":{"k":{"stamp":{"size":1},"kind":"blob","spans":[],"created_at":0}}})", std::nullopt},
      {R"({"failures":{"k":{"stamp":{"version":"v"},"runs":1}}})", std::nullopt},
      {R"({"removed":1})", std::nullopt},
      {R"({"target":{"type":"icloud"}})", std::nullopt},
      {R"("sync")", std::nullopt},
      {R"(7)", std::nullopt},
      {R"(true)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = state_from_json(Json::parse(c.json));
    EXPECT_EQ(got, c.want) << c.json;
  }
  auto cached = state_from_json(Json::parse(
      R"({"cache":{"k":{"created_at":1,"spans":[{"peer":1,"start":0,"end":2}],"kind":"log","stamp":{"size":3,"version":null}}}})"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->cache.at("k"), (CacheEntry{{3, std::nullopt}, CacheKind::log, {{1, 0, 2}}, 1}));
}

struct StoredState : ta::VaultFixture {
  std::shared_ptr<OwnedVault> vault;
  // The fixture's storage moves into the vault, so tests reach it through `vault` and no longer
  // through `s`.
  void SetUp() override {
    ta::VaultFixture::SetUp();
    vault = std::make_shared<OwnedVault>(std::move(s));
  }
  // Maps each path to its bytes, so comparing two results shows a file that was changed, added or
  // removed. LOCK takes no part in the comparison.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename() != "LOCK") out[e.path().string()] = ta::read_bytes(e.path());
    return out;
  }
};

TEST_F(StoredState, UnreadableEntriesLoadAsDefaultAndAnUnchangedStoreWritesNothing) {
  auto loaded = load_persisted_state(*vault);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, PersistedState{});
  // Each text is valid JSON but no valid record, and is put in without state_to_json. Loading must
  // give the default state and not an error, so a damaged entry reads like one that was never
  // written.
  for (const char* raw : {R"("text")", "12", "false", R"({"generation":-3})"}) {
    ASSERT_TRUE(vault->with_vault([&](vault::storage::Storage& st) {
      return membership::put_sync_entry(st, Json::parse(raw));
    }));
    auto l = load_persisted_state(*vault);
    ASSERT_TRUE(l) << raw;
    EXPECT_EQ(*l, PersistedState{}) << raw;
  }
  auto st = PersistedState::for_target(storage::FolderTarget{"/srv/share"});
  st.last_seq = 3;
  ASSERT_TRUE(save_persisted_state(*vault, st));
  // Taken after the first save, so only the second one, with the same state, can make a
  // difference.
  const auto before = files();
  ASSERT_TRUE(save_persisted_state(*vault, st));
  EXPECT_EQ(files(), before) << "an unchanged state is written again";
  auto back = load_persisted_state(*vault);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st);
  // Kept across a restart of the vault.
  vault.reset();
  // The vault was dropped first, so the directory is opened anew and what is read can come only
  // from disk.
  auto reopened = reopen();
  ASSERT_TRUE(reopened);
  OwnedVault again(std::move(*reopened));
  EXPECT_EQ(*load_persisted_state(again), st);
}

TEST_F(StoredState, AFolderPathThatIsNotUtf8IsRefusedAndThePreviousRecordStays) {
  auto good = PersistedState::for_target(storage::FolderTarget{"/srv/share"});
  ASSERT_TRUE(save_persisted_state(*vault, good));
  auto bad = good;
  // The byte 0xff occurs in no UTF-8 text, and JSON strings must be UTF-8. The target beside it is
  // valid, yet the whole save is refused, so no half-updated record is written.
  bad.joining = storage::FolderTarget{"/srv/\xff"};
  auto r = save_persisted_state(*vault, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::vault);
  EXPECT_EQ(r.error().display(), "the stored vault document is invalid");
  EXPECT_EQ(*load_persisted_state(*vault), good);
}

TEST_F(StoredState, AClosedVaultFailsToLoad) {
  // The object lives on but its storage is closed. Loading must fail here: answering with the
  // default state would make a closed vault look like a device that was never configured.
  vault->release();
  auto r = load_persisted_state(*vault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::vault);
}

}  // namespace
}  // namespace korvane::sync::engine
