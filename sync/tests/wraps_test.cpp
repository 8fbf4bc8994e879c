// Wraps, their signatures and the wrap file, with the python oracle opening
// our HPKE psk wraps by its own key schedule (checked first on the RFC 9180
// psk-mode vector) and verifying our signatures.
#include <gtest/gtest.h>

#include <fstream>

#include "common/crypto/curve25519.h"
#include "sync/membership/wrap_file.h"
#include "sync/tests/oracle.h"

namespace korvane::sync::membership {
namespace {
using test::hex;
using test::id_from;
using test::key_of;
using test::unhex;
using K = VaultError::Kind;

// The key pairs are drawn afresh for each member while the id is fixed by the number, so no test
// may expect particular key, enc or ct bytes.
struct Member {
  crypto::X25519KeyPair kex = *crypto::x25519_generate();
  crypto::Ed25519KeyPair sign = *crypto::ed25519_generate();
  RecordId id;
  explicit Member(std::uint8_t n) : id(id_from(n)) {}
};

// Both keys are the same for every generation: vk is key_of(1) and fk is key_of(2). Tests
// recognise an opened wrap by them and derive the device-wrap key from key_of(2).
KeyMaterial material(std::uint32_t generation) { return {generation, key_of(1), key_of(2)}; }

// The values of the psk-mode section of the vector file.
std::map<std::string, std::string> psk_vector() {
  std::ifstream in(KORVANE_SOURCE_DIR "/common/crypto/tests/data/hpke-x25519-sha256-chacha20poly1305.txt");
  std::map<std::string, std::string> out;
  std::string line, key;
  bool in_psk = false;
  while (std::getline(in, line)) {
    // Each heading switches the flag on or off, so fields of the same name in other sections are
    // not mixed in.
    if (line.rfind("### ", 0) == 0) in_psk = line == "### PSK Setup Information";
    if (!in_psk || line.empty() || line[0] == '#' || line[0] == '~') continue;
    auto colon = line.find(':');
    if (colon != std::string::npos && line.find_first_not_of("0123456789abcdef") != std::string::npos) {
      key = line.substr(0, colon);
      auto rest = line.substr(colon + 1);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      // The first value of a name wins, which leaves the encryption at sequence 0. For a repeated
      // name the key is cleared, so that its continuation lines are skipped and not appended to
      // the first value.
      if (!out.contains(key)) out[key] = rest;
      else key.clear();
    } else if (!key.empty()) {
      out[key] += line;
    }
  }
  return out;
}

// The oracle is itself checked here against published values, so that its agreement with our wraps
// in the tests below means something.
TEST(SyncWraps, OracleKeyScheduleMatchesThePskVector) {
  auto v = psk_vector();
  // A missing section would leave the map empty, and operator[] would then give an empty string,
  // so this also catches a file that was not read.
  ASSERT_EQ(v["mode"], "1");
  ORACLE(r, (nlohmann::json{{"op", "hpke_open"}, {"sk", v["skRm"]}, {"enc", v["enc"]}, {"info", v["info"]},
                            {"psk", v["psk"]}, {"psk_id", v["psk_id"]}, {"ct", v["ct"]}, {"aad", v["aad"]},
                            {"exporter_context", ""}, {"export_length", 32}}));
  EXPECT_EQ(r["key"], v["key"]);
  EXPECT_EQ(r["base_nonce"], v["base_nonce"]);
  EXPECT_EQ(r["exporter_secret"], v["exporter_secret"]);
  EXPECT_EQ(r["plain"], v["pt"]);  // the first encryption, sequence 0
  EXPECT_EQ(r["export"], v["exported_value"]);
}

TEST(SyncWraps, PythonOpensOurWrapAndComputesTheSameCode) {
  const Member r(2);
  const RecordId vault = id_from(1);
  const Key32 psk = key_of(7);
  for (auto kind : {WrapKind::device, WrapKind::qr, WrapKind::recovery, WrapKind::password}) {
    // The four bytes of this generation all differ, so a wrong byte order would show. It appears
    // as 04030201 in both the info and the plaintext.
    auto sealed = seal_wrap(kind, vault, r.id, r.kex.public_key, psk, material(0x01020304));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->enc.size(), 32u);
    // The plaintext is 4 bytes of generation and two keys of 32, 68 in all, and the Poly1305 tag
    // adds 16.
    EXPECT_EQ(sealed->ct.size(), 84u);
    EXPECT_LT(sealed->code, 1000000u);
    // The info is put together by hand and not taken from the library: a fixed 16-byte prefix,
    // vault id, kind byte, recipient id and generation. A change to any of these in the library
    // makes the opening fail.
    ORACLE(o, (nlohmann::json{{"op", "hpke_open"}, {"sk", hex(r.kex.private_key)}, {"enc", hex(sealed->enc)},
                              {"info", "6b6f7276616e652f76312f7772617000" + hex(vault.bytes()) +
                                           hex(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(kind)}) +
                                           hex(r.id.bytes()) + "04030201"},
                              {"psk", hex(psk)}, {"psk_id", hex(as_bytes(psk_id(kind)))}, {"ct", hex(sealed->ct)},
                              {"exporter_context", hex(as_bytes("korvane/v1/enroll-code"))}, {"export_length", 4}}));
    ASSERT_TRUE(o["plain"].is_string()) << static_cast<int>(kind);
    EXPECT_EQ(o["plain"], "04030201" + hex(key_of(1)) + hex(key_of(2)));
    const auto e = unhex(o["export"].get<std::string>());
    // Unlike the generation, the exported bytes are read highest first. 00 0f 42 41 is 1000001,
    // which gives code 1. The first byte is widened to unsigned before the shift, since shifting
    // it as an int could reach the sign bit.
    EXPECT_EQ(sealed->code, ((std::uint32_t{e[0]} << 24) | (e[1] << 16) | (e[2] << 8) | e[3]) % 1000000);
    // And our own opening agrees.
    auto opened = open_wrap(kind, vault, r.id, r.kex.private_key, psk, 0x01020304, sealed->enc, sealed->ct);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->code, sealed->code);
    EXPECT_EQ(opened->material.vk, key_of(1));
    EXPECT_EQ(opened->material.fk, key_of(2));
  }
}

