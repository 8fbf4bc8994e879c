// Hardware and security keys carried by a vault's JSON export into another
// vault: which id each takes here, what a second import offers, the entry
// checks, and a preview that went stale. The files come from the vault's own
// writer; the keys' public parts from ssh-keygen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/crypto/base64.h"
#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/inventory/key_changes.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/security_keys/security_keys.h"
#include "vault/storage/local_store_object.h"
#include "vault/storage/tests/vault_fixture.h"
#include "testsupport/memory_scan.h"

namespace korvane::core::hostbook::json_import {
namespace {

using vault::VaultError;
using vault::doc::Json;
using vault::records::FidoRecord;
using vault::records::HardwareKey;
using K = VaultError::Kind;
namespace storage = vault::storage;
namespace vt = vault::test_access;
namespace kl = ::korvane::keys;

// The result is dereferenced without a check, so the text must stay a well-formed id. The same
// holds for the fixed host and group ids further down.
const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a77");

// Two vaults side by side: src is where the export is written, and s, from the base fixture, is
// where it is imported. The key files live in keydir. The record hw is only prepared here; a test
// that wants it in a vault puts it there itself, and may change it first.
struct DeviceKeyImport : vt::VaultFixture {
  testsupport::TempDir src_dir, keydir;
  std::unique_ptr<storage::Storage> src;
  vault::Bytes hw_blob, sk_blob;
  HardwareKey hw;

  void SetUp() override {
    VaultFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the lines below would go on with a vault that may not be there.
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(vt::keygen().has_value(), "ssh-keygen");
    src = testing::source_vault(src_dir, kSourceId);
    ASSERT_TRUE(src);
    // Secrets come and go only once the recovery words are confirmed.
    ASSERT_TRUE(vt::confirm_recovery(*src));
    ASSERT_TRUE(vt::confirm_recovery(*s));
    // An ordinary ECDSA key made in files lends its public blob to the hardware record, so no
    // hardware is needed. The files stay in keydir as "hw", where the certificate test picks them
    // up.
    hw_blob = vt::make_key(keydir, "hw", "ecdsa").blob;
    sk_blob = testing::security_key_blob(keydir);
    ASSERT_FALSE(sk_blob.empty());
    // The record names the source vault's device as the holder of the private part. The import
    // must keep that device id and not put its own there.
    hw = vt::hardware_record(hw_blob, "tpm key", src->header().device_id);
    hw.comment = "laptop";
  }

  // Secrets are left out unless asked for. A failed write fails the test and gives an empty
  // string, so the caller goes on without reading a missing result.
  std::string export_of(const storage::Storage& from, bool secrets = false) {
    auto out = vault::exchange::write(from, 1700000000500,
                                      secrets ? vault::exchange::Secrets::included : vault::exchange::Secrets::omitted);
    EXPECT_TRUE(out) << out.error().display();
    return out ? std::string(out->view()) : std::string();
  }
  // These two work on the destination vault s. The analysis comes back as a plain value with no
  // place for an error, so tests that expect a refusal call analyse directly.
  Analysis analysed(const std::string& text) { return testing::analysed_by(*s, text); }
  std::size_t committed(const Analysis& a) { return testing::committed_to(*s, a); }
  // No record and a failed read both come back as nullopt, but the failed read also marks the test
  // as failed, so the two are not confused.
  std::optional<HardwareKey> stored_hw(const RecordId& id) {
    auto r = vault::doc::get<HardwareKey>(s->vdoc(), id);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
  }
  // The handle is 48 bytes of the same fill value, so a test can tell whose handle arrived from
  // its first byte. The public key is sk_blob for every call, which means that keys added to
  // different vaults are the same key under different ids.
  RecordId add_security_key(storage::Storage& to, std::string name, std::uint8_t fill) {
    vault::security_keys::SecurityKeyInput in;
    in.name = std::move(name);
    in.public_key = sk_blob;
    in.key_handle = SecretBytes(std::vector<std::uint8_t>(48, fill));
    in.authenticator_label = "YubiKey 5";
    in.flags = 0x01;
    auto added = vault::security_keys::add_security_key(to, in, 1700000000100);
    EXPECT_TRUE(added) << added.error().display();
    return added ? added->id : RecordId{};
  }
  // A host that offers exactly these keys.
  static void put_host(storage::Storage& to, const RecordId& id, std::string name, std::vector<RecordId> keys,
                       std::string address) {
    // A fatal assertion needs a function that returns nothing, which is why this helper is void
    // and hands back no result.
    ASSERT_TRUE(storage::journal::commit(to, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      vault::records::Host h;
      h.id = id;
      h.name = std::move(name);
      h.address = std::move(address);
      h.params.key_ids = vault::records::KeySelection(std::move(keys));
      return vault::doc::put(vd, id, h);
    }));
  }
  // The file's first key entry of a kind, changed by `edit`.
  static std::string edited(const std::string& text, const std::string& kind, const std::function<void(Json&)>& edit) {
    // The change is made on the parsed JSON and written out again, so the result stays well-formed
    // and a refusal comes from the entry's content. If no entry has the kind, the file's meaning
    // is unchanged.
    auto j = Json::parse(text);
    for (auto& k : j["keys"])
      if (k["kind"] == kind) {
        edit(k);
        break;
      }
    return j.dump(2);
  }
};

// Keeps the order of the changes, so the comparisons check the order too. Tests rely on that when
// they accept a change by its index.
std::vector<std::string> paths(const std::vector<vault::doc::FieldChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.path);
  return out;
}

