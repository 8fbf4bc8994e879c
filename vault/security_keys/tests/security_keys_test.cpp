// Security-key records over a created vault, with hand-built sk-* blobs.
#include "vault/security_keys/security_keys.h"

#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/tests/key_vault.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

SecretBytes handle_of(std::size_t n, std::uint8_t fill = 0xa5) {
  SecretBytes h(n);
  std::fill(h.data(), h.data() + n, fill);
  return h;
}
// With a good sk-* blob this input passes the checks as it stands, and tests alter parts of it.
// Later checks rebuild the default handle with handle_of(64).
security_keys::SecurityKeyInput input(Bytes blob, std::uint8_t flags = 0x01, std::size_t handle = 64) {
  return {"yubikey", std::move(blob), handle_of(handle), std::string("YubiKey 5"), flags};
}

struct SecurityKeys : KeyVault {
  // A record written the way a key import writes a public-only one.
  records::FidoRecord put_public_only(const Bytes& blob, std::string name, std::uint8_t flags, std::int64_t at) {
    auto r = security_keys::new_security_key(std::move(name), "sk-ssh-ed25519@openssh.com", blob, "ssh:", flags, std::nullopt, at);
    r.kind = records::SecurityKeyKind::security_key_public;
    r.comment = "imported";
    // Goes through the journal directly because add_security_key has no way to store a record
    // without a handle.
    EXPECT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put<records::FidoRecord>(vd, r.id, r); }));
    return r;
  }
};

// The other tests lean on the hand-built blobs, so these are compared with the library's own
// encoding for both key types.
TEST(SecurityKeyBlobs, HandBuiltBlobsMatchTheKeysLibrary) {
  auto ed = ::korvane::keys::security_key_public(::korvane::keys::KeyType::sk_ed25519, ed25519_point(), "ssh:");
  ASSERT_TRUE(ed);
  EXPECT_EQ(::korvane::keys::encode_public_key(*ed), sk_ed25519_blob());
  auto ec = ::korvane::keys::security_key_public(::korvane::keys::KeyType::sk_ecdsa, p256_point(), "ssh:work");
  ASSERT_TRUE(ec);
  EXPECT_EQ(::korvane::keys::encode_public_key(*ec), sk_ecdsa_blob("ssh:work"));
}

TEST(SecurityKeyBlobs, NewRecordCopiesItsArguments) {
  auto r = security_keys::new_security_key("n", "sk-ssh-ed25519@openssh.com", sk_ed25519_blob(), "ssh:", 0x21, "label", 7);
  EXPECT_EQ(r.kind, records::SecurityKeyKind::security_key);
  EXPECT_EQ(r.created_at, 7);
  EXPECT_EQ(r.updated_at, 7);
  EXPECT_EQ(r.flags, 0x21);
  EXPECT_EQ(r.authenticator_label, "label");
  EXPECT_FALSE(r.comment);
  EXPECT_FALSE(r.aaguid);
  // Pins the order of the serialised keys as well as their names; comment and aaguid appear in it
  // although they are unset.
  auto v = r.to_value();
  std::vector<std::string> order;
  for (auto& [k, _] : v.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "created_at", "updated_at", "kind", "name", "algorithm", "public_key",
                                             "application", "flags", "comment", "aaguid", "authenticator_label"}));
}

