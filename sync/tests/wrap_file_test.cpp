// The wrap file: its writer, its reader's checks in order, and the device
// identity inside it signed over the 131-byte input (checked by python).
#include <gtest/gtest.h>

#include "common/crypto/base64.h"
#include "common/crypto/curve25519.h"
#include "sync/membership/wrap_file.h"
#include "sync/tests/oracle.h"
#include "vault/key_tree/wrap.h"

namespace korvane::sync::membership {
namespace {
using test::hex;
using test::id_from;
using K = VaultError::Kind;

// Every field is plain filler, and only the generation and the key id depend on the argument.
// entry(9) gets a key id of eight 0x09 bytes, so a test can find one wrap's text in a file that
// holds several. The signature is filler too, yet these entries read back without error, which
// shows that parsing does not verify wrap signatures.
WrapEntry entry(std::uint32_t generation) {
  WrapEntry e;
  e.generation = generation;
  e.sponsor = id_from(4);
  e.key_id.fill(static_cast<std::uint8_t>(generation));
  e.enc.fill(2);
  e.ct.fill(3);
  e.sig.fill(4);
  return e;
}

// The signature does not match the keys, so this identity suits only tests of the file's form. A
// reader test that passes with it shows that the self signature is checked separately, through
// check_identity.
DeviceIdentity identity(std::int64_t created_at) {
  DeviceIdentity d;
  d.sign_public_key.fill(5);
  d.kex_public_key.fill(6);
  d.signature.fill(7);
  d.created_at = created_at;
  return d;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SyncWrapFile, WritesCompactJsonInFieldOrderAndReadsItBack) {
  const RecordId vault = id_from(1), device = id_from(2);
  // Five wraps go in, out of order, one more than the file may hold. The reader refuses five, so
  // it is the writer that has to drop generation 1.
  const WrapList wraps = {entry(3), entry(9), entry(5), entry(7), entry(1)};
  const auto file = encode_wrap_file(wraps, vault, device, identity(-2));
  const std::string t = text_of(file);
  // rfind with position 0 can match only at the start of the text, so this is a prefix test. It
  // fixes the order of the leading fields as well as their spelling.
  EXPECT_EQ(t.rfind("{\"format\":1,\"vault_id\":\"" + vault.to_string() + "\",\"device_id\":\"" + device.to_string() +
                        "\",\"identity\":{\"sign_public_key\":\"",
                    0),
            0u);
  EXPECT_NE(t.find("\"created_at\":-2,\"self_sig\":\""), std::string::npos);
  EXPECT_NE(t.find("{\"generation\":9,\"key_id\":\"CQkJCQkJCQk\",\"kind\":1,\"sponsor\":\""), std::string::npos);
  EXPECT_EQ(t.find(' '), std::string::npos);
  auto parsed = parse_wrap_file(file);
  ASSERT_TRUE(parsed) << parsed.error().display();
  std::vector<std::uint32_t> g;
  for (const auto& w : parsed->wraps) g.push_back(w.generation);
  EXPECT_EQ(g, (std::vector<std::uint32_t>{9, 7, 5, 3}));  // the four highest, highest first
  // The whole entry is compared, so key id, enc, ct, signature and the kind must survive the
  // base64url round trip as well as the generation.
  EXPECT_EQ(parsed->wraps[0], entry(9));
  EXPECT_EQ(parsed->vault_id, vault);
  EXPECT_EQ(parsed->device_id, device);
  EXPECT_EQ(parsed->identity.created_at, -2);
  EXPECT_EQ(parsed->identity.sign_public_key, identity(0).sign_public_key);
  EXPECT_EQ(parsed->identity.signature, identity(0).signature);
}

// A well-formed file with one piece of text replaced.
std::string good_file(std::size_t wraps = 1) {
  WrapList l;
  // Generations count down from 10, so good_file(4) holds 10, 9, 8 and 7. Generation 10 is present
  // at any count above zero, and the cases below rely on that when they search for the encoded
  // fields of entry(10).
  for (std::size_t i = 0; i < wraps; ++i) l.push_back(entry(static_cast<std::uint32_t>(10 - i)));
  return text_of(encode_wrap_file(l, id_from(1), id_from(2), identity(5)));
}
// Only the first occurrence changes. If the text is missing, the expectation records which piece
// it was, and replace then throws std::out_of_range because npos lies past the end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(SyncWrapFile, ReaderChecksInOrder) {
  const std::string good = good_file();
  const std::string key_id = crypto::base64url_encode(entry(10).key_id);
  const std::string enc = crypto::base64url_encode(entry(10).enc);
  const std::string sponsor = id_from(4).to_string();
  std::string five = good_file(4);
  // The writer never emits more than four wraps, so the fifth is spliced in as text. The first
  // wrap object is copied, with the + 1 taking in its closing brace, and goes after a comma before
  // the end of the array. It repeats generation 10, but the expected error is the one for the
  // count.
  five = replaced(five, "]}", "," + five.substr(five.find("{\"generation\""), five.find("},{\"generation\"") - five.find("{\"generation\"") + 1) + "]}");
  std::string upper = sponsor;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // Each case changes one thing in a file that otherwise reads. A format above the known one is
  // reported apart from damage: 2 gives schema_too_new and carries the number 2, while 0 is simply
  // invalid. The key ids of 7 and 9 bytes keep the filler value 10, so only their length is wrong.
  struct Case {
    const char* what;
    std::string text;
    K kind;
    std::uint32_t schema = 0;
  } cases[] = {
      {"format 2", replaced(good, "\"format\":1", "\"format\":2"), K::schema_too_new, 2},
      {"format 0", replaced(good, "\"format\":1", "\"format\":0"), K::document_invalid},
      {"format as text", replaced(good, "\"format\":1", "\"format\":\"1\""), K::document_invalid},
      {"no format", replaced(good, "\"format\":1,", ""), K::document_invalid},
      {"a byte above 0x7f", replaced(good, "\"format\":1", "\"format\":1,\"x\":\"\xc3\xa9\""), K::document_invalid},
      {"trailing text", good + "x", K::document_invalid},
      {"a key twice", replaced(good, "\"format\":1", "\"format\":1,\"format\":1"), K::document_invalid},
      {"five wraps", five, K::input_too_large},
      {"key id of 7 bytes", replaced(good, key_id, crypto::base64url_encode(Bytes(7, 10))), K::document_invalid},
      {"key id of 9 bytes", replaced(good, key_id, crypto::base64url_encode(Bytes(9, 10))), K::document_invalid},
      {"sponsor in upper case", replaced(good, sponsor, upper), K::document_invalid},
      {"enc with pad characters", replaced(good, enc, enc + "="), K::document_invalid},
      {"kind 3", replaced(good, "\"kind\":1", "\"kind\":3"), K::document_invalid},
      {"vault id not an id", replaced(good, id_from(1).to_string(), "x"), K::document_invalid},
      {"short self signature", replaced(good, crypto::base64url_encode(identity(0).signature), "AAAA"), K::document_invalid},
  };
  for (const auto& c : cases) {
    auto r = parse_wrap_file(bytes_of(c.text));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().display();
    if (c.kind == K::schema_too_new) {
      EXPECT_EQ(r.error().schema, c.schema);
    }
  }
  // Four wraps still read, which puts the limit between four and five.
  EXPECT_TRUE(parse_wrap_file(bytes_of(good_file(4))));
}

TEST(SyncWrapFile, SizeLimitIsCheckedBeforeParsing) {
  const std::string good = good_file();
  // Trailing spaces are legal JSON whitespace, so the padded file stays valid and only its size is
  // under test. The subtraction is unsigned and needs the good file to be shorter than the limit.
  std::string at_limit = good + std::string(kMaxWrapFileBytes - good.size(), ' ');
  ASSERT_EQ(at_limit.size(), 16384u);
  EXPECT_TRUE(parse_wrap_file(bytes_of(at_limit)));
  auto over = parse_wrap_file(bytes_of(at_limit + " "));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, K::input_too_large);
  // Too large wins over garbage.
  auto garbage = parse_wrap_file(Bytes(16385, 0xff));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, K::input_too_large);
}

