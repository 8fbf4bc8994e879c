// Joining a vault from what another device published: by the recovery
// phrase and by QR code between vault folders in one data folder, the
// refusals before anything is written, and a join killed at its crash
// points and finished at the next start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sync/membership/access.h"
#include "sync/membership/enrollment.h"
#include "sync/membership/join.h"
#include "sync/membership/rotation.h"
#include "sync/tests/oracle.h"
#include "vault/doc/records_access.h"
#include "vault/doc/roots.h"
#include "vault/storage/tests/vault_fixture.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace ta = vault::test_access;
namespace fs = std::filesystem;

struct Join : ta::VaultFixture {
  RecordId own_id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
  fs::path data = tmp.path() / "j" / "vault";  // this device's data folder
  std::unique_ptr<Storage> joining;  // this device, with a vault of its own
  const std::int64_t t0 = 1700000005000;

  void SetUp() override {
    VaultFixture::SetUp();
    auto r = vault::storage::create(data / own_id.to_string(), own_id, ta::platform_cred(3), t0, {"", "linux"});
    ASSERT_TRUE(r) << r.error().display();
    joining = std::move(*r);
    ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value("h1", "web")));
  }
  std::string phrase() {
    std::string p;
    for (const auto& w : ta::recovery_words(*s)) p += (p.empty() ? "" : " ") + w;
    return p;
  }
  // What the joining run gathers from the target for a recovery join.
  JoinMaterial recovery_material() {
    JoinMaterial m;
    m.blobs.push_back(SecretBytes(s->vdoc().doc.export_snapshot()));
    m.access = *wrap_current_for_access(*s, 1, std::nullopt);
    m.vault_id = ta::kVaultId;
    m.joined_at = t0 + 10;
    auto key = vault::unlock::open_with_recovery(m.access, phrase());
    EXPECT_TRUE(key) << key.error().display();
    if (key) {
      m.material.generation = key->generation;
      m.material.vk = Key32(key->key_material.span().first(32));
      m.material.fk = Key32(key->key_material.span().subspan(32, 32));
    }
    m.method = JoinMethod::recovery;
    return m;
  }
  vault::unlock::UnlockCredential new_cred() { return ta::platform_cred(4); }
};

TEST_F(Join, ByTheRecoveryPhraseThenRetiringThePreviousVault) {
  auto joined = complete_join(*joining, new_cred(), recovery_material(), {"Laptop", "linux"});
  ASSERT_TRUE(joined) << joined.error().display();
  auto& j = **joined;
  EXPECT_EQ(j.keys().vault_id, ta::kVaultId);
  EXPECT_EQ(j.keys().device_id, joining->keys().device_id);
  EXPECT_TRUE(fs::exists(data / kJoinMarker));
  // This device's row, with a self signature over the joined vault.
  const auto rows = read_device_rows(j.vdoc());
  ASSERT_TRUE(rows.contains(j.keys().device_id));
  const auto& row = rows.at(j.keys().device_id);
  EXPECT_EQ(row.enrolled_via, "recovery");
  EXPECT_EQ(row.created_at, t0 + 10);
  auto id = build_identity(j);
  ASSERT_TRUE(id);
  ASSERT_TRUE(row.identity_sig);
  EXPECT_TRUE(std::equal(id->signature.begin(), id->signature.end(), row.identity_sig->begin()));
  // The records came along in the document, and objects the founder seals open here.
  EXPECT_TRUE(j.vdoc().doc.root("hosts").get_map("h1"));
  auto obj = seal_object_current(*s, ObjectKind::log, 1, {{}, as_bytes("x"), 0, 1});
  ASSERT_TRUE(obj);
  EXPECT_TRUE(open_object_current(j, {ObjectKind::log, s->device_keys().generation, s->keys().device_id, 1}, *obj));

  auto backup = retire_vault(std::move(joining));
  ASSERT_TRUE(backup) << backup.error().display();
  EXPECT_EQ(backup->filename().string(), own_id.to_string() + ".bak");
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
  EXPECT_FALSE(fs::exists(data / own_id.to_string()));
  // The new folder opens with the credential chosen for it.
  const fs::path dir_j = j.dir();
  joined->reset();
  auto reopened = vault::storage::open(dir_j, ta::kVaultId, new_cred());
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_EQ(read_device_rows((*reopened)->vdoc()).at((*reopened)->keys().device_id).enrolled_via, "recovery");
}