TEST_F(DeviceKeyImport, AHardwareKeyKeepsItsIdAndAgainOffersOnlyNameAndComment) {
  vt::put_record(*src, hw);
  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.hardware_keys.size(), 1u);
  EXPECT_TRUE(a.hardware_keys[0].entry.is_new);
  EXPECT_EQ(a.hardware_keys[0].entry.record.id, hw.id);
  EXPECT_EQ(a.hardware_keys[0].fingerprint, kl::fingerprint(hw_blob));
  EXPECT_TRUE(a.hardware_changes.empty());
  for (const auto& [kind, n] : a.left_out) EXPECT_NE(kind, "keys");
  EXPECT_FALSE(stored_hw(hw.id)) << "the analysis writes nothing";
  // One change is counted for the one new key. The analysis before it stored nothing, so the
  // record read next can only come from this commit.
  EXPECT_EQ(committed(a), 1u);
  auto got = stored_hw(hw.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->public_key, hw_blob);
  EXPECT_EQ(got->device_id, src->header().device_id) << "its private part stays on the source device";
  EXPECT_EQ(got->comment, "laptop");

  // Renamed and its comment dropped there: two choices here; only the name taken.
  hw.name = "tpm key 2";
  // A comment missing from the file is itself a difference: it is offered as a choice to drop the
  // one here, not passed over.
  hw.comment.reset();
  vt::put_record(*src, hw);
  auto again = analysed(export_of(*src));
  ASSERT_EQ(again.hardware_keys.size(), 1u);
  EXPECT_FALSE(again.hardware_keys[0].entry.is_new);
  EXPECT_EQ(paths(again.hardware_changes), (std::vector<std::string>{"name", "comment"}));
  // Offered is not accepted. With two open choices and none taken there is still nothing to
  // commit.
  EXPECT_FALSE(has_changes(again));
  // Index 0 is the name, as the list of paths has just shown. The comment is left unaccepted, so
  // "laptop" must survive the commit.
  again.hardware_changes[0].accepted = true;
  EXPECT_EQ(committed(again), 1u);
  got = stored_hw(hw.id);
  EXPECT_EQ(got->name, "tpm key 2");
  EXPECT_EQ(got->comment, "laptop");

  // Invalidated here: the file's "active" never makes it usable again.
  got->state = vault::records::KeyState::invalidated;
  vt::put_record(*s, *got);
  auto third = analysed(export_of(*src));
  ASSERT_EQ(third.hardware_keys.size(), 1u);
  EXPECT_EQ(third.hardware_keys[0].entry.record.id, hw.id);
  EXPECT_EQ(third.hardware_keys[0].entry.record.state, vault::records::KeyState::invalidated);
  // The name was taken in the second round and now agrees, so the comment is the one difference
  // left. The state differs as well, active there and invalidated here, but it must not be
  // offered.
  EXPECT_EQ(paths(third.hardware_changes), std::vector<std::string>{"comment"});
  EXPECT_EQ(committed(third), 0u);
  EXPECT_EQ(stored_hw(hw.id)->state, vault::records::KeyState::invalidated);
}

TEST_F(DeviceKeyImport, ADeletedHardwareKeyIsNeverBroughtBackAndItsCertificateFollowsTheKey) {
  vt::put_record(*src, hw);
  auto ca = vt::make_key(keydir, "ca");
  // Puts the files made in SetUp together by hand, so that the certificate authority can sign the
  // very public key that the hardware record carries.
  vt::KeyFiles hw_files{keydir / "hw", keydir / "hw.pub", "ecdsa-sha2-nistp256", hw_blob};
  const auto cert = vt::cert_record(hw.id, "hw-cert", vt::sign_cert(ca, hw_files, "always:forever"));
  vt::put_record(*src, cert);
  const auto text = export_of(*src);
  // The count is 1 for the key alone. The certificate was found too but its take flag is off, so
  // it is not written.
  EXPECT_EQ(committed(analysed(text)), 1u) << "the certificate is taken only when chosen";
  // The removal has to be remembered by the vault: the next analysis must tell an id deleted here
  // from one never seen, and give the key another id.
  ASSERT_TRUE(vault::inventory::remove_key(*s, hw.id, 1700000001000));

  // Deleted here: a fresh id, and the certificate goes with it.
  auto a = analysed(text);
  ASSERT_EQ(a.hardware_keys.size(), 1u);
  const auto moved = a.hardware_keys[0].entry.record.id;
  EXPECT_NE(moved, hw.id);
  EXPECT_TRUE(a.hardware_keys[0].entry.is_new);
  // key_ids leads from an id in the file to the id used here. The certificate's key_id below must
  // follow the same step, or it would point at the deleted key.
  EXPECT_EQ(a.key_ids.at(hw.id), moved);
  ASSERT_EQ(a.certificates.size(), 1u);
  EXPECT_EQ(a.certificates[0].record.key_id, moved);
  a.certificates[0].take = true;
  // Two this time: the key under its fresh id and the chosen certificate.
  EXPECT_EQ(committed(a), 2u);
  EXPECT_FALSE(stored_hw(hw.id));
  EXPECT_EQ(stored_hw(moved)->public_key, hw_blob);
  // The certificate is looked up by the id it has in the file. Only its reference to the key is
  // rewritten, not its own id.
  auto c = vault::doc::get<vault::records::Certificate>(s->vdoc(), cert.id);
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->key_id, moved);

  // With that copy here the same file meets it instead of adding another.
  auto once_more = analysed(text);
  ASSERT_EQ(once_more.hardware_keys.size(), 1u);
  // The file still holds the old id and knows nothing of the fresh one, so the key has to be found
  // by something other than its id. Without that, each import of the same file would add one more
  // copy.
  EXPECT_EQ(once_more.hardware_keys[0].entry.record.id, moved);
  EXPECT_FALSE(once_more.hardware_keys[0].entry.is_new);
  EXPECT_EQ(committed(once_more), 0u);
}