TEST(SyncWraps, OpeningFailsForAnyOtherBinding) {
  const Member r(2), other(3);
  const RecordId vault = id_from(1);
  const Key32 psk = key_of(7);
  auto sealed = seal_wrap(WrapKind::device, vault, r.id, r.kex.public_key, psk, material(5));
  ASSERT_TRUE(sealed);
  struct Case {
    const char* what;
    WrapKind kind;
    RecordId vault, recipient;
    crypto::ByteView secret;
    Key32 psk;
    std::uint32_t generation;
  } cases[] = {
      {"another generation", WrapKind::device, vault, r.id, r.kex.private_key, psk, 6},
      {"another recipient id", WrapKind::device, vault, other.id, r.kex.private_key, psk, 5},
      {"another vault", WrapKind::device, id_from(4), r.id, r.kex.private_key, psk, 5},
      {"another kind", WrapKind::qr, vault, r.id, r.kex.private_key, psk, 5},
      {"another secret", WrapKind::device, vault, r.id, other.kex.private_key, psk, 5},
      {"another psk", WrapKind::device, vault, r.id, r.kex.private_key, key_of(8), 5},
  };
  // Each case differs from the sealed wrap in one argument, and all give the same error kind, so
  // the caller is not told which one was wrong.
  for (const auto& c : cases) {
    auto o = open_wrap(c.kind, c.vault, c.recipient, c.secret, c.psk, c.generation, sealed->enc, sealed->ct);
    ASSERT_FALSE(o) << c.what;
    EXPECT_EQ(o.error().kind, K::authentication_failed) << c.what;
  }
  // The unchanged arguments still open the wrap, so the failures above come from the changed
  // argument.
  EXPECT_TRUE(open_wrap(WrapKind::device, vault, r.id, r.kex.private_key, psk, 5, sealed->enc, sealed->ct));
}

