// Storing and opening sealed private keys, with keys made by ssh-keygen.
#include "keys/private_key.h"
#include "vault/doc/records_access.h"
#include "vault/software_keys/tests/keygen.h"
#include "vault/software_keys/tests/key_vault.h"
#include "vault/storage/journal_keys.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

struct PrivateKeys : KeyVault {
  testsupport::TempDir keydir;
  // A failed ssh-keygen run yields an empty GeneratedKey, not an error, which is why some tests
  // check that the container is non-empty before relying on it.
  GeneratedKey make(const std::string& name, std::vector<std::string> args, const std::string& pass = "") {
    auto k = keygen(keydir.path(), name, std::move(args), pass);
    return k ? *k : GeneratedKey{};
  }
  bool have_keygen() { return testsupport::find_program("ssh-keygen").has_value(); }
};

// Every key type ssh-keygen makes is stored sealed, opens to the same bytes
// (before and after a reopen), and never shows in the clear.
TEST_F(PrivateKeys, KeygenKeysRoundTripSealed) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  const std::vector<std::vector<std::string>> types = {
      {"-t", "ed25519"}, {"-t", "ecdsa", "-b", "256"}, {"-t", "ecdsa", "-b", "384"},
      {"-t", "ecdsa", "-b", "521"}, {"-t", "rsa", "-b", "2048"}};
  std::vector<std::pair<RecordId, Bytes>> stored;
  int n = 0;
  for (const auto& t : types) {
    // Labels a failure with type and size, such as "ecdsa384"; the ed25519 options have only two
    // elements, so t[3] is read only when there are more.
    SCOPED_TRACE(t[1] + (t.size() > 2 ? t[3] : ""));
    auto k = make("k" + std::to_string(n++), t);
    ASSERT_FALSE(k.container.empty());
    auto rec = record_for(k);
    auto seq = s->current_seq();
    ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container)) << "store";
    // Exactly one step for the whole store: record and sealed private key go in together, so no
    // state exists with one and not the other.
    EXPECT_EQ(s->current_seq(), seq + 1);
    auto opened = software_keys::open_private_key(*s, rec.id);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->equals(k.container));
    // The opened bytes are a key the keys library reads, for the same public key.
    auto priv = ::korvane::keys::decode_private_key(opened->span());
    ASSERT_TRUE(priv);
    EXPECT_EQ(::korvane::keys::encode_public_key(priv->public_key), k.public_blob);
    auto sealed = stored_bytes(rec.id, "private_key");
    ASSERT_TRUE(sealed);
    // The first byte of a seal is 1; OpeningDamagedEntries changes it to 2 and expects opening to
    // fail.
    EXPECT_EQ((*sealed)[0], 1);
    expect_never_in_clear(k.container);
    // The private section's tail holds the secret scalar and the comment.
    expect_never_in_clear(crypto::ByteView(k.container).last(48));
    // Kept outside the loop so that every key can be opened again after the reopen, when all of
    // them share one vault.
    stored.emplace_back(rec.id, k.container);
  }
  auto r = reopen();
  ASSERT_TRUE(r);
  // The old storage object is replaced, so the checks below work on what was loaded again and not
  // on the object that did the storing.
  s = std::move(*r);
  for (const auto& [id, plain] : stored) {
    auto opened = software_keys::open_private_key(*s, id);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->equals(plain));
  }
}

TEST_F(PrivateKeys, SameKeyTwiceWritesOnce) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  auto rec = record_for(k);
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container));
  auto seq = s->current_seq();
  // The sealed bytes are compared as well as the sequence number, which shows that the second
  // store left the very same seal in place.
  auto first_seal = stored_bytes(rec.id, "private_key");
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container));
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_EQ(stored_bytes(rec.id, "private_key"), first_seal);
  // A renamed record keeps its seal: only the record changes.
  rec.name = "renamed";
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container));
  EXPECT_EQ(s->current_seq(), seq + 1);
  EXPECT_EQ(stored_bytes(rec.id, "private_key"), first_seal);
}