TEST_F(SecurityKeys, AddOpenAndList) {
  // One pass per key type; the expected application and algorithm below are picked by comparing
  // the blob with the default Ed25519 one.
  for (auto blob : {sk_ed25519_blob("ssh:"), sk_ecdsa_blob("ssh:corp")}) {
    auto in = input(blob, 0x05);
    auto seq = s->current_seq();
    auto added = security_keys::add_security_key(*s, in, 1000);
    ASSERT_TRUE(added) << added.error().display();
    EXPECT_FALSE(added->existed);
    // A single step of the sequence means handle and record were committed together, not in two
    // writes.
    EXPECT_EQ(s->current_seq(), seq + 1);
    auto rec = doc::get<records::FidoRecord>(s->vdoc(), added->id);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->application, blob == sk_ed25519_blob() ? "ssh:" : "ssh:corp");
    EXPECT_EQ((*rec)->algorithm, blob == sk_ed25519_blob() ? "sk-ssh-ed25519@openssh.com" : "sk-ecdsa-sha2-nistp256@openssh.com");
    EXPECT_EQ((*rec)->authenticator_label, "YubiKey 5");
    auto m = security_keys::open_security_key(*s, added->id);
    ASSERT_TRUE(m && *m);
    EXPECT_TRUE((*m)->key_handle.equals(in.key_handle));
    EXPECT_EQ((*m)->public_key, blob);
    EXPECT_EQ((*m)->flags, 0x05);
    EXPECT_EQ((*m)->name, "yubikey");
    // The stored handle is sealed, never the plain bytes.
    auto sealed = security_keys::read_key_handle(s->vdoc(), added->id);
    ASSERT_TRUE(sealed && *sealed);
    // The sealed value starts with byte 1; DamagedEntries stores one starting with 2 and expects
    // it not to open.
    EXPECT_EQ((**sealed)[0], 1);
    EXPECT_NE(**sealed, Bytes(in.key_handle.span().begin(), in.key_handle.span().end()));
    expect_never_in_clear(in.key_handle.span());
  }
  auto rows = security_keys::list_security_keys(*s);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  // The seal survives a reopen.
  auto id = rows->front().id;
  // The reopened storage has to open what the earlier one sealed, so a seal tied to in-memory
  // state would show up here.
  auto r = reopen();
  ASSERT_TRUE(r);
  s = std::move(*r);
  auto m = security_keys::open_security_key(*s, id);
  ASSERT_TRUE(m && *m);
  EXPECT_TRUE((*m)->key_handle.equals(handle_of(64).span()));
}

TEST_F(SecurityKeys, AddingTheSameKeyTwiceKeepsTheFirstHandle) {
  auto first = security_keys::add_security_key(*s, input(sk_ed25519_blob()), 1000);
  ASSERT_TRUE(first);
  auto seq = s->current_seq();
  // Same blob but other flags and a shorter handle filled with 0x33, so an overwrite would show in
  // the final comparison.
  auto again = input(sk_ed25519_blob(), 0x05);
  again.key_handle = handle_of(10, 0x33);
  auto second = security_keys::add_security_key(*s, again, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (security_keys::AddedSecurityKey{first->id, true}));
  // An unchanged sequence shows the second add wrote nothing, which the returned id alone would
  // not tell.
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_TRUE((*security_keys::open_security_key(*s, first->id))->key_handle.equals(handle_of(64).span()));
}

TEST_F(SecurityKeys, EnrollingCompletesAPublicOnlyRecord) {
  auto pub = put_public_only(sk_ed25519_blob(), "from export", 0x01, 500);
  // The result itself is dereferenced, so these checks want an empty optional from a successful
  // call, not an error.
  EXPECT_FALSE(*security_keys::open_security_key(*s, pub.id));
  EXPECT_FALSE(*security_keys::read_key_handle(s->vdoc(), pub.id));
  EXPECT_TRUE(security_keys::list_security_keys(*s)->empty());
  // The input's flags 0x25 and its name differ from the stored 0x01 and "from export"; the
  // record's own values must survive, with a new kind and update time.
  auto added = security_keys::add_security_key(*s, input(sk_ed25519_blob(), 0x25), 9000);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, (security_keys::AddedSecurityKey{pub.id, true}));
  auto rec = **doc::get<records::FidoRecord>(s->vdoc(), pub.id);
  EXPECT_EQ(rec.kind, records::SecurityKeyKind::security_key);
  EXPECT_EQ(rec.name, "from export");
  EXPECT_EQ(rec.flags, 0x01);
  EXPECT_EQ(rec.comment, "imported");
  EXPECT_EQ(rec.created_at, 500);
  EXPECT_EQ(rec.updated_at, 9000);
  EXPECT_TRUE((*security_keys::open_security_key(*s, pub.id))->key_handle.equals(handle_of(64).span()));
}