TEST_F(Join, RefusalsLeaveTheDiskAsItWas) {
  auto names_before = ta::names_in(data);
  // The vault that is open already.
  auto m = recovery_material();
  m.vault_id = own_id;
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(m), {}).error(), VaultError::invalid("vault"));
  // A signature that does not verify.
  m = recovery_material();
  m.access.signature[0] ^= 1;
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(m), {}).error().kind, K::authentication_failed);
  // Wraps of another generation than the key.
  m = recovery_material();
  m.material.generation += 1;
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(m), {}).error().kind, K::authentication_failed);
  // A document with changes missing in between.
  m = recovery_material();
  m.blobs.clear();
  auto later = s->vdoc().doc.version_vector();
  ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value("h2", "db")));
  m.blobs.push_back(SecretBytes(s->vdoc().doc.export_updates(later)));
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(m), {}).error().kind, K::document_invalid);
  EXPECT_EQ(ta::names_in(data), names_before);
  // A leftover folder of the joined vault's name: refused before anything is written.
  fs::create_directories(data / ta::kVaultId.to_string());
  EXPECT_EQ(complete_join(*joining, new_cred(), recovery_material(), {}).error(), VaultError::invalid("vault"));
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
}

TEST_F(Join, ASignerWhoseRowIsMarkedRemovedIsRefused) {
  // Another member removed the founder; its old meta record is still on the target.
  auto m = recovery_material();
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto row = vd.doc.root(vault::doc::roots::devices).child_map(s->keys().device_id.to_string());
    if (!row || !row->set("removed_by", test::id_from(7).to_string())) return verr(K::document_invalid);
    return {};
  }));
  m.blobs.clear();
  m.blobs.push_back(SecretBytes(s->vdoc().doc.export_snapshot()));
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(m), {}).error().kind, K::authentication_failed);
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
}

TEST_F(Join, ByQrCodeWithTheSponsorsWrap) {
  auto offer = start_enrollment(*joining, ta::kVaultId, {"Laptop", "linux"}, t0);
  ASSERT_TRUE(offer);
  const KeyMaterial km = current_material(*s);
  auto qr = wrap_for_offer(ta::kVaultId, km, {s->keys().device_id, s->device_keys().sign_private}, *offer);
  ASSERT_TRUE(qr);
  WrapFile f;
  f.vault_id = ta::kVaultId;
  f.device_id = offer->device_id;
  f.identity = {offer->self_sig, offer->sign_public_key, offer->kex_public_key, offer->created_at};
  f.wraps = {qr->entry};
  auto accepted = accept_qr_wrap(*joining, f, {ta::kVaultId, km.generation, key_id(km.vk)}, t0 + 5);
  ASSERT_TRUE(accepted);
  JoinMaterial m;
  m.blobs.push_back(SecretBytes(s->vdoc().doc.export_snapshot()));
  m.access = *wrap_current_for_access(*s, 1, std::nullopt);
  m.vault_id = ta::kVaultId;
  m.joined_at = t0 + 6;
  m.wrap = accepted->wrap;
  m.material = accepted->material;
  m.method = JoinMethod::qr;
  auto changed = m.wrap;
  // A wrap whose signature does not hold is refused.
  JoinMaterial bad{{}, m.access, m.vault_id, m.joined_at, changed, m.material, JoinMethod::qr};
  bad.blobs.push_back(SecretBytes(s->vdoc().doc.export_snapshot()));
  bad.wrap->sig[5] ^= 1;
  EXPECT_EQ(complete_join(*joining, new_cred(), std::move(bad), {}).error().kind, K::authentication_failed);
  auto joined = complete_join(*joining, new_cred(), std::move(m), {"Laptop", "linux"});
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(read_device_rows((*joined)->vdoc()).at(joining->keys().device_id).enrolled_via, "qr");
}

TEST_F(Join, BringingTheRecordsAlongResealsTheirSecrets) {
  const RecordId mine = test::id_from(20), deleted_there = test::id_from(21);
  // Hosts with a saved password, sealed for this device's present vault.
  for (const auto& id : {mine, deleted_there}) {
    auto sealed = vault::key_tree::seal_field(joining->field_key(), "hosts", id, "params.password", as_bytes("s3cret"));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(vault::storage::journal::commit(*joining, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
      auto host = vd.doc.root("hosts").child_map(id.to_string());
      if (!host || !host->set("name", "my host")) return verr(K::document_invalid);
      auto params = host->child_map("params");
      if (!params || !params->set_bytes("password", *sealed)) return verr(K::document_invalid);
      return {};
    }));
  }
  // The joined vault deleted a record of the same id.
  ASSERT_TRUE(vault::storage::journal::commit(*s, ta::put_value(deleted_there.to_string(), "theirs")));
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    return vault::doc::put_tombstone(vd, vault::doc::roots::hosts, "host", deleted_there, 1, s->keys().device_id);
  }));
  auto m = recovery_material();
  m.bring_along = true;
  auto joined = complete_join(*joining, new_cred(), std::move(m), {"Laptop", "linux"});
  ASSERT_TRUE(joined) << joined.error().display();
  auto& j = **joined;
  EXPECT_TRUE(j.vdoc().doc.root("hosts").get_map(mine.to_string()));
  EXPECT_FALSE(j.vdoc().doc.root("hosts").get_map(deleted_there.to_string()));
  auto stored = j.vdoc().doc.root("hosts").get_map(mine.to_string())->get_map("params")->get("password");
  const auto* sealed = stored.value.get_if<Bytes>();
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(vault::key_tree::open_field(joining->field_key(), "hosts", mine, "params.password", *sealed));
  auto pw = vault::key_tree::open_field(j.field_key(), "hosts", mine, "params.password", *sealed);
  ASSERT_TRUE(pw) << pw.error().display();
  EXPECT_EQ(std::string(pw->span().begin(), pw->span().end()), "s3cret");
  EXPECT_TRUE(j.vdoc().doc.root("hosts").get_map("h1"));  // and the joined vault's own
}