TEST_F(PrivateKeys, ReplacingAndCompletingKeys) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto a = make("a", {"-t", "ed25519"});
  auto b = make("b", {"-t", "ecdsa"});
  auto rec = record_for(a);
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, a.container));
  // Another key pair under the same id replaces record and private key.
  auto other = rec;
  // Algorithm and public key change together because validation compares the type inside the blob
  // with the algorithm; changing one alone would be refused as "public_key". The id stays that of
  // rec.
  other.algorithm = b.algorithm;
  other.public_key = b.public_blob;
  ASSERT_TRUE(software_keys::store_software_key(*s, other, b.container));
  EXPECT_TRUE(software_keys::open_private_key(*s, rec.id)->equals(b.container));
  // The record's public key must fit the private key given with it.
  EXPECT_EQ(software_keys::store_software_key(*s, rec, b.container).error(), VaultError::invalid("private_key"));

  // A public-only key takes the private key of its own public key only.
  auto pub = record_for(a);
  ASSERT_TRUE(software_keys::add_public_key(*s, pub));
  // A public-only key has its own error kind, distinct from the "id" refusal for an unknown or
  // tombstoned key.
  EXPECT_EQ(software_keys::open_private_key(*s, pub.id).error().kind, K::private_key_missing);
  // This record and its container agree with each other, so the container check has nothing to
  // refuse. The "public_key" error therefore comes from the mismatch with the public-only key
  // already stored under this id.
  auto wrong = pub;
  wrong.algorithm = b.algorithm;
  wrong.public_key = b.public_blob;
  EXPECT_EQ(software_keys::store_software_key(*s, wrong, b.container).error(), VaultError::invalid("public_key"));
  ASSERT_TRUE(software_keys::store_software_key(*s, pub, a.container));
  // Storing the private key turns the entry into a full key under the same id.
  EXPECT_EQ(doc::get<records::SoftwareKey>(s->vdoc(), pub.id)->value().kind, records::SoftwareKeyKind::software);
  EXPECT_TRUE(software_keys::open_private_key(*s, pub.id)->equals(a.container));

  // A caller's copy still marked public-only is stored as a full key, so its
  // private key can be opened again.
  auto marked = record_for(b);
  marked.kind = records::SoftwareKeyKind::software_public;
  ASSERT_TRUE(software_keys::store_software_key(*s, marked, b.container));
  EXPECT_EQ(doc::get<records::SoftwareKey>(s->vdoc(), marked.id)->value().kind, records::SoftwareKeyKind::software);
  EXPECT_TRUE(software_keys::open_private_key(*s, marked.id)->equals(b.container));
}

// A passphrase-protected key is refused and nothing is written.
TEST_F(PrivateKeys, ProtectedKeysAreRefused) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("p", {"-t", "rsa", "-b", "2048"}, "correct horse");
  // Without this, an empty container from a failed ssh-keygen run would also be refused and the
  // test would pass for the wrong reason.
  ASSERT_FALSE(k.container.empty());
  auto seq = s->current_seq();
  auto before = deep(*s);
  // The container is well formed, but its cipher name is not "none", which is_unencrypted_openssh
  // requires.
  EXPECT_EQ(software_keys::store_software_key(*s, record_for(k), k.container).error(), VaultError::invalid("private_key"));
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_EQ(deep(*s), before);
}