TEST_F(SecurityKeys, InputChecks) {
  // Each case changes an otherwise accepted input; field is the name the error must carry.
  struct Case {
    const char* what;
    std::function<void(security_keys::SecurityKeyInput&)> change;
    const char* field;  // nullptr: accepted
  };
  // A valid blob plus one zero byte: the key inside is fine, but the blob is not the canonical
  // encoding.
  auto trailing = sk_ed25519_blob();
  trailing.push_back(0);
  Bytes plain_ecdsa;
  put_string(plain_ecdsa, "ecdsa-sha2-nistp256");
  put_string(plain_ecdsa, "nistp256");
  put_string(plain_ecdsa, p256_point());
  // The security-key ECDSA type exists on P-256 only.
  Bytes sk_other_curve;
  // The type says nistp256 while the curve field says nistp384, with a P-256 point after it.
  put_string(sk_other_curve, "sk-ecdsa-sha2-nistp256@openssh.com");
  put_string(sk_other_curve, "nistp384");
  put_string(sk_other_curve, p256_point());
  put_string(sk_other_curve, "ssh:");
  // The handle is tried on both sides of its limits, 0 and 1, 1023 and 1024. Flags 0x09 and 0x41
  // mix an allowed bit with a forbidden one, and the empty name with flags 0x80 fixes the order of
  // the checks.
  const Case cases[] = {
      {"flags 0x25", [](auto& in) { in.flags = 0x25; }, nullptr},
      {"flags 0x02", [](auto& in) { in.flags = 0x02; }, "flags"},
      {"flags 0x08", [](auto& in) { in.flags = 0x09; }, "flags"},
      {"flags 0x10", [](auto& in) { in.flags = 0x10; }, "flags"},
      {"flags 0x40", [](auto& in) { in.flags = 0x41; }, "flags"},
      {"flags 0x80", [](auto& in) { in.flags = 0x80; }, "flags"},
      {"handle of 1023", [](auto& in) { in.key_handle = handle_of(1023); }, nullptr},
      {"handle of 1", [](auto& in) { in.key_handle = handle_of(1); }, nullptr},
      {"empty handle", [](auto& in) { in.key_handle = handle_of(0); }, "key_handle"},
      {"handle of 1024", [](auto& in) { in.key_handle = handle_of(1024); }, "key_handle"},
      {"empty label", [](auto& in) { in.authenticator_label = ""; }, nullptr},
      {"no label", [](auto& in) { in.authenticator_label.reset(); }, nullptr},
      {"label of 129", [](auto& in) { in.authenticator_label = std::string(129, 'l'); }, "authenticator_label"},
      {"empty name", [](auto& in) { in.name = ""; }, "name"},
      {"name of 129", [](auto& in) { in.name = std::string(129, 'n'); }, "name"},
      {"name checked before flags", [](auto& in) { in.name = ""; in.flags = 0x80; }, "name"},
      {"plain Ed25519 key", [](auto& in) { in.public_key = ed25519_blob(); }, "public_key"},
      {"trailing byte", [&](auto& in) { in.public_key = trailing; }, "public_key"},
      {"plain ECDSA key", [&](auto& in) { in.public_key = plain_ecdsa; }, "public_key"},
      {"security-key ECDSA naming P-384", [&](auto& in) { in.public_key = sk_other_curve; }, "public_key"},
      {"security-key ECDSA", [](auto& in) { in.public_key = sk_ecdsa_blob("ssh:checks"); }, nullptr},
      {"empty blob", [](auto& in) { in.public_key = {}; }, "public_key"},
  };
  std::uint8_t variant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The variant changes the last byte of the point for each case, so an accepted key does not
    // meet an earlier one and return as already existing.
    auto in = input(sk_ed25519_blob("ssh:", ++variant));
    c.change(in);
    auto seq = s->current_seq();
    auto r = security_keys::add_security_key(*s, in, 1);
    if (!c.field) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), VaultError::invalid(c.field));
      EXPECT_EQ(s->current_seq(), seq);
    }
  }
}