TEST(SyncWrapFile, TheListFormOfTheRecordReads) {
  // Here values are known by position alone: format, vault id, device id, the identity as its own
  // array, then the wraps. The order matches the object form, so reordering the fields of the
  // record would break this reading.
  const auto list = "[1,\"" + id_from(1).to_string() + "\",\"" + id_from(2).to_string() + "\",[\"" +
                    crypto::base64url_encode(identity(0).sign_public_key) + "\",\"" +
                    crypto::base64url_encode(identity(0).kex_public_key) + "\",-7,\"" +
                    crypto::base64url_encode(identity(0).signature) + "\"],[]]";
  auto r = parse_wrap_file(bytes_of(list));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->identity.created_at, -7);
  EXPECT_TRUE(r->wraps.empty());
}

TEST(SyncIdentity, SelfSignatureOverThe131ByteInputMatchesPython) {
  const RecordId vault = id_from(1), device = id_from(2);
  auto sign = *crypto::ed25519_generate();
  auto kex = *crypto::x25519_generate();
  // The negative time shows that the signed field is written as eight bytes of two's complement.
  for (std::int64_t created_at : {std::int64_t{1700000000000}, std::int64_t{-1}}) {
    DeviceIdentity id;
    id.sign_public_key = sign.public_key;
    id.kex_public_key = kex.public_key;
    id.created_at = created_at;
    const auto input = vault::devices::identity_signing_input(vault, device, id.sign_public_key, id.kex_public_key,
                                                              created_at);
    ASSERT_EQ(input.size(), 131u);
    ORACLE(py, (nlohmann::json{{"op", "ed25519"}, {"seed", hex(sign.seed)}, {"msg", hex(input)}}));
    EXPECT_EQ(py["public"], hex(sign.public_key));
    // The time fills the last eight bytes, 123 to 130, lowest byte first. 1700000000000 is
    // 0x18bcfe56800, which gives 00 68 e5 cf 8b 01 00 00.
    EXPECT_EQ(hex({input.data() + 123, 8}), created_at < 0 ? "ffffffffffffffff" : "0068e5cf8b010000");
    auto ours = vault::key_tree::sign(sign.seed, input);
    ASSERT_TRUE(ours);
    EXPECT_EQ(hex(*ours), py["sig"]);  // Ed25519 is deterministic
    id.signature = *ours;
    EXPECT_TRUE(vault::devices::check_identity(id, vault, device));
    // Both ids are part of the signed input, so an identity copied to another vault or another
    // device no longer verifies.
    EXPECT_FALSE(vault::devices::check_identity(id, id_from(3), device));
    EXPECT_FALSE(vault::devices::check_identity(id, vault, id_from(3)));
    // Through the file and back it still verifies.
    auto parsed = parse_wrap_file(encode_wrap_file({}, vault, device, id));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(vault::devices::check_identity(parsed->identity, vault, device));
  }
}

}  // namespace
}  // namespace korvane::sync::membership
