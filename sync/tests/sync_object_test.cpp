// Key ids, sync keys and the sealed objects, against python's hashlib and
// cryptography (XChaCha20-Poly1305 as HChaCha20 before ChaCha20-Poly1305).
#include <gtest/gtest.h>

#include <cstring>

#include "sync/membership/errors.h"
#include "sync/membership/sync_object.h"
#include "sync/tests/oracle.h"

namespace korvane::sync::membership {
namespace {
using test::hex;
using test::id_from;
using test::key_of;
using test::unhex;
using K = VaultError::Kind;

// Checks how sync keys are derived from a vault key, how objects are sealed and opened with them,
// which spans lie between two versions, and which sync codes the failures become. Python serves as
// a second implementation in both directions: it derives the same keys and opens what seal_object
// made, and it seals hand-built payloads that open_object must judge. The object tests share one
// key, writer and generation through Sealed, so that a case can change one thing at a time. An
// object is a 64-byte header, a 24-byte nonce, and the encrypted payload with its 16-byte tag.
TEST(SyncKeys, KeyIdAndDerivedKeysMatchPython) {
  const RecordId vault = id_from(1), other = id_from(2);
  for (std::uint8_t fill : {0, 0x80}) {
    const Key32 vk = key_of(fill);
    ORACLE(kid, (nlohmann::json{{"op", "kid"}, {"key", hex(vk)}}));
    EXPECT_EQ(hex(key_id(vk)), kid["id"]);
    const SyncKey sk = sync_key_of(vault, 7, vk);
    EXPECT_EQ(sk.key_id, key_id(vk));
    // The number form of a key id must turn back into the same bytes, so the two conversions have
    // to agree on byte order.
    EXPECT_EQ(key_id_bytes(key_id_number(sk.key_id)), sk.key_id);
    ORACLE(hk, (nlohmann::json{{"op", "hkdf"}, {"salt", hex(vault.bytes())}, {"ikm", hex(vk)}, {"info", "korvane/v1/sync"}}));
    EXPECT_EQ(hex(sk.key), hk["key"]);
    // Salt and input key are the same as for the sync key; only the info label keeps the two
    // derived keys apart.
    ORACLE(psk, (nlohmann::json{{"op", "hkdf"}, {"salt", hex(vault.bytes())}, {"ikm", hex(vk)}, {"info", "korvane/v1/wrap-psk"}}));
    EXPECT_EQ(hex(device_wrap_psk(vault, vk)), psk["key"]);
    // The salt is the vault: the same key under another vault differs.
    EXPECT_NE(hex(sync_key_of(other, 7, vk).key), hex(sk.key));
  }
  EXPECT_NE(key_id(key_of(0)), key_id(key_of(1)));
}

// The generation 3 stands both in the key and in expect, and python_object writes it by hand as
// well. All three must change together, or objects meant to open will be refused.
struct Sealed {
  SyncKey key = sync_key_of(id_from(1), 3, key_of(9));
  RecordId writer = id_from(5);
  ObjectExpect expect(ObjectKind kind, std::uint64_t seq) const { return {kind, 3, writer, seq}; }
};

TEST(SyncObjects, PaddingFollowsTheKindsUnit) {
  Sealed s;
  // The payload is a 24-byte head, 16 bytes for each span, and the body, padded to a multiple of
  // 256 for a log and 4096 for a snapshot. With two spans the head part is 56, so a body of 4096 -
  // 56 fills one unit exactly and one more byte takes a second unit.
  struct Case {
    ObjectKind kind;
    std::size_t spans, body, padded;
  } cases[] = {
      {ObjectKind::log, 0, 232, 256},       // 24 + 232 = 256: no padding
      {ObjectKind::log, 1, 216, 256},       // 24 + 16 + 216 = 256
      {ObjectKind::log, 0, 233, 512},       // 257 pads to 512
      {ObjectKind::snapshot, 0, 0, 4096},
      {ObjectKind::snapshot, 2, 4096 - 56, 4096},
      {ObjectKind::snapshot, 2, 4096 - 55, 8192},
  };
  for (const auto& c : cases) {
    Bytes body(c.body, 0xab);
    ObjectContent content;
    // Peers go in descending, 10 and then 9, so the ascending order found after opening can only
    // come from sealing.
    for (std::size_t i = 0; i < c.spans; ++i) content.spans.push_back({10 - i, 0, 5});
    content.body = body;
    // A negative time must survive the round trip, which shows the field is signed.
    content.created_at = -5;
    auto sealed = seal_object(s.key, c.kind, s.writer, 42, content);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.padded + kObjectOverhead) << c.body;
    auto opened = open_object(s.key, s.expect(c.kind, 42), *sealed);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(Bytes(opened->body().begin(), opened->body().end()), body);
    EXPECT_EQ(opened->created_at, -5);
    EXPECT_EQ(opened->version, 1u);
    ASSERT_EQ(opened->spans.size(), c.spans);
    // Sealing sorted the spans by peer.
    for (std::size_t i = 1; i < c.spans; ++i) EXPECT_LT(opened->spans[i - 1].peer, opened->spans[i].peer);
  }
}

TEST(SyncObjects, PythonOpensWhatWeSealWithTheHeaderAsAssociatedData) {
  Sealed s;
  const Bytes body = {'d', 'o', 'c'};
  ObjectContent content{{{0x0102030405060708ull, 1, 9}}, body, 1700000000123, 1};
  auto sealed = seal_object(s.key, ObjectKind::log, s.writer, 0x1122334455667788ull, content);
  ASSERT_TRUE(sealed);
  const Bytes& b = *sealed;
  // Eight magic bytes, then format 1, kind 1 for a log, and two zero bytes. The numbers after
  // them, generation and sequence, are little-endian.
  EXPECT_EQ(hex({b.data(), 12}), "894b4f52560d0a1a01010000");
  EXPECT_EQ(hex({b.data() + 12, 4}), "03000000");
  EXPECT_EQ(hex({b.data() + 16, 8}), hex(s.key.key_id));
  EXPECT_EQ(hex({b.data() + 24, 16}), hex(s.key.vault_id.bytes()));
  EXPECT_EQ(hex({b.data() + 40, 16}), hex(s.writer.bytes()));
  EXPECT_EQ(hex({b.data() + 56, 8}), "8877665544332211");
  // The nonce lies at 64, outside the associated data, which is exactly the first 64 bytes. The
  // ciphertext runs from 88 to the end and includes the tag.
  ORACLE(r, (nlohmann::json{{"op", "xopen"}, {"key", hex(s.key.key)}, {"nonce", hex({b.data() + 64, 24})},
                            {"aad", hex({b.data(), 64})}, {"ct", hex({b.data() + 88, b.size() - 88})}}));
  ASSERT_TRUE(r["plain"].is_string());
  const Bytes plain = unhex(r["plain"].get<std::string>());
  ASSERT_EQ(plain.size(), 256u);
  // In little-endian order: head length 40 (24 plus one span of 16), body length 3, the creation
  // time in eight bytes, version 1 and span count 1.
  EXPECT_EQ(hex({plain.data(), 24}), "28000000" "03000000" "7b68e5cf8b010000" "01000000" "01000000");
  EXPECT_EQ(hex({plain.data() + 24, 16}), "0807060504030201" "01000000" "09000000");
  EXPECT_EQ(hex({plain.data() + 40, 3}), hex(body));
  // Head, span and body end at 24 + 16 + 3 = 43; from there to 256 the padding must be zero.
  EXPECT_TRUE(std::all_of(plain.begin() + 43, plain.end(), [](std::uint8_t x) { return x == 0; }));
}

// An object with a payload the python oracle sealed, so the payload checks
// after decryption can be reached with any content.
std::optional<Bytes> python_object(const Sealed& s, ObjectKind kind, std::uint64_t seq, const Bytes& payload) {
  // Header and nonce together; bytes that are not set below stay zero, among them 10 and 11, which
  // open_object requires to be zero.
  Bytes b(88, 0);
  const std::uint8_t magic[8] = {0x89, 'K', 'O', 'R', 'V', 0x0d, 0x0a, 0x1a};
  std::memcpy(b.data(), magic, 8);
  b[8] = 1;
  b[9] = static_cast<std::uint8_t>(kind);
  b[12] = 3;
  std::memcpy(b.data() + 16, s.key.key_id.data(), 8);
  std::memcpy(b.data() + 24, s.key.vault_id.bytes().data(), 16);
  std::memcpy(b.data() + 40, s.writer.bytes().data(), 16);
  for (int i = 0; i < 8; ++i) b[56 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  // A fixed nonce makes the object the same on every run; open_object takes it from the object.
  for (int i = 0; i < 24; ++i) b[64 + i] = static_cast<std::uint8_t>(i * 7);
  auto r = test::ask({{"op", "xseal"}, {"key", hex(s.key.key)}, {"nonce", hex({b.data() + 64, 24})},
                      {"aad", hex({b.data(), 64})}, {"plain", hex(payload)}});
  // No answer from python gives an empty result, so that the caller can skip the test instead of
  // failing it.
  if (!r) return std::nullopt;
  auto ct = unhex((*r)["ct"].get<std::string>());
  b.insert(b.end(), ct.begin(), ct.end());
  return b;
}

// Builds a log payload whose length fields are written as given, without being checked against the
// spans or the size, so a case can make them disagree. The creation time at offset 8 and the body
// stay zero.
Bytes payload(std::uint32_t head, std::uint32_t body, std::vector<Span> spans, std::size_t size) {
  Bytes p(size, 0);
  auto le = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  le(0, head, 4);
  le(4, body, 4);
  le(16, 1, 4);
  le(20, spans.size(), 4);
  // Spans that would not fit in size are left out, which keeps the writes inside the buffer.
  for (std::size_t i = 0; i < spans.size() && 24 + 16 * i + 16 <= size; ++i) {
    le(24 + 16 * i, spans[i].peer, 8);
    le(32 + 16 * i, static_cast<std::uint32_t>(spans[i].start), 4);
    le(36 + 16 * i, static_cast<std::uint32_t>(spans[i].end), 4);
  }
  return p;
}

TEST(SyncObjects, PayloadChecksAfterDecryption) {
  Sealed s;
  // Lengths are checked against the payload: 40 + 217 is 257, one past 256. The wrapping case
  // would come to 39 in 32 bits and seem to fit, so the sum has to be taken in a wider type or
  // checked another way. A head of 24 with no body needs one unit, so 512 bytes hold a whole unit
  // too much.
  struct Case {
    const char* what;
    Bytes payload;
    bool ok;
  } cases[] = {
      {"well formed", payload(40, 10, {{1, 0, 2}}, 256), true},
      {"head not 24 + 16 N", payload(24, 10, {{1, 0, 2}}, 256), false},
      {"body past the payload", payload(40, 217, {{1, 0, 2}}, 256), false},
      {"head + body wrapping 32 bits", payload(40, 0xffffffffu, {{1, 0, 2}}, 256), false},
      {"padding of a whole unit", payload(24, 0, {}, 512), false},
      {"not a multiple of the unit", payload(24, 0, {}, 300), false},
      {"span with start = end", payload(40, 0, {{1, 2, 2}}, 256), false},
      {"peers not ascending", payload(56, 0, {{2, 0, 1}, {2, 3, 4}}, 256), false},
      {"more spans than allowed", payload(24 + 16 * 1000001u, 0, {}, 256), false},
  };
  for (auto& c : cases) {
    auto obj = python_object(s, ObjectKind::log, 1, c.payload);
    if (!obj) GTEST_SKIP() << "python3 with cryptography is missing";
    auto opened = open_object(s.key, s.expect(ObjectKind::log, 1), *obj);
    EXPECT_EQ(opened.has_value(), c.ok) << c.what;
    // The error is read only if there is one; a case that wrongly opens has already been reported
    // above.
    if (!c.ok && !opened) {
      EXPECT_EQ(opened.error().kind, K::document_invalid) << c.what;
    }
  }
  // One non-zero byte in the padding.
  auto p = payload(40, 10, {{1, 0, 2}}, 256);
  // Head and body end at 50, so the last byte is padding. Python sealed it that way and the tag is
  // right, which leaves the padding check to refuse it.
  p[255] = 1;
  auto obj = python_object(s, ObjectKind::log, 1, p);
  ASSERT_TRUE(obj);
  auto opened = open_object(s.key, s.expect(ObjectKind::log, 1), *obj);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, K::document_invalid);
}

TEST(SyncObjects, HeaderChecksInTheirOrder) {
  Sealed s;
  const Bytes body(10, 1);
  auto good = seal_object(s.key, ObjectKind::log, s.writer, 9, {{}, body, 0, 1});
  ASSERT_TRUE(good);
  // Gives a copy of the good object with one byte replaced, so each case starts from an object
  // that would open.
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = *good;
    b[at] = v;
    return b;
  };
  // The key id depends on the vault key alone, so this key has the same id as the good one and
  // only the vault in the header tells them apart. other_key is the reverse: same vault and
  // generation, another vault key.
  const SyncKey other_vault = sync_key_of(id_from(2), 3, key_of(9));
  const SyncKey other_key = sync_key_of(id_from(1), 3, key_of(10));
  // A changed header byte would break the tag as well, yet most of these cases report
  // document_invalid or schema_too_new, so the header is checked before decryption. The last case
  // sets byte 63, the top byte of the sequence, and adds 1 << 56 to the expected sequence to
  // match; the field checks pass and only the associated data gives it away.
  struct Case {
    const char* what;
    Bytes object;
    ObjectExpect expect;
    const SyncKey* key;
    K kind;
    std::uint32_t schema = 0;
  } cases[] = {
      {"shorter than a header", Bytes(good->begin(), good->begin() + 63), s.expect(ObjectKind::log, 9), &s.key, K::document_invalid},
      {"no magic", with(0, 0x88), s.expect(ObjectKind::log, 9), &s.key, K::document_invalid},
      {"newer format", with(8, 2), s.expect(ObjectKind::log, 9), &s.key, K::schema_too_new, 2},
      {"format 0", with(8, 0), s.expect(ObjectKind::log, 9), &s.key, K::document_invalid},
      {"offset 10 not zero", with(10, 1), s.expect(ObjectKind::log, 9), &s.key, K::document_invalid},
      {"kind 3", with(9, 3), s.expect(ObjectKind::log, 9), &s.key, K::document_invalid},
      {"another vault", *good, s.expect(ObjectKind::log, 9), &other_vault, K::document_invalid},
      {"a log where a snapshot is expected", *good, s.expect(ObjectKind::snapshot, 9), &s.key, K::document_invalid},
      {"another sequence", *good, s.expect(ObjectKind::log, 8), &s.key, K::document_invalid},
      {"another writer", *good, {ObjectKind::log, 3, id_from(6), 9}, &s.key, K::document_invalid},
      {"another generation", *good, {ObjectKind::log, 4, s.writer, 9}, &s.key, K::document_invalid},
      {"another key", *good, s.expect(ObjectKind::log, 9), &other_key, K::authentication_failed},
      {"tag changed", with(good->size() - 1, static_cast<std::uint8_t>(good->back() ^ 1)), s.expect(ObjectKind::log, 9), &s.key, K::authentication_failed},
      {"ciphertext changed", with(100, static_cast<std::uint8_t>((*good)[100] ^ 1)), s.expect(ObjectKind::log, 9), &s.key, K::authentication_failed},
      {"header changed (associated data)", with(63, 1), {ObjectKind::log, 3, s.writer, 9 + (std::uint64_t{1} << 56)}, &s.key, K::authentication_failed},
  };
  for (const auto& c : cases) {
    auto r = open_object(*c.key, c.expect, c.object);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().display();
    if (c.kind == K::schema_too_new) {
      EXPECT_EQ(r.error().schema, c.schema);
    }
  }
}

