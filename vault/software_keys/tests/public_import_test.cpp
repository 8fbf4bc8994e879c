// Importing public key lines: ssh-keygen's own lines, hand-built security-key
// lines, and the preview/apply steps against keys already in the vault.
#include "common/crypto/base64.h"
#include "vault/doc/records_access.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/tests/keygen.h"
#include "vault/software_keys/tests/key_vault.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

// These tests turn a public key into a text line, run it through the preview, which proposes a
// record and lists keys already in the vault that match it, and in some cases hand that preview to
// the apply step, which writes the record or reuses a match. Lines come from ssh-keygen or from
// blobs assembled here byte by byte, so that a single detail can be wrong. The fixture supplies
// the open vault s. Comparing its current_seq before and after a call shows whether a journal
// entry was written. The last test covers the direct add, which takes a record without a preview.
std::string line_of(const Bytes& blob, std::string_view alg, std::string_view comment = {}) {
  std::string l = std::string(alg) + " " + crypto::base64_encode(blob);
  if (!comment.empty()) l += " " + std::string(comment);
  return l;
}

struct PublicImport : KeyVault {
  testsupport::TempDir keydir;
  int n = 0;
  // The counter gives the keys of one test different file names, k0, k1 and so on, so they can
  // share keydir without colliding.
  std::optional<GeneratedKey> make(std::vector<std::string> args) {
    return keygen(keydir.path(), "k" + std::to_string(n++), std::move(args));
  }
};

TEST_F(PublicImport, SshKeygenLines) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("ssh-keygen").has_value(), "ssh-keygen");
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  // RSA is tried on both sides of its lower limit: 2048 bits pass, 2047 do not.
  const Case cases[] = {
      {{"-t", "ed25519"}, true},          {{"-t", "ecdsa", "-b", "256"}, true}, {{"-t", "ecdsa", "-b", "384"}, true},
      {{"-t", "ecdsa", "-b", "521"}, true}, {{"-t", "rsa", "-b", "2048"}, true}, {{"-t", "rsa", "-b", "4096"}, true},
      {{"-t", "rsa", "-b", "1024"}, false}, {{"-t", "rsa", "-b", "2047"}, false},
  };
  for (const auto& c : cases) {
    // Ed25519 has only two arguments, so the size in args[3] is read only when more than two are
    // present.
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[3] : ""));
    auto k = make(c.args);
    ASSERT_TRUE(k);
    auto p = software_keys::preview_public_key_import(*s, "imported", k->public_line, 42);
    if (!c.accepted) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), VaultError::invalid("public_key"));
      // A refused line has no preview, and everything below reads *p.
      continue;
    }
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->record.public_key, k->public_blob);
    EXPECT_EQ(p->record.algorithm, k->algorithm);
    EXPECT_EQ(p->record.comment, "test@" + k->path.filename().string());
    EXPECT_EQ(p->record.name, "imported");
    EXPECT_EQ(p->record.created_at, 42);
    EXPECT_FALSE(p->is_security_key);
    // Keys from earlier rounds are in the same vault, also named "imported". The list is still
    // empty because matching goes by the key, not by its name.
    EXPECT_TRUE(p->matches.empty());
    // The fingerprint is the one ssh-keygen prints.
    auto fp = testsupport::run({testsupport::find_program("ssh-keygen")->string(), "-l", "-E", "sha256", "-f",
                                k->path.string() + ".pub"});
    EXPECT_NE(fp.output.find(software_keys::sha256_fingerprint(p->record)), std::string::npos) << fp.output;
    // The preview is moved into the apply step, so the checks on p->record have to come before
    // this call.
    auto id = software_keys::apply_public_key_import(*s, std::move(*p), std::nullopt);
    ASSERT_TRUE(id);
    auto stored = doc::get<records::SoftwareKey>(s->vdoc(), *id);
    // The lookup has two layers: the outer one fails if the read fails, the inner one is empty if
    // no such record exists.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->kind, records::SoftwareKeyKind::software_public);
  }
}

// An RSA blob with exponent 65537 and the modulus mpint bytes as given.
Bytes rsa_blob(const Bytes& modulus) {
  Bytes b;
  // The SSH format puts the exponent before the modulus, each with its own length prefix.
  put_string(b, "ssh-rsa");
  // The first byte, 0x01, has its top bit clear, so this positive number needs no zero byte in
  // front.
  put_string(b, Bytes{0x01, 0x00, 0x01});
  put_string(b, modulus);
  return b;
}
// Builds an odd number whose bit length is set by its first byte. With 256 bytes, 0xc3 (binary
// 11000011) gives 2048 bits and 0x43 (01000011) gives 2047. The optional zero byte comes on top of
// the given size, so modulus(256, 0xc3, true) is 257 bytes long.
Bytes modulus(std::size_t bytes, std::uint8_t first, bool leading_zero) {
  Bytes m(bytes, 0x5b);
  m[0] = first;
  m.back() = 0x01;
  if (leading_zero) m.insert(m.begin(), 0x00);
  return m;
}