// Damaged containers, built from a real one field by field.
TEST_F(PrivateKeys, ContainerLayoutTable) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  auto rec = record_for(k);
  const Bytes good = k.container;
  ASSERT_TRUE(software_keys::is_unencrypted_openssh(rec, good));
  // Big-endian, as Cursor::u32 reads it: be32(258) gives the bytes 0, 0, 1, 2.
  auto be32 = [](std::uint32_t v) { return Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; };
  // A length-prefixed string: str("none") gives 0, 0, 0, 4 and then the four letters.
  auto str = [&](std::string_view t) {
    Bytes b = be32(static_cast<std::uint32_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  // Writes the fields in the order openssh_layout reads them: magic, cipher, KDF, KDF options, key
  // count, public key, private section. The count is a bare 32-bit number without a length prefix,
  // and a single public key is written whatever nkeys says, so the "two keys" case differs from a
  // good container in the count alone.
  auto build = [&](std::string_view cipher, std::string_view kdf, Bytes kdfopts, std::uint32_t nkeys, const Bytes& pub,
                   const Bytes& priv) {
    Bytes b{'o', 'p', 'e', 'n', 's', 's', 'h', '-', 'k', 'e', 'y', '-', 'v', '1', 0};
    for (auto part : {str(cipher), str(kdf)}) b.insert(b.end(), part.begin(), part.end());
    auto ko = be32(static_cast<std::uint32_t>(kdfopts.size()));
    b.insert(b.end(), ko.begin(), ko.end());
    b.insert(b.end(), kdfopts.begin(), kdfopts.end());
    auto nk = be32(nkeys);
    b.insert(b.end(), nk.begin(), nk.end());
    for (const Bytes* part : {&pub, &priv}) {
      auto len = be32(static_cast<std::uint32_t>(part->size()));
      b.insert(b.end(), len.begin(), len.end());
      b.insert(b.end(), part->begin(), part->end());
    }
    return b;
  };
  // Filler bytes are enough, because the layout check looks only at whether the private section is
  // non-empty.
  const Bytes priv(64, 0x5a);
  // The control for the table: an unaltered build is accepted, so a refused build below owes its
  // refusal to the fields changed in its case.
  ASSERT_TRUE(software_keys::is_unencrypted_openssh(rec, build("none", "none", {}, 1, rec.public_key, priv)));
  Bytes trailing = good;
  trailing.push_back(0);
  // The last length field now claims one byte more than remains, so Cursor::string gives nothing.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes other_pub = rec.public_key;
  // Flipping one bit of the last byte keeps the blob's length and type name as they were, so only
  // the byte-for-byte comparison with the record can notice.
  other_pub.back() ^= 1;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Most rows change one field. The aes256-ctr row also names bcrypt, but it is already refused at
  // the cipher, which is read first; the "kdf bcrypt" row covers the KDF name by itself.
  const Case cases[] = {
      {"trailing byte", trailing},
      {"truncated", truncated},
      {"18 bytes", Bytes(good.begin(), good.begin() + 18)},
      {"kdf options of 1 byte", build("none", "none", {0}, 1, rec.public_key, priv)},
      {"two keys", build("none", "none", {}, 2, rec.public_key, priv)},
      {"cipher aes256-ctr", build("aes256-ctr", "bcrypt", {}, 1, rec.public_key, priv)},
      {"kdf bcrypt", build("none", "bcrypt", {}, 1, rec.public_key, priv)},
      {"another public key", build("none", "none", {}, 1, other_pub, priv)},
      {"empty private section", build("none", "none", {}, 1, rec.public_key, {})},
      {"bad magic", [&] { Bytes b = good; b[3] ^= 1; return b; }()},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(software_keys::is_unencrypted_openssh(rec, c.bytes).error(), VaultError::invalid("private_key"));
  }
  // A broken record is reported before the container is looked at.
  auto bad = rec;
  bad.name = "";
  // Record and container are both wrong here; the answer "name" shows that the record is validated
  // first.
  EXPECT_EQ(software_keys::is_unencrypted_openssh(bad, trailing).error(), VaultError::invalid("name"));
}

TEST_F(PrivateKeys, StateChecksComeFirst) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  auto rec = record_for(k);
  test_access::inside(*s).device_keys.recovery.emplace(crypto::ByteView(k.public_blob).first(16));
  EXPECT_EQ(software_keys::store_software_key(*s, rec, k.container).error().kind, K::recovery_unconfirmed);
  // Each state is undone before the next is set, so every refusal has a single possible cause.
  test_access::inside(*s).device_keys.recovery.reset();
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(software_keys::store_software_key(*s, rec, k.container).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  // Stored while the vault is still open, so that open_private_key below has a real key to find
  // and fails only because the vault is closed.
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container));
  s->set_closed(true);
  // The same record and key would otherwise be a success that writes nothing; a closed vault
  // refuses even that.
  EXPECT_EQ(software_keys::store_software_key(*s, rec, k.container).error().kind, K::storage_failed);
  EXPECT_EQ(software_keys::open_private_key(*s, rec.id).error().kind, K::storage_failed);
  EXPECT_EQ(software_keys::software_key_rows(*s).error().kind, K::storage_failed);
  EXPECT_EQ(software_keys::list_software(*s).error().kind, K::storage_failed);
}

TEST_F(PrivateKeys, TombstonedIdIsRefused) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  auto rec = record_for(k);
  // The tombstone is written for an id that has no entry under "keys", so the refusal can't depend
  // on a record being there.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto t = vd.doc.root("tombstones").child_map(rec.id.to_string());
    if (!t || !t->set("kind", "key")) return verr(K::document_invalid);
    return {};
  }));
  auto seq = s->current_seq();
  EXPECT_EQ(software_keys::store_software_key(*s, rec, k.container).error(), VaultError::invalid("id"));
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_EQ(software_keys::open_private_key(*s, rec.id).error(), VaultError::invalid("id"));
}