TEST(SyncWraps, SignedWrapVerifiesInPythonAndFailsElsewhere) {
  const Member sponsor(1), r(2);
  const RecordId vault = id_from(9);
  auto e = wrap_key(vault, material(3), {sponsor.id, sponsor.sign.seed}, {r.id, r.kex.public_key});
  ASSERT_TRUE(e);
  // The key id depends on vk alone, not on the generation or the recipient.
  EXPECT_EQ(e->key_id, key_id(key_of(1)));
  EXPECT_EQ(e->sponsor, sponsor.id);
  const auto input = wrap_signing_input(*e, vault, r.id);
  EXPECT_EQ(hex({input.data(), 16}), hex(as_bytes("korvane/v1/wrap\n")));
  // The kind sits at byte 76, after the 16-byte prefix and fields of 16, 16, 4, 8 and 16 bytes.
  // Moving or resizing a field before it would break signatures already made.
  EXPECT_EQ(input[16 + 16 + 16 + 4 + 8 + 16], 1);  // the kind number
  ORACLE(v, (nlohmann::json{{"op", "ed25519_verify"}, {"public", hex(sponsor.sign.public_key)}, {"msg", hex(input)},
                            {"sig", hex(e->sig)}}));
  EXPECT_TRUE(v["ok"].get<bool>());
  EXPECT_TRUE(verify_wrap(*e, vault, r.id, sponsor.sign.public_key));
  EXPECT_FALSE(verify_wrap(*e, vault, sponsor.id, sponsor.sign.public_key));
  EXPECT_FALSE(verify_wrap(*e, id_from(8), r.id, sponsor.sign.public_key));
  EXPECT_FALSE(verify_wrap(*e, vault, r.id, r.sign.public_key));
  // Only the kind changes and the signature is kept, which shows that a signed device wrap cannot
  // be passed off as one of another kind.
  auto changed = *e;
  changed.kind = WrapKind::qr;
  EXPECT_FALSE(verify_wrap(changed, vault, r.id, sponsor.sign.public_key));
  // The recipient opens it with the device-wrap key derived from fk.
  auto o = open_wrap(WrapKind::device, vault, r.id, r.kex.private_key, device_wrap_psk(vault, key_of(2)), 3,
                     e->enc, e->ct);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->material.vk, key_of(1));
}

std::vector<std::uint32_t> generations(const WrapList& l) {
  std::vector<std::uint32_t> g;
  for (const auto& e : l) g.push_back(e.generation);
  return g;
}
// The list is filled directly, without insert_wrap, so it can start with more than four entries or
// in an order that insert_wrap would not leave.
WrapList list_of(std::initializer_list<std::uint32_t> g) {
  WrapList l;
  for (auto x : g) l.push_back(WrapEntry{.generation = x});
  return l;
}

// In the first case 7 replaces the old 7 and 5 goes, being below the floor of 6 and also fifth in
// line. In the second the added 3 stays although it is below the floor. In the third the floor is
// 0, and 1 goes only because four higher ones remain.
TEST(SyncWraps, InsertKeepsTheFourHighestAboveTheFloor) {
  struct Case {
    std::initializer_list<std::uint32_t> before;
    std::uint32_t added, floor;
    std::vector<std::uint32_t> after;
  } cases[] = {
      {{9, 8, 7, 6, 5}, 7, 6, {9, 8, 7, 6}},
      {{9, 8}, 3, 6, {9, 8, 3}},
      {{4, 3, 2, 1}, 5, 0, {5, 4, 3, 2}},
      {{}, 1, 0, {1}},
  };
  for (const auto& c : cases) {
    auto l = list_of(c.before);
    auto e = WrapEntry{.generation = c.added, .sponsor = id_from(1)};
    insert_wrap(l, e, c.floor);
    // The generations are compared in list order, so this checks the descending order as well as
    // which entries remain.
    EXPECT_EQ(generations(l), c.after);
  }
  // The new entry replaces the old one of its generation.
  auto l = list_of({7});
  insert_wrap(l, WrapEntry{.generation = 7, .sponsor = id_from(3)}, 0);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].sponsor, id_from(3));
}

}  // namespace
}  // namespace korvane::sync::membership