TEST_F(DeviceKeyImport, AnIdThisDeviceHoldsAKeyForIsNotTaken) {
  vt::put_record(*src, hw);
  // The references are kept in this device's local store and not in the vault document. No key
  // record has the id here, and still it must count as taken.
  auto local = storage::local_store::load(*s);
  ASSERT_TRUE(local);
  (*local)["hardware_key_refs"] = Json{{hw.id.to_string(), Json::array({"tpm2:handle-9"})}};
  ASSERT_TRUE(storage::local_store::save(*s, *local));
  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.hardware_keys.size(), 1u);
  EXPECT_NE(a.hardware_keys[0].entry.record.id, hw.id);
  EXPECT_TRUE(a.hardware_keys[0].entry.is_new);

  // A reference list that is not this program's refuses the import.
  (*local)["hardware_key_refs"] = Json{{"not-an-id", Json::array()}};
  ASSERT_TRUE(storage::local_store::save(*s, *local));
  auto refused = analyse(*s, export_of(*src));
  // An entry whose name is no record id must stop the import with an error. Passing over it could
  // hand out an id that is in use on this device.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::document_invalid);
}

TEST_F(DeviceKeyImport, HardwareEntriesTheImportRefuses) {
  vt::put_record(*src, hw);
  const auto text = export_of(*src);
  const auto b64 = crypto::base64_encode(hw_blob);
  // The same point under another curve name: a valid point, not the canonical blob.
  auto odd = hw_blob;
  // The blob starts with a 4-byte length and the 19 characters of "ecdsa-sha2-nistp256", then a
  // 4-byte length and the curve name. So the name fills bytes 27 to 34, and changing byte 34 turns
  // "nistp256" into "nistp257". No length moves, and the point behind it stays as it was.
  odd[34] = '7';
  // Limits are tried on both sides: a comment of 256 passes and one of 257 does not, and a timed
  // policy passes from 30 to 3600 seconds. The key blob has 4+19+4+8+4+65 = 104 bytes, which is
  // 140 characters of Base64, so the 139 and 141 cases are one off either way.
  struct Case {
    std::string what;
    std::function<void(Json&)> edit;
    std::string refused;  // empty: taken
  } cases[] = {
      {"no comment", [](Json& k) { k.erase("comment"); }, ""},
      {"a comment of 256", [](Json& k) { k["comment"] = std::string(256, 'c'); }, ""},
      {"a comment of 257", [](Json& k) { k["comment"] = std::string(257, 'c'); }, "hardware_key"},
      {"an empty name", [](Json& k) { k["name"] = ""; }, "hardware_key"},
      {"nistp384", [](Json& k) { k["algorithm"] = "ecdsa-sha2-nistp384"; }, "hardware_key"},
      {"139 characters", [&](Json& k) { k["public_key"] = b64.substr(1); }, "hardware_key"},
      {"141 characters", [&](Json& k) { k["public_key"] = b64 + "A"; }, "hardware_key"},
      {"not Base64", [&](Json& k) { k["public_key"] = "*" + b64.substr(1); }, "hardware_key"},
      {"a point off the curve",
       [&](Json& k) {
         // Works on a copy, as the lambda holds the fixture's blob by reference. The last byte
         // belongs to the point's y coordinate, so flipping one bit of it moves the point off the
         // curve while the length stays right.
         auto b = hw_blob;
         b.back() ^= 0x01;
         k["public_key"] = crypto::base64_encode(b);
       },
       "hardware_key"},
      {"another curve name before the point", [&](Json& k) { k["public_key"] = crypto::base64_encode(odd); }, "public_key"},
      {"timed 29 s", [](Json& k) { k["confirm_policy"] = Json{{"type", "timed"}, {"seconds", 29}}; }, "json_import"},
      {"timed 30 s", [](Json& k) { k["confirm_policy"] = Json{{"type", "timed"}, {"seconds", 30}}; }, ""},
      {"timed 3600 s", [](Json& k) { k["confirm_policy"] = Json{{"type", "timed"}, {"seconds", 3600}}; }, ""},
      {"timed 3601 s", [](Json& k) { k["confirm_policy"] = Json{{"type", "timed"}, {"seconds", 3601}}; }, "json_import"},
      {"a policy of another word", [](Json& k) { k["confirm_policy"] = "always"; }, "json_import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are analysed and not committed, so they can share one vault without one case
    // changing the outcome of the next.
    auto r = analyse(*s, edited(text, "hardware", c.edit));
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    // Compares the whole error, name included, to show which check refused. A bad point ends as
    // "hardware_key", a changed curve name as "public_key" and a bad policy as "json_import", so a
    // case stopped by the wrong check still fails here.
    EXPECT_EQ(r.error(), VaultError::invalid(c.refused)) << r.error().display();
  }
}

// The list forms of a hardware key (twelve values) and a security key
// (thirteen, the handle last) read as their objects do; another length is refused.
TEST_F(DeviceKeyImport, KeysWrittenAsListsOfTheirValuesReadAsTheirObjects) {
  vt::put_record(*src, hw);
  const auto id = add_security_key(*src, "yubikey", 0x5a);
  const auto text = export_of(*src, true);
  // Rewrites the key entries as lists. drop cuts values from the end of the hardware list alone:
  // with 1, the index runs while i + 1 < 12, which leaves eleven values. The security key keeps
  // its thirteen.
  auto listed = [&](std::size_t drop) {
    auto j = Json::parse(text);
    for (auto& k : j["keys"]) {
      const bool hardware = k["kind"] == "hardware";
      // In a list the position is the only thing that says what a value is, so the order of these
      // names is the format itself. The two kinds differ early on: hardware has the name before
      // the kind, a security key the kind before the name.
      const std::vector<std::string> names =
          hardware ? std::vector<std::string>{"id", "created_at", "updated_at", "name", "kind", "algorithm", "public_key",
                                              "comment", "device_id", "platform", "confirm_policy", "state"}
                   : std::vector<std::string>{"id", "created_at", "updated_at", "kind", "name", "algorithm", "public_key",
                                              "application", "flags", "comment", "aaguid", "authenticator_label",
                                              "key_handle"};
      Json list = Json::array();
      // A member that the object leaves out becomes null and keeps its place. Skipping it would
      // shift the later values to wrong positions and make the list too short.
      for (std::size_t i = 0; i + (hardware ? drop : 0) < names.size(); ++i)
        list.push_back(k.contains(names[i]) ? k[names[i]] : Json());
      k = std::move(list);
    }
    return j.dump(2);
  };
  const auto objects = analysed(text);
  const auto lists = analysed(listed(0));
  ASSERT_EQ(lists.hardware_keys.size(), 1u);
  // The records are compared whole, so a value read from the wrong position would show up even if
  // the import accepted it.
  EXPECT_EQ(lists.hardware_keys[0].entry.record, objects.hardware_keys.at(0).entry.record);
  ASSERT_EQ(lists.security_keys.size(), 1u);
  EXPECT_EQ(lists.security_keys[0].record, objects.security_keys.at(0).record);
  EXPECT_EQ(lists.security_keys[0].target, id);
  // The handle is the last value of the list, so finding it sealed shows that the list was read to
  // its end.
  EXPECT_TRUE(lists.security_keys[0].sealed_handle);
  auto short_list = analyse(*s, listed(1));
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error(), VaultError::invalid("json_import"));
}