TEST(SyncObjects, HeaderWithoutNonceOrTagAndOversizedObjects) {
  Sealed s;
  auto good = seal_object(s.key, ObjectKind::log, s.writer, 9, {{}, {}, 0, 1});
  ASSERT_TRUE(good);
  // A header alone, a header with its nonce, and one byte less than the 104 that header, nonce and
  // tag need together.
  for (std::size_t n : {64, 88, 103}) {
    auto r = open_object(s.key, s.expect(ObjectKind::log, 9), crypto::ByteView(good->data(), n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, K::document_invalid) << n;
  }
  Bytes big = *good;
  // One byte above the largest object. The added zeros would also fail the tag, so getting
  // input_too_large shows that the size is checked first.
  big.resize(max_payload(ObjectKind::log) + kObjectOverhead + 1);
  auto r = open_object(s.key, s.expect(ObjectKind::log, 9), big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::input_too_large);
}

TEST(SyncObjects, SealingRefusesBadSpansAndOversizedPayloads) {
  Sealed s;
  auto spans_fail = [&](std::vector<Span> spans) {
    auto r = seal_object(s.key, ObjectKind::log, s.writer, 1, {std::move(spans), {}, 0, 1});
    return !r && r.error().kind == K::invalid && r.error().field == "spans";
  };
  // One peer may have only one span, even when the two ranges adjoin. The next two are an empty
  // and a reversed range; the last call shows that order alone is no fault, since sealing sorts.
  EXPECT_TRUE(spans_fail({{1, 0, 1}, {1, 1, 2}}));
  EXPECT_TRUE(spans_fail({{1, 2, 2}}));
  EXPECT_TRUE(spans_fail({{1, 3, 2}}));
  EXPECT_FALSE(spans_fail({{2, 0, 1}, {1, 1, 2}}));
  // Without spans the head takes 24 bytes, so 24 less than the maximum just fits and 23 less is
  // one byte too many.
  const Bytes fits(max_payload(ObjectKind::log) - 24, 0), over(max_payload(ObjectKind::log) - 23, 0);
  EXPECT_TRUE(seal_object(s.key, ObjectKind::log, s.writer, 1, {{}, fits, 0, 1}));
  auto r = seal_object(s.key, ObjectKind::log, s.writer, 1, {{}, over, 0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::input_too_large);
}

TEST(SyncObjects, SpansBetweenVersions) {
  const VersionMap doc = {{1, 5}, {2, 3}, {7, 9}};
  EXPECT_EQ(spans_between(doc, {}), (std::vector<Span>{{1, 0, 5}, {2, 0, 3}, {7, 0, 9}}));
  // Peer 1 is level and gives nothing, peer 2 goes from 1 to 3, and peer 7 is unknown to the other
  // side and starts at 0. Peer 9 exists only there, so it has no span.
  EXPECT_EQ(spans_between(doc, {{1, 5}, {2, 1}, {9, 4}}), (std::vector<Span>{{2, 1, 3}, {7, 0, 9}}));
  EXPECT_TRUE(spans_between(doc, doc).empty());
}

TEST(SyncErrors, MembershipFailuresLeaveAsSyncCodes) {
  // A failed tag and a malformed object leave under the same code, sync.integrity, while a newer
  // format keeps a code of its own that asks for an update.
  struct Case {
    VaultError e;
    const char* key;
  } cases[] = {
      {VaultError::of(K::authentication_failed), "sync.integrity"},
      {VaultError::of(K::document_invalid), "sync.integrity"},
      {VaultError::schema_too_new(3), "sync.update_required"},
      {VaultError::invalid("spans"), "sync.invalid"},
      {VaultError::of(K::storage_failed), "sync.local_io"},
      {VaultError::of(K::password_rejected), "sync.wrong_password"},
      {VaultError::of(K::enrollment_expired), "sync.enrollment_expired"},
  };
  for (const auto& c : cases) EXPECT_EQ(coded(c.e).key, c.key) << c.e.display();
}

}  // namespace
}  // namespace korvane::sync::membership