TEST_F(PublicImport, RsaModulusSizes) {
  struct Case {
    const char* what;
    Bytes modulus;
    bool accepted;
  };
  // An mpint is signed: a set top bit without a zero byte means a negative number, and a second
  // zero byte is not the shortest form. Both are refused although the digits are those of a
  // 2048-bit modulus.
  const Case cases[] = {
      {"2048 bits after a zero byte", modulus(256, 0xc3, true), true},
      {"2047 bits", modulus(256, 0x43, false), false},
      {"top bit set without a zero byte", modulus(256, 0xc3, false), false},
      {"two zero bytes", [] { auto m = modulus(256, 0xc3, true); m.insert(m.begin(), 0x00); return m; }(), false},
      {"4096 bits", modulus(512, 0xd1, true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = software_keys::preview_public_key_import(*s, "rsa", line_of(rsa_blob(c.modulus), "ssh-rsa"), 1);
    if (c.accepted) {
      ASSERT_TRUE(p) << p.error().display();
      // The record keeps the blob byte for byte, including the zero byte in front of the modulus.
      EXPECT_EQ(p->record.public_key, rsa_blob(c.modulus));
      EXPECT_EQ(p->record.algorithm, "ssh-rsa");
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), VaultError::invalid("public_key"));
    }
  }
  // DSA is refused whatever its size.
  Bytes dsa;
  put_string(dsa, "ssh-dss");
  // The four numbers are p, q, g and y, with q, at i == 1, the short one. Their first byte 0x61
  // has its top bit clear, so each is a well-formed mpint and the refusal is not owed to a bad
  // encoding.
  for (int i = 0; i < 4; ++i) put_string(dsa, modulus(i == 1 ? 32 : 384, 0x61, false));
  auto p = software_keys::preview_public_key_import(*s, "dsa", line_of(dsa, "ssh-dss"), 1);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), VaultError::invalid("public_key"));
}

TEST_F(PublicImport, LineShapes) {
  const auto blob = ed25519_blob();
  const auto base = line_of(blob, "ssh-ed25519");
  struct Case {
    const char* what;
    std::string line;
    const char* field;  // nullptr: accepted
  };
  // The expected field shows which check fires. Control characters, a wrong algorithm and an
  // overlong line count against the whole line as "public_key", while bad UTF-8, more than 256
  // characters or a non-NFC form count against "comment". The last line is base, one space and
  // 65536 - base.size() characters, which makes 65537 whatever the size of base.
  const Case cases[] = {
      {"trailing newline and spaces", base + " me@host\n  ", nullptr},
      {"tab between parts", "ssh-ed25519\t" + crypto::base64_encode(blob) + "\tme", nullptr},
      {"U+0085 between parts", "ssh-ed25519\xc2\x85" + crypto::base64_encode(blob), "public_key"},
      {"NUL inside", base + " a\x01b", "public_key"},
      {"DEL inside", base + " a\x7f", "public_key"},
      {"algorithm not the blob's", line_of(blob, "ssh-rsa"), "public_key"},
      {"bad base64", "ssh-ed25519 AAAA!", "public_key"},
      {"security key (ECDSA)", line_of(sk_ecdsa_blob(), "sk-ecdsa-sha2-nistp256@openssh.com"), nullptr},
      {"comment not UTF-8", base + " \xff\xfe", "comment"},
      {"comment of 257", base + " " + std::string(257, 'c'), "comment"},
      {"comment of 256", base + " " + std::string(256, 'c'), nullptr},
      {"comment with C1 control", base + " a\xc2\x9b", "public_key"},
      {"comment not NFC", base + " e\xcc\x81", "comment"},
      {"line of 65537", base + " " + std::string(65536 - base.size(), 'c'), "public_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = software_keys::preview_public_key_import(*s, "n", c.line, 1);
    if (!c.field) {
      EXPECT_TRUE(p) << p.error().display();
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), VaultError::invalid(c.field));
    }
  }
  // A comment-less line leaves the record without one.
  EXPECT_FALSE(software_keys::preview_public_key_import(*s, "n", base, 1)->record.comment);
}

TEST_F(PublicImport, UnusableNamesBecomeTheFingerprint) {
  auto line = line_of(ed25519_blob(), "ssh-ed25519");
  // One name is empty, one is a character over the limit of 128, and one has a space in front. The
  // padded name is replaced too, not trimmed.
  for (std::string name : {std::string(), std::string(129, 'x'), std::string(" padded")}) {
    auto p = software_keys::preview_public_key_import(*s, name, line, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->record.name, software_keys::sha256_fingerprint(p->record));
  }
  // Exactly 128 characters is still a usable name and is kept as given.
  EXPECT_EQ(software_keys::preview_public_key_import(*s, std::string(128, 'x'), line, 1)->record.name, std::string(128, 'x'));
}