TEST_F(DeviceKeyImport, ASecurityKeyArrivesWithItsHandleSealedHereAndOnlyOnce) {
  const auto id = add_security_key(*src, "yubikey", 0x5a);
  const auto with = export_of(*src, true);
  const auto without = export_of(*src);
  // Not even the member's name may appear in a file without secrets.
  EXPECT_EQ(without.find("key_handle"), std::string::npos);

  // Without the secrets it comes as a public key only.
  {
    auto a = analysed(without);
    ASSERT_EQ(a.security_keys.size(), 1u);
    EXPECT_FALSE(a.security_keys[0].sealed_handle);
  }
  // The handle is offered, not taken by itself: left, the key comes as its public part.
  auto left = analysed(with);
  ASSERT_EQ(left.security_keys.size(), 1u);
  EXPECT_EQ(left.security_keys[0].target, id);
  EXPECT_FALSE(left.security_keys[0].existing);
  EXPECT_TRUE(left.security_keys[0].sealed_handle);
  EXPECT_EQ(committed(left), 1u);
  // Opening succeeds but yields no key: a record with only its public part is a normal state, not
  // an error.
  EXPECT_FALSE(vault::security_keys::open_security_key(*s, id).value());
  EXPECT_EQ(vault::doc::get<FidoRecord>(s->vdoc(), id).value()->kind,
            vault::records::SecurityKeyKind::security_key_public);

  // Taken: a full key that can sign here.
  auto a = analysed(with);
  ASSERT_EQ(a.security_keys.size(), 1u);
  EXPECT_TRUE(a.security_keys[0].existing);
  EXPECT_TRUE(a.security_keys[0].sealed_handle);
  EXPECT_FALSE(has_changes(a)) << "nothing is taken until chosen";
  a.security_keys[0].take_handle = true;
  EXPECT_EQ(committed(a), 1u);
  auto opened = vault::security_keys::open_security_key(*s, id);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->key_handle.size(), 48u);
  // The size and the first byte match the 48 bytes of 0x5a given to the source, so the handle came
  // through export, import and sealing unchanged.
  EXPECT_EQ((*opened)->key_handle.span()[0], 0x5a);

  // The same file again: the handle here is the file's, nothing to take.
  auto again = analysed(with);
  ASSERT_EQ(again.security_keys.size(), 1u);
  EXPECT_TRUE(again.security_keys[0].existing);
  // With the file's handle already stored there is nothing to offer. It must not be reported as a
  // different handle either, since that would ask the user to choose between two equal values.
  EXPECT_FALSE(again.security_keys[0].sealed_handle);
  EXPECT_FALSE(again.security_keys[0].handle_differs);
  EXPECT_TRUE(again.security_changes.empty());
  EXPECT_FALSE(has_changes(again));

  // A handle in a file that says it carries no secrets.
  auto handle = Json::parse(with)["keys"][0]["key_handle"];
  // The handle is a genuine one from the file with secrets, so its content gives no ground for a
  // refusal. What is wrong is its presence in a file that declares none.
  auto smuggled = analyse(*s, edited(without, "security_key", [&](Json& k) { k["key_handle"] = handle; }));
  ASSERT_FALSE(smuggled);
  EXPECT_EQ(smuggled.error(), VaultError::invalid("key_handle"));
}