// What opening finds in the document when the entry is not as stored.
TEST_F(PrivateKeys, OpeningDamagedEntries) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  // Both records come from one key pair and agree in name, algorithm, public key and time; they
  // differ in id.
  auto a = record_for(k), b = record_for(k);
  ASSERT_TRUE(software_keys::store_software_key(*s, a, k.container));
  ASSERT_TRUE(software_keys::store_software_key(*s, b, k.container));
  auto seal_a = *stored_bytes(a.id, "private_key");
  // Overwrites the stored seal directly, without store_software_key. A null value removes the
  // field. The ASSERT inside leaves only the lambda, so a failed commit is reported but the test
  // goes on.
  auto set = [&](const RecordId& id, crdt::Value v) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      auto m = vd.doc.root("keys").child_map(id.to_string());
      if (!m || !(v.is_null() ? m->remove("private_key") : m->set("private_key", v))) return verr(K::document_invalid);
      return {};
    }));
  };
  // A seal moved to another record does not open there.
  set(b.id, crdt::Value(crdt::Bytes(seal_a)));
  // Since both records hold the same private key, this failure shows that a seal is bound to its
  // record and not just to the key inside.
  EXPECT_EQ(software_keys::open_private_key(*s, b.id).error().kind, K::authentication_failed);
  set(b.id, crdt::Value(crdt::Bytes{}));
  // An empty byte string is still a byte string, so it is treated as a seal that does not open and
  // not as a missing field.
  EXPECT_EQ(software_keys::open_private_key(*s, b.id).error().kind, K::authentication_failed);
  auto v2 = seal_a;
  v2[0] = 2;
  set(b.id, crdt::Value(crdt::Bytes(v2)));
  EXPECT_EQ(software_keys::open_private_key(*s, b.id).error().kind, K::authentication_failed);
  set(b.id, crdt::Value("text"));
  // A value that is not a byte string makes the entry itself invalid, so the error kind changes
  // from here on.
  EXPECT_EQ(software_keys::open_private_key(*s, b.id).error().kind, K::document_invalid);
  set(b.id, crdt::Value());
  // A full key without its private key field is a damaged document, unlike a public-only key,
  // which reports private_key_missing.
  EXPECT_EQ(software_keys::open_private_key(*s, b.id).error().kind, K::document_invalid);
  EXPECT_EQ(software_keys::open_private_key(*s, RecordId::make()).error(), VaultError::invalid("id"));
  // Storing again over a seal that does not open passes on that failure.
  set(b.id, crdt::Value(crdt::Bytes(seal_a)));
  EXPECT_EQ(software_keys::store_software_key(*s, b, k.container).error().kind, K::authentication_failed);
}

// A failing file operation leaves document, counters and files as before.
TEST_F(PrivateKeys, FailedWriteRollsBack) {
  KORVANE_REQUIRE_PEER(have_keygen(), "ssh-keygen");
  auto k = make("k", {"-t", "ed25519"});
  auto rec = record_for(k);
  using Op = sealed_files::faults::Op;
  // The snapshots are taken anew in each round, and the same record is used throughout, so a round
  // that left something behind would show up in its own comparisons.
  for (auto op : {Op::write, Op::fsync, Op::rename}) {
    auto before = deep(*s);
    auto seq = s->current_seq();
    auto files = names_in(dir / "journal");
    sealed_files::faults::arm(op, 1);
    auto r = software_keys::store_software_key(*s, rec, k.container);
    // Disarmed before the checks, so that the fault can't reach the file operations that follow.
    sealed_files::faults::disarm();
    EXPECT_EQ(r.error().kind, K::storage_failed);
    EXPECT_EQ(deep(*s), before);
    EXPECT_EQ(s->current_seq(), seq);
    // Comparing the file names shows that the failed write left no extra file in the journal
    // directory.
    EXPECT_EQ(names_in(dir / "journal"), files);
    EXPECT_FALSE(entry(rec.id));
  }
  // The same storage object must still accept the key after three failed attempts, without a
  // reopen.
  ASSERT_TRUE(software_keys::store_software_key(*s, rec, k.container));
  EXPECT_TRUE(software_keys::open_private_key(*s, rec.id)->equals(k.container));
}

}  // namespace
}  // namespace korvane::vault::test_access