TEST_F(Join, BackupNamesCountUp) {
  const fs::path f = tmp.path() / "v";
  EXPECT_EQ(backup_path(f)->filename(), "v.bak");
  fs::create_directories(tmp.path() / "v.bak");
  fs::create_directories(tmp.path() / "v.bak-1");
  EXPECT_EQ(backup_path(f)->filename(), "v.bak-2");
  EXPECT_EQ(backup_path(tmp.path() / "v" / "").error().kind, K::storage_failed);
}

// Runs the join in a child that is killed at `point`.
void join_killed_at(Join& t, std::string_view point) {
  auto m = t.recovery_material();
  const pid_t pid = fork();
  if (pid == 0) {
    auto r = complete_join(*t.joining, t.new_cred(), std::move(m), {"Laptop", "linux"}, [&](std::string_view at) {
      if (at == point) ::kill(::getpid(), SIGKILL);
    });
    _exit(r ? 3 : 4);  // not reached when killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(Join, KilledAfterTheMarkerKeepsThePreviousVault) {
  join_killed_at(*this, "marker");
  EXPECT_TRUE(fs::exists(data / kJoinMarker));
  joining.reset();
  ASSERT_TRUE(finish_interrupted_join(data));
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
  EXPECT_TRUE(fs::exists(data / own_id.to_string()));
  auto previous = vault::storage::open(data / own_id.to_string(), own_id, ta::platform_cred(3));
  EXPECT_TRUE(previous) << previous.error().display();
}

TEST_F(Join, KilledAfterTheNewFolderRetiresThePreviousOne) {
  join_killed_at(*this, "created");
  ASSERT_TRUE(fs::exists(data / ta::kVaultId.to_string()));
  joining.reset();
  ASSERT_TRUE(finish_interrupted_join(data));
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
  EXPECT_FALSE(fs::exists(data / own_id.to_string()));
  EXPECT_TRUE(fs::exists(data / (own_id.to_string() + ".bak")));
}

// Killed while the marker was written, before it was put in place: the
// leftover goes at the next start, so the join can be made again.
TEST_F(Join, AMarkerCutBeforeItWasInPlaceIsClearedAndTheJoinGoesThroughAgain) {
  ta::write_bytes(data / (std::string(kJoinMarker) + ".tmp"), "{\"old\":");
  ASSERT_TRUE(finish_interrupted_join(data));
  EXPECT_FALSE(fs::exists(data / (std::string(kJoinMarker) + ".tmp")));
  EXPECT_TRUE(fs::exists(data / own_id.to_string()));
  auto m = recovery_material();
  // The copy is made with the sync record it is given, besides the access versions.
  m.sync_state = R"({"initialized":false,"cache":{"log/x":1}})";
  auto joined = complete_join(*joining, new_cred(), std::move(m), {"Laptop", "linux"});
  ASSERT_TRUE(joined) << joined.error().display();
  auto sync = get_sync_entry(**joined);
  ASSERT_TRUE(sync && *sync);
  EXPECT_EQ((**sync)["cache"]["log/x"], 1);
  auto version = get_local_value(**joined, "recovery_key_version");
  ASSERT_TRUE(version && *version);
}

TEST_F(Join, AMarkerNamingOneVaultTwiceMovesNothing) {
  const std::string id = own_id.to_string();
  ta::write_bytes(data / kJoinMarker, "{\"old\":\"" + id + "\",\"new\":\"" + id + "\"}");
  ASSERT_TRUE(finish_interrupted_join(data));
  EXPECT_FALSE(fs::exists(data / kJoinMarker));
  EXPECT_TRUE(fs::exists(data / id)) << "the vault in use stays where it is";
}

TEST_F(Join, ADamagedMarkerIsRemovedAndNothingMoves) {
  ta::write_bytes(data / kJoinMarker, "{not json");
  const auto before = ta::names_in(data);
  ASSERT_TRUE(finish_interrupted_join(data));
  auto after = ta::names_in(data);
  EXPECT_EQ(after.size() + 1, before.size());
  EXPECT_TRUE(fs::exists(data / own_id.to_string()));
  EXPECT_TRUE(finish_interrupted_join(data));  // nothing to do
}

}  // namespace
}  // namespace korvane::sync::membership