// The file's hosts that name a key in their key list are told on a security
// key; a new hardware key's policy comes with it, no choice to wait for.
TEST_F(DeviceKeyImport, TheHostsThatOfferAKeyAndThePolicyTheyMeet) {
  const auto sk = add_security_key(*src, "yubikey", 0x5a);
  // The policy is set before the record is stored, so the file carries it. As the key is new here,
  // there is no other policy to weigh it against.
  hw.confirm_policy = vault::records::ConfirmPolicy::timed(300);
  vt::put_record(*src, hw);
  const RecordId web = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000a1"),
                 db = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000a2"),
                 any = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000a3");
  ASSERT_TRUE(storage::journal::commit(*src, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    auto host = [&](const RecordId& id, std::string name, std::optional<vault::records::KeySelection> keys) {
      vault::records::Host h;
      h.id = id;
      h.name = std::move(name);
      // Reads h.name and not name, whose content has just been moved away. The two assignments
      // must stay in this order.
      h.address = h.name + ".example.org";
      h.params.key_ids = std::move(keys);
      return vault::doc::put(vd, id, h);
    };
    TRY(host(web, "web", vault::records::KeySelection(std::vector<RecordId>{hw.id, sk})));
    TRY(host(db, "db", vault::records::KeySelection(std::vector<RecordId>{sk})));
    // Every key, none named; and none at all.
    TRY(host(any, "any", std::nullopt));
    return {};
  }));
  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.security_keys.size(), 1u);
  using Refs = std::vector<std::pair<RecordId, std::string>>;
  // The host "any" is missing because it leaves its key list unset and so names no key. Only hosts
  // with the key in their own list are told.
  EXPECT_EQ(a.security_keys[0].hosts, (Refs{{web, "web"}, {db, "db"}}));
  EXPECT_TRUE(a.key_policies.empty());
  // No target waits for a choice, so the commit can go ahead at once. It counts five: the hardware
  // key, the security key and the three hosts.
  EXPECT_TRUE(targets_chosen(a));
  // Only told: the commit is the one it was before.
  EXPECT_EQ(committed(a), 5u);
}

// A key stored here under another id than the file's: the file's hosts and
// groups that name it name that id, new ones as stored, and one here differs
// from the file only where its list really does.
TEST_F(DeviceKeyImport, HostsNameAKeyByTheIdItTakesHere) {
  const auto sk = add_security_key(*src, "yubikey", 0x5a);
  vt::put_record(*src, hw);
  // Here the same security key under its own id, and the hardware key's id
  // held by this device for a key of its own: the file's comes under a fresh one.
  FidoRecord here = vt::fido_record("usb key", 0x01);
  // Marked as public only, since this vault knows the key but has no handle for it. The shared
  // sk_blob is what ties it to the file's key, whose id is another.
  here.kind = vault::records::SecurityKeyKind::security_key_public;
  here.public_key = sk_blob;
  here.algorithm = "sk-ecdsa-sha2-nistp256@openssh.com";
  here.application = "ssh:";
  vt::put_record(*s, here);
  auto local = storage::local_store::load(*s);
  ASSERT_TRUE(local);
  (*local)["hardware_key_refs"] = Json{{hw.id.to_string(), Json::array({"tpm2:handle-9"})}};
  ASSERT_TRUE(storage::local_store::save(*s, *local));

  using vault::records::KeySelection;
  using Ids = std::vector<RecordId>;
  const RecordId web = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000b1"),
                 both = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000b2"),
                 old = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000b3"),
                 other = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000b4"),
                 ops = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000b5");
  put_host(*src, web, "web", {hw.id, sk}, "web.example.org");
  // Names the key by its id in the file and also by its id here, along with an id that no record
  // has. This tests both the merging of two names for one key and the treatment of an unknown id.
  put_host(*src, both, "both", {sk, here.id, other}, "both.example.org");
  // Here already, naming the key by its id here; the file changes only its address.
  put_host(*src, old, "old", {sk}, "new.example.org");
  put_host(*s, old, "old", {here.id}, "old.example.org");
  ASSERT_TRUE(storage::journal::commit(*src, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    vault::records::Group g;
    g.id = ops;
    g.name = "ops";
    g.params.key_ids = KeySelection(Ids{sk});
    return vault::doc::put(vd, ops, g);
  }));

  auto a = analysed(export_of(*src));
  ASSERT_EQ(a.hardware_keys.size(), 1u);
  const RecordId moved = a.hardware_keys[0].entry.record.id;
  ASSERT_NE(moved, hw.id);
  ASSERT_EQ(a.security_keys.size(), 1u);
  ASSERT_EQ(a.security_keys[0].target, here.id);
  // Returns an empty list for an unset selection and for one that is not a list of ids. That is
  // enough here, as the lists expected below all have entries.
  auto keys_of = [](const vault::records::ConnectionParams& p) -> Ids {
    const auto* ids = p.key_ids ? std::get_if<Ids>(&*p.key_ids) : nullptr;
    return ids ? *ids : Ids{};
  };
  std::map<RecordId, Ids> listed;
  for (const auto& e : a.hosts) listed[e.record.id] = keys_of(e.record.params);
  struct Case {
    RecordId host;
    Ids keys;
  };
  // For web, the hardware id becomes the fresh one and sk becomes here.id. For both, sk and
  // here.id turn into the same id, which is kept once, and the unknown id stays: {sk, here.id,
  // other} gives {here.id, other}. For old, {sk} becomes {here.id}, the same as the list already
  // here.
  for (const auto& c : {Case{web, {moved, here.id}}, Case{both, {here.id, other}}, Case{old, {here.id}}}) {
    SCOPED_TRACE(c.host.to_string());
    EXPECT_EQ(listed[c.host], c.keys);
  }
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(keys_of(a.groups[0].record.params), Ids{here.id});
  EXPECT_EQ(paths(a.host_changes), (std::vector<std::string>{"address"})) << "the key list here is the file's";
  // The lines name the hosts that offer each key here.
  using Refs = std::vector<std::pair<RecordId, std::string>>;
  // The host old is told too, though it exists here already: the references cover hosts of the
  // file whether they are new or not.
  EXPECT_EQ(a.security_keys[0].hosts, (Refs{{web, "web"}, {both, "both"}, {old, "old"}}));
  EXPECT_TRUE(a.key_policies.empty());

  // Stored so: the new host offers the keys that are here.
  ASSERT_GE(committed(a), 4u);
  // The commit above had to write at least four records: the hardware key, the new hosts web and
  // both, and the group ops.
  auto stored = vault::doc::get<vault::records::Host>(s->vdoc(), web);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(keys_of((*stored)->params), (Ids{moved, here.id}));
  auto group = vault::doc::get<vault::records::Group>(s->vdoc(), ops);
  ASSERT_TRUE(group && *group);
  EXPECT_EQ(keys_of((*group)->params), Ids{here.id});
  EXPECT_EQ(stored_hw(moved)->public_key, hw_blob);

  // The same file again: no key list differs any more.
  auto again = analysed(export_of(*src));
  // The address is still offered because it was not accepted before the commit. The key list must
  // not join it, or each import of the file would ask again about a difference that is only one of
  // ids.
  EXPECT_EQ(paths(again.host_changes), (std::vector<std::string>{"address"}));
  EXPECT_TRUE(again.group_changes.empty());
}