TEST_F(PublicImport, ApplyWithMatchesAndStaleness) {
  auto line = line_of(ed25519_blob(), "ssh-ed25519");
  // Nothing matches: the key is added once.
  auto first = software_keys::preview_public_key_import(*s, "first", line, 1);
  ASSERT_TRUE(first);
  // The apply step consumes its preview, so the copy has to be taken before the move.
  auto copy = *first;
  auto id = software_keys::apply_public_key_import(*s, std::move(*first), std::nullopt);
  ASSERT_TRUE(id);
  // The same preview again is stale: the key now exists.
  auto seq = s->current_seq();
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(copy), std::nullopt).error().kind, K::import_preview_stale);
  // An unchanged sequence number shows that the refused apply wrote no journal entry.
  EXPECT_EQ(s->current_seq(), seq);

  // A new preview sees the match; reusing it returns that id and writes nothing.
  auto second = software_keys::preview_public_key_import(*s, "second", line, 2);
  ASSERT_TRUE(second);
  // The match carries the stored name "first", not the name given to this preview.
  ASSERT_EQ(second->matches, (std::vector<software_keys::KeyMatch>{{*id, "first"}}));
  // Each case below starts from a copy of this preview and changes one thing, so the stale result
  // can be traced to that change.
  auto keep = *second;
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(*second), *id), *id);
  EXPECT_EQ(s->current_seq(), seq);
  // Without a choice, or with an id not among the matches, it is stale.
  auto again = keep;
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(again), std::nullopt).error().kind, K::import_preview_stale);
  again = keep;
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(again), RecordId::make()).error().kind, K::import_preview_stale);
  // A preview made for another vault.
  again = keep;
  // The chosen id is still a valid match here, so only the vault id can make the preview stale.
  again.vault_id = RecordId::make();
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(again), *id).error().kind, K::import_preview_stale);
  // The chosen key no longer has that fingerprint.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto rec = **doc::get<records::SoftwareKey>(vd, *id);
    // The record stays under its id but holds another key. The id is therefore still in the
    // preview's matches and still exists, and only a fresh look at the stored blob can tell the
    // difference.
    rec.public_key = sk_ed25519_blob();
    return doc::put<records::SoftwareKey>(vd, *id, rec);
  }));
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(keep), *id).error().kind, K::import_preview_stale);
}

TEST_F(PublicImport, MatchesFindEveryKindOfKey) {
  // This key is stored as a security key, not a software key, and the preview below still has to
  // find it.
  ASSERT_TRUE(security_keys::add_security_key(*s, {"yk", sk_ed25519_blob(), SecretBytes(Bytes{1, 2, 3}), std::nullopt, 1}, 5));
  auto line = line_of(sk_ed25519_blob(), "sk-ssh-ed25519@openssh.com");
  auto p = software_keys::preview_public_key_import(*s, "again", line, 1);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_security_key);
  ASSERT_EQ(p->matches.size(), 1u);
  EXPECT_EQ(p->matches[0].name, "yk");
  // A security key is never added as a new software key.
  auto fresh = software_keys::preview_public_key_import(*s, "sk", line_of(sk_ecdsa_blob(), "sk-ecdsa-sha2-nistp256@openssh.com"), 1);
  ASSERT_TRUE(fresh);
  // The preview accepts the line and the refusal comes only on apply, because with no match to
  // reuse the key would have to be added.
  EXPECT_EQ(software_keys::apply_public_key_import(*s, std::move(*fresh), std::nullopt).error(), VaultError::invalid("security_key"));
}

TEST_F(PublicImport, AddPublicKeyIsIdempotent) {
  auto p = software_keys::preview_public_key_import(*s, "k", line_of(ed25519_blob(), "ssh-ed25519"), 1);
  ASSERT_TRUE(p);
  ASSERT_TRUE(software_keys::add_public_key(*s, p->record));
  auto seq = s->current_seq();
  // Adding the same record again succeeds, and the unchanged sequence number shows that nothing
  // was written.
  EXPECT_TRUE(software_keys::add_public_key(*s, p->record));
  EXPECT_EQ(s->current_seq(), seq);
  auto other = p->record;
  // The copy keeps the stored key's id, and its new blob and algorithm agree with each other. What
  // is refused is a different key under an id already taken.
  other.public_key = sk_ed25519_blob();
  other.algorithm = "sk-ssh-ed25519@openssh.com";
  EXPECT_EQ(software_keys::add_public_key(*s, other).error(), VaultError::invalid("public_key"));
  // The vault's state is checked even for a record that is already stored: an add that would
  // change nothing still fails.
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(software_keys::add_public_key(*s, p->record).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  s->set_closed(true);
  EXPECT_EQ(software_keys::add_public_key(*s, p->record).error().kind, K::storage_failed);
  s->set_closed(false);
  // Not held back by an unconfirmed recovery key.
  test_access::inside(*s).device_keys.recovery.emplace(Bytes(32, 1));
  auto q = software_keys::preview_public_key_import(*s, "k2", line_of(sk_ecdsa_blob(), "sk-ecdsa-sha2-nistp256@openssh.com"), 1);
  // q holds a key the vault does not have, so this add must really write. Repeating p->record
  // would succeed without writing and prove nothing.
  EXPECT_TRUE(software_keys::add_public_key(*s, q->record));
}

}  // namespace
}  // namespace korvane::vault::test_access