TEST_F(SecurityKeys, StateChecks) {
  auto in = input(sk_ed25519_blob());
  // Sets the state by hand through test_access; each condition is cleared before the next so that
  // a single cause explains each error.
  test_access::inside(*s).device_keys.recovery.emplace(handle_of(32).span());
  EXPECT_EQ(security_keys::add_security_key(*s, in, 1).error().kind, K::recovery_unconfirmed);
  test_access::inside(*s).device_keys.recovery.reset();
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(security_keys::add_security_key(*s, in, 1).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  auto added = security_keys::add_security_key(*s, in, 1);
  ASSERT_TRUE(added);
  // Closing comes last, with a record already stored, so open_security_key is asked for an id that
  // exists.
  s->set_closed(true);
  EXPECT_EQ(security_keys::add_security_key(*s, in, 1).error().kind, K::storage_failed);
  EXPECT_EQ(security_keys::open_security_key(*s, added->id).error().kind, K::storage_failed);
  EXPECT_EQ(security_keys::list_security_keys(*s).error().kind, K::storage_failed);
}

TEST_F(SecurityKeys, ListOrderIsCreationThenId) {
  // Created out of order, with names that would sort otherwise.
  std::vector<std::pair<std::int64_t, RecordId>> made;
  std::uint8_t v = 0;
  // Two keys share time 100, so the expected order is both of those by id, then 200, then 300.
  for (std::int64_t at : {300, 100, 200, 100}) {
    auto in = input(sk_ed25519_blob("ssh:", ++v));
    in.name = std::string(1, static_cast<char>('z' - v));
    auto r = security_keys::add_security_key(*s, in, at);
    ASSERT_TRUE(r);
    made.emplace_back(at, r->id);
  }
  // Created at 0, it would come first if public-only records were listed.
  put_public_only(sk_ed25519_blob("ssh:", 99), "public only", 1, 0);
  // Pairs compare by time and then by id, the same rule as the list.
  std::sort(made.begin(), made.end());
  auto rows = security_keys::list_security_keys(*s);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ((*rows)[i].id, made[i].second) << i;
}

TEST_F(SecurityKeys, DamagedEntries) {
  auto added = security_keys::add_security_key(*s, input(sk_ed25519_blob()), 1);
  ASSERT_TRUE(added);
  // Rewrites the stored handle directly, or removes it for nullopt, while the record keeps its
  // full kind.
  auto set_handle = [&](std::optional<crdt::Value> v) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("keys").child_map(added->id.to_string());
      if (!m || !(v ? m->set("key_handle", *v) : m->remove("key_handle"))) return verr(K::document_invalid);
      return {};
    }));
  };
  // A text value is not bytes: opening calls it a damaged document, while reading the raw handle
  // reports authentication_failed.
  set_handle(crdt::Value("text"));
  EXPECT_EQ(security_keys::open_security_key(*s, added->id).error().kind, K::document_invalid);
  EXPECT_EQ(security_keys::read_key_handle(s->vdoc(), added->id).error().kind, K::authentication_failed);
  // With the handle gone the two differ again: opening still fails, reading gives none.
  set_handle(std::nullopt);
  EXPECT_EQ(security_keys::open_security_key(*s, added->id).error().kind, K::document_invalid);
  EXPECT_FALSE(*security_keys::read_key_handle(s->vdoc(), added->id));
  // Bytes of the right type get as far as the seal, and opening that is what fails.
  set_handle(crdt::Value(crdt::Bytes{2, 3, 4}));
  EXPECT_EQ(security_keys::open_security_key(*s, added->id).error().kind, K::authentication_failed);
  // Absent ids and entries that are no map.
  EXPECT_FALSE(*security_keys::open_security_key(*s, RecordId::make()));
  EXPECT_FALSE(*security_keys::read_key_handle(s->vdoc(), RecordId::make()));
  // A string stored where the keys container should hold a map; the lookup itself fails, before a
  // handle is read.
  auto plain = RecordId::make();
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("keys").set(plain.to_string(), "x")) return verr(K::document_invalid);
    return {};
  }));
  EXPECT_EQ(security_keys::read_key_handle(s->vdoc(), plain).error().kind, K::document_invalid);
}

TEST_F(SecurityKeys, FailedWriteRollsBack) {
  // Stored before the fault is armed, since this commit has to succeed.
  auto pub = put_public_only(sk_ed25519_blob(), "from export", 0x01, 500);
  auto before = deep(*s);
  auto seq = s->current_seq();
  // Fails a file rename inside the add's commit; the whole document, the sequence and the missing
  // handle must then be as before.
  sealed_files::faults::arm(sealed_files::faults::Op::rename, 1);
  auto r = security_keys::add_security_key(*s, input(sk_ed25519_blob()), 9000);
  sealed_files::faults::disarm();
  EXPECT_EQ(r.error().kind, K::storage_failed);
  EXPECT_EQ(deep(*s), before);
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_FALSE(*security_keys::read_key_handle(s->vdoc(), pub.id));
}

}  // namespace
}  // namespace korvane::vault::test_access