// A key deleted here stays gone, and so does its place in the file's key
// lists: a host or group names only keys that are here, and a list left with
// none offers none (an empty list would offer every key). A hardware key
// deleted here comes under a fresh id, which the list follows.
TEST_F(DeviceKeyImport, AKeyDeletedHereLeavesTheFilesKeyLists) {
  const auto gone = vt::software_record(vt::make_key(keydir, "gone"), "gone key", true);
  const auto kept = vt::software_record(vt::make_key(keydir, "kept"), "kept key", true);
  vt::put_record(*src, gone);
  vt::put_record(*src, kept);
  vt::put_record(*src, hw);
  // Neither key was ever stored here; the mark of deletion alone has to be enough. The software
  // key then stays away, while the hardware key comes back under another id.
  vt::tombstone(*s, gone.id);
  vt::tombstone(*s, hw.id);
  using Ids = std::vector<RecordId>;
  const RecordId mixed = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000c1"),
                 only = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000c2"),
                 hardware = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000c3"),
                 old = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000c4"),
                 ops = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0000000000c5");
  put_host(*src, mixed, "mixed", {gone.id, kept.id}, "mixed.example.org");
  put_host(*src, only, "only", {gone.id}, "only.example.org");
  put_host(*src, hardware, "hardware", {gone.id, hw.id}, "hw.example.org");
  // Here already, without the key deleted here.
  put_host(*src, old, "old", {gone.id, kept.id}, "old.example.org");
  // The host here names the kept key alone. Once the deleted key is taken out of the file's list,
  // the two lists are equal and no change should be offered.
  put_host(*s, old, "old", {kept.id}, "old.example.org");
  ASSERT_TRUE(storage::journal::commit(*src, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    vault::records::Group g;
    g.id = ops;
    g.name = "ops";
    g.params.key_ids = vault::records::KeySelection(Ids{gone.id});
    return vault::doc::put(vd, ops, g);
  }));

  auto a = analysed(export_of(*src));
  EXPECT_TRUE(std::ranges::any_of(a.deleted, [&](const auto& d) { return d.first == gone.id; }));
  ASSERT_EQ(a.hardware_keys.size(), 1u);
  const RecordId moved = a.hardware_keys[0].entry.record.id;
  ASSERT_NE(moved, hw.id);
  // Gives the forms of a selection different texts: "inherited" when unset, "none" when it is no
  // list, otherwise the ids joined by commas. An empty list would give an empty text, so it cannot
  // pass for "none", which is the mistake this test guards against.
  auto keys_of = [](const vault::records::ConnectionParams& p) -> std::string {
    if (!p.key_ids) return "inherited";
    const auto* ids = std::get_if<Ids>(&*p.key_ids);
    if (!ids) return "none";
    std::string out;
    for (const auto& id : *ids) out += (out.empty() ? "" : ",") + id.to_string();
    return out;
  };
  struct Case {
    RecordId host;
    std::string keys;
  };
  std::map<RecordId, std::string> listed;
  for (const auto& e : a.hosts) listed[e.record.id] = keys_of(e.record.params);
  // The file's lists without the deleted key: {gone, kept} leaves kept, {gone} leaves "none", and
  // {gone, hw} leaves the fresh hardware id. The host old must end with what it already had.
  const std::vector<Case> cases = {{mixed, kept.id.to_string()},
                                   {only, "none"},
                                   {hardware, moved.to_string()},
                                   {old, kept.id.to_string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.to_string());
    EXPECT_EQ(listed[c.host], c.keys);
  }
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(keys_of(a.groups[0].record.params), "none");
  EXPECT_TRUE(a.host_changes.empty()) << "the host here names what the file names of the keys here";

  // Stored so, and the same file again finds nothing to change.
  committed(a);
  // Checks the stored hosts against the same table, so the lists in the preview and the lists
  // written by the commit cannot drift apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.to_string());
    auto stored = vault::doc::get<vault::records::Host>(s->vdoc(), c.host);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(keys_of((*stored)->params), c.keys);
  }
  auto again = analysed(export_of(*src));
  EXPECT_TRUE(again.host_changes.empty());
  EXPECT_TRUE(again.group_changes.empty());
}

TEST_F(DeviceKeyImport, ASecurityKeyHereUnderAnotherIdTakesTheHandleOfTheFile) {
  add_security_key(*src, "yubikey", 0x33);
  // Here the same public key, known only by its public part.
  FidoRecord here = vt::fido_record("usb key", 0x01);
  here.kind = vault::records::SecurityKeyKind::security_key_public;
  here.public_key = sk_blob;
  here.algorithm = "sk-ecdsa-sha2-nistp256@openssh.com";
  here.application = "ssh:";
  vt::put_record(*s, here);
  auto a = analysed(export_of(*src, true));
  ASSERT_EQ(a.security_keys.size(), 1u);
  // A reference into the analysis, not a copy. It is still used after the commit, so the vector
  // must not grow or be replaced in between.
  const auto& k = a.security_keys[0];
  EXPECT_TRUE(k.merge);
  EXPECT_EQ(k.target, here.id);
  EXPECT_TRUE(k.sealed_handle);
  // These two differ from the record here and are offered as choices. Neither is accepted below,
  // which is why the commit counts 1, for the handle alone.
  EXPECT_EQ(paths(a.security_changes), (std::vector<std::string>{"name", "authenticator_label"}));
  a.security_keys[0].take_handle = true;
  EXPECT_EQ(committed(a), 1u);
  auto opened = vault::security_keys::open_security_key(*s, here.id);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->key_handle.span()[0], 0x33);
  EXPECT_EQ((*opened)->name, "usb key") << "the name here stays unless taken";
  EXPECT_FALSE(vault::doc::get<FidoRecord>(s->vdoc(), k.record.id).value()) << "no second record of the key";
}

// The key handle opened from the file is sealed and wiped: after the import,
// taken or refused, its bytes are in no writable memory.
TEST_F(DeviceKeyImport, NoKeyHandleBytesAreLeftInMemory) {
  char canary[] = "Wq3#canary-fido-handle-5e1d7a";  // built in place: no unwiped copy here
  {
    vault::security_keys::SecurityKeyInput in;
    in.name = "yubikey";
    in.public_key = sk_blob;
    // The size is taken less one to leave out the closing zero byte, so the stored handle is
    // exactly the text that is searched for later.
    in.key_handle = SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(canary), sizeof canary - 1));
    ASSERT_TRUE(vault::security_keys::add_security_key(*src, in, 1700000000100));
  }
  // A view of the canary and not a copy of it, so the search text adds no further trace of the
  // handle to memory.
  const std::string_view needle(canary);
  {
    auto text = vault::exchange::write(*src, 1700000000500, vault::exchange::Secrets::included);
    ASSERT_TRUE(text);
    // An empty name makes the entry fail although its handle is in order. This takes the refusal
    // path, where the import must clean up without ever reaching a commit.
    auto refused = analyse(*s, edited(std::string(text->view()), "security_key", [](Json& k) { k["name"] = ""; }));
    EXPECT_FALSE(refused);
    auto a = analyse(*s, text->view());
    ASSERT_TRUE(a);
    ASSERT_EQ(a->security_keys.size(), 1u);
    a->security_keys[0].take_handle = true;
    EXPECT_TRUE(commit_import_changes(*s, *a, 1700000009000));
  }
  // The block above has ended, so the text, both results and the analysis are destroyed by now.
  // What the search would find is a copy that somebody failed to wipe.
  EXPECT_EQ(testsupport::count_in_writable_memory(needle), 0);
  // Must come after the search, because opening the key brings the handle's bytes back into
  // memory. The comparison then shows that the import really stored the handle, so the search was
  // for bytes that had passed through.
  auto opened = vault::security_keys::open_security_key(*s, vault::security_keys::list_security_keys(*s)->at(0).id);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>((*opened)->key_handle.span().data()),
                             (*opened)->key_handle.size()),
            needle);
}

TEST_F(DeviceKeyImport, SecurityKeyEntriesTheImportRefuses) {
  add_security_key(*src, "yubikey", 0x11);
  const auto text = export_of(*src, true);
  // Sets the application in the public key blob and in the entry together, so that the two agree
  // and the rule on the application's form is what decides. The text is captured by value, as the
  // returned function runs after the argument is gone.
  auto with_application = [&](const std::string& app) {
    return [app, this](Json& k) {
      auto pk = kl::decode_public_key(sk_blob);
      pk->application = app;
      k["public_key"] = crypto::base64_encode(kl::encode_public_key(*pk));
      k["application"] = app;
    };
  };
  auto ed_blob = vt::make_key(keydir, "plain").blob;
  // An aaguid is 16 bytes, written as 24 Base64 characters: 22 letters and "==" give 16 bytes, 23
  // letters and "=" give 17. A handle passes with 1023 bytes and fails with 0 or 1024. In these
  // cases a wrong size is reported under the field's own name, while text that is no Base64 is
  // reported as "security_key".
  struct Case {
    std::string what;
    std::function<void(Json&)> edit;
    std::string refused;
  } cases[] = {
      {"the application ssh: alone", with_application("ssh:"), ""},
      {"a label of 32", with_application("ssh:" + std::string(32, 'a')), ""},
      {"a label of 33", with_application("ssh:" + std::string(33, 'a')), "security_key"},
      {"a label with a blank", with_application("ssh:a b"), "security_key"},
      {"no ssh: prefix", with_application("web:x"), "security_key"},
      {"an application the key does not hold", [](Json& k) { k["application"] = "ssh:other"; }, "security_key"},
      {"the algorithm of the other kind", [](Json& k) { k["algorithm"] = "sk-ssh-ed25519@openssh.com"; }, "security_key"},
      {"an ordinary ed25519 key",
       [&](Json& k) {
         // Key and algorithm are replaced together, so they fit each other. The entry is refused
         // because the key is no security key, not because the two disagree.
         k["public_key"] = crypto::base64_encode(ed_blob);
         k["algorithm"] = "ssh-ed25519";
       },
       "security_key"},
      {"a label of 129", [](Json& k) { k["authenticator_label"] = std::string(129, 'l'); }, "security_key"},
      {"an aaguid of 23", [](Json& k) { k["aaguid"] = std::string(23, 'A'); }, "aaguid"},
      {"an aaguid of 24 that is no Base64", [](Json& k) { k["aaguid"] = std::string(24, '*'); }, "security_key"},
      {"an aaguid of 17 bytes", [](Json& k) { k["aaguid"] = std::string(23, 'A') + "="; }, "aaguid"},
      {"an aaguid of 16 bytes", [](Json& k) { k["aaguid"] = std::string(22, 'A') + "=="; }, ""},
      {"an empty handle", [](Json& k) { k["key_handle"] = ""; }, "key_handle"},
      {"a handle of 1024 bytes",
       [](Json& k) { k["key_handle"] = crypto::base64_encode(vault::Bytes(1024, 1)); }, "key_handle"},
      {"a handle of 1023 bytes",
       [](Json& k) { k["key_handle"] = crypto::base64_encode(vault::Bytes(1023, 1)); }, ""},
      {"a handle that is no Base64", [](Json& k) { k["key_handle"] = "!!!!"; }, "security_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = analyse(*s, edited(text, "security_key", c.edit));
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::invalid(c.refused)) << r.error().display();
  }
}

TEST_F(DeviceKeyImport, APreviewGoneStaleWritesNothing) {
  vt::put_record(*src, hw);
  const auto sk = add_security_key(*src, "yubikey", 0x44);
  const auto text = export_of(*src, true);
  // Each case lets something happen between the analysis and the commit that takes an id the
  // preview had counted on as free.
  struct Case {
    std::string what;
    std::function<void()> meanwhile;
  } cases[] = {
      {"the hardware key's id taken meanwhile", [&] { vt::put_record(*s, hw); }},
      {"the hardware key's id deleted meanwhile",
       [&] {
         vt::put_record(*s, hw);
         // A deleted id is as unusable as one in use: the preview promised the key under its old
         // id, and committing it would bring a deleted record back.
         ASSERT_TRUE(vault::inventory::remove_key(*s, hw.id, 1700000001000));
       }},
      {"the security key's id taken meanwhile",
       [&] {
         auto r = vt::fido_record("other", 0x01);
         // The record gets the id of the file's security key but is made as another key, so what
         // clashes is the id.
         r.id = sk;
         vt::put_record(*s, r);
       }},
  };
  // Keeps the directories beyond their turn of the loop, because s goes on using one until the
  // next turn resets it.
  std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Closes the vault of the previous case before a new one is made. A clean vault is needed each
    // time, since the change of one case would already be there for the next analysis.
    s.reset();
    dirs.push_back(std::make_unique<testsupport::TempDir>());
    auto made = storage::create(dirs.back()->path() / vt::kVaultId.to_string(), vt::kVaultId, vt::platform_cred(),
                                1700000000000, {"", "linux"});
    ASSERT_TRUE(made);
    s = std::move(*made);
    ASSERT_TRUE(vt::confirm_recovery(*s));
    auto a = analysed(text);
    ASSERT_EQ(a.hardware_keys.size(), 1u);
    ASSERT_EQ(a.security_keys.size(), 1u);
    c.meanwhile();
    // Taken after the change in between, which moves the sequence number itself. Taken earlier, it
    // would differ even if the import wrote nothing.
    const auto seq = s->current_seq();
    auto r = commit_import_changes(*s, a, 1700000009000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::import_preview_stale);
    // An unchanged number shows that nothing was written at all, not even the other key of the
    // preview, whose id was still free. The commit takes the whole preview or none of it.
    EXPECT_EQ(s->current_seq(), seq);
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
