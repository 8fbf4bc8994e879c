/*
 * Holds the AES, ChaCha20 and Poly1305 wrappers to published vectors, and checks what those
 * vectors leave out: input split across calls, buffers used in place, reused contexts, wrong sizes
 * and altered data. Vectors are hex text that passes through unhex on the way in, and results are
 * compared as hex or as bytes. Sealing runs first and its output feeds the opening step, after
 * which a bit is changed to show that opening fails. The OpenSSH packet cipher is instead rebuilt
 * from chacha20_xor and poly1305, so those tests lean on the primitives' own vectors.
 */
#include <gtest/gtest.h>

#include "common/crypto/aes.h"
#include "common/crypto/chacha.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

// 114 bytes, one full 64-byte ChaCha20 block plus 50 more, so the vectors also cover a partial
// last block. Changing a character invalidates the expected outputs that depend on it.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";
// Four AES blocks, 64 bytes, shared by the CTR and CBC tests.
const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
    "17ad2b417be66c3710";

// All fields are hex text. The key length selects the AES variant: 32, 48 or 64 digits for 128,
// 192 or 256 bits.
struct CtrCase {
  std::string key, iv, ct;
};

// NIST SP 800-38A F.5.1, F.5.3, F.5.5.
TEST(AesCtr, Sp800_38a) {
  // The initial counter block ends in feff, so the very first increment carries into the next byte
  // and gives ff00.
  const CtrCase cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2f"
       "be03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d2"
       "9809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db6"
       "7aada613c2dd08457941a6"},
  };
  Bytes pt = unhex(kSp800Plain);
  for (const auto& c : cases) {
    auto ctr = AesCtr::create(unhex(c.key), unhex(c.iv));
    ASSERT_TRUE(ctr);
    Bytes out = pt;
    // Uneven pieces: the keystream must continue across calls.
    ctr->apply(std::span(out).first(5));
    // The first piece stops 5 bytes into block 0. This one has to use the remaining 11 keystream
    // bytes of that block before taking block 1, and ends at byte 32, on a block boundary.
    ctr->apply(std::span(out).subspan(5, 27));
    ctr->apply(std::span(out).subspan(32));
    EXPECT_EQ(hex(out), c.ct);
  }
  // AES keys are 16, 24 or 32 bytes, and CTR needs a full 16-byte counter block, so a 12-byte
  // nonce is not extended silently.
  EXPECT_FALSE(AesCtr::create(Bytes(20), Bytes(16)));
  EXPECT_FALSE(AesCtr::create(Bytes(16), Bytes(12)));
}

TEST(AesCbc, Sp800_38a) {
  // The last argument gives the direction, true to encrypt and false to decrypt. A direction needs
  // its own object, as the chaining value moves on with the data.
  auto enc = AesCbc::create(unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                            unhex("000102030405060708090a0b0c0d0e0f"), true);
  ASSERT_TRUE(enc);
  Bytes pt = unhex(kSp800Plain), ct(pt.size());
  ASSERT_TRUE(enc->apply(pt, ct));
  EXPECT_EQ(hex(ct),
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2"
            "c39be9fcda6c19078c6a9d1b");
  auto dec = AesCbc::create(unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                            unhex("000102030405060708090a0b0c0d0e0f"), false);
  ASSERT_TRUE(dec);
  Bytes back(ct.size());
  ASSERT_TRUE(dec->apply(std::span(ct).first(32), std::span(back).first(32)));
  // The first plaintext block of this half depends on ciphertext bytes 16 to 31, which the
  // previous call consumed. The object must carry them over, so these two calls cannot be swapped.
  ASSERT_TRUE(dec->apply(std::span(ct).subspan(32), std::span(back).subspan(32)));
  EXPECT_EQ(back, pt);
  // CBC here adds no padding, so a length that is not a multiple of 16 is an error.
  Bytes odd(15);
  EXPECT_FALSE(dec->apply(odd, odd));
}

// Only what differs between the two cases; the plaintext, additional data and nonce are shared by
// both.
struct GcmCase {
  std::string key, ct, tag;
};

// GCM test cases 4 and 16 from McGrew and Viega's GCM paper (AES-128, AES-256).
TEST(AesGcm, PublishedVectors) {
  // 60 bytes, three full blocks and 12 more, so the partial last block is covered in both the
  // keystream and the tag.
  Bytes pt = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b39");
  Bytes aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  Bytes iv = unhex("cafebabefacedbaddecaf888");
  const GcmCase cases[] = {
      {"feffe9928665731c6d6a8f9467308308",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aa"
       "c973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
       "a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    auto g = AesGcm::create(unhex(c.key));
    ASSERT_TRUE(g);
    // The first round ends with a failed open, so the second also shows that a failure leaves
    // nothing behind to disturb later calls. Repeating the nonce is acceptable here because the
    // vector fixes it.
    for (int round = 0; round < 2; ++round) {  // the context is reused
      Bytes ct(pt.size()), tag(16);
      ASSERT_TRUE(g->seal(iv, aad, pt, ct, tag));
      EXPECT_EQ(hex(ct), c.ct);
      EXPECT_EQ(hex(tag), c.tag);
      Bytes back = ct;  // in place
      ASSERT_TRUE(g->open(iv, aad, back, tag, back));
      EXPECT_EQ(back, pt);
      tag[3] ^= 1;
      Bytes out(ct.size());
      auto bad = g->open(iv, aad, ct, tag, out);
      ASSERT_FALSE(bad);
      // A forged tag has its own error code, so callers can tell it from a usage error such as a
      // wrong buffer size.
      EXPECT_EQ(bad.error().code, CryptoErrc::auth_failed);
      EXPECT_EQ(out, Bytes(out.size(), 0));
    }
  }
}

TEST(AesGcm, InvocationCounter) {
  Bytes n = unhex("0000000100000000000000ff");
  // The span has a fixed extent of 12, so n must hold exactly that many bytes. The first 4 are the
  // fixed field and the last 8 a big-endian counter: ff + 1 carries to 0100.
  gcm_increment_nonce(std::span<std::uint8_t, 12>(n.data(), 12));
  EXPECT_EQ(hex(n), "000000010000000000000100");
  n = unhex("00000001ffffffffffffffff");
  // The counter wraps to zero without reporting it, so a caller has to limit the number of
  // messages per key itself.
  gcm_increment_nonce(std::span<std::uint8_t, 12>(n.data(), 12));
  EXPECT_EQ(hex(n), "000000010000000000000000");  // the fixed field never changes
}

// RFC 8439 sections 2.4.2 (ChaCha20), 2.5.2 (Poly1305), 2.8.2 (AEAD).
TEST(ChaCha20, Rfc8439) {
  Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // The 96-bit nonce 00000000 0000004a 00000000 is a 64-bit counter of 1
  // and the 64-bit nonce 0000004a00000000 in the original layout.
  Bytes out(kSunscreen.size());
  // Starting at block 1 and writing to a separate buffer; the nonce is the 8-byte form.
  ASSERT_TRUE(chacha20_xor(key, unhex("0000004a00000000"), 1, as_bytes(kSunscreen), out));
  EXPECT_EQ(hex(out),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d624e6"
            "5152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b"
            "8eedf2785e42874d");
  // The 32-byte key is for one message. The packet tests below derive a new one from the keystream
  // for that reason.
  auto tag = poly1305(unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
                      as_bytes("Cryptographic Forum Research Group"));
  EXPECT_EQ(hex(tag), "a8061dc1305136c6c22b8baf0c0127a9");

  Bytes akey = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = unhex("070000004041424344454647"), aad = unhex("50515253c0c1c2c3c4c5c6c7");
  // The result is the ciphertext with the 16-byte tag appended, 114 + 16 = 130 bytes. The expected
  // hex is broken before the tag to show this.
  auto sealed = chacha20poly1305_seal(akey, nonce, aad, as_bytes(kSunscreen));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
            "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
            "d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  auto opened = chacha20poly1305_open(akey, nonce, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->span().begin(), opened->span().end()), kSunscreen);
  (*sealed)[0] ^= 1;
  EXPECT_FALSE(chacha20poly1305_open(akey, nonce, aad, *sealed));
}

// draft-irtf-cfrg-xchacha, appendix A.3.1.
TEST(XChaCha20Poly1305, DraftVector) {
  Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // 24 bytes, against 12 for the plain AEAD above, which is what makes randomly chosen nonces
  // practical.
  Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657"), aad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto sealed = xchacha20poly1305_seal(key, nonce, aad, as_bytes(kSunscreen));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da97688"
            "12f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  auto opened = xchacha20poly1305_open(key, nonce, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), kSunscreen.size());
  // The additional data is not stored in the sealed bytes, but it is covered by the tag, so
  // opening with a different value fails.
  EXPECT_FALSE(xchacha20poly1305_open(key, nonce, as_bytes("other"), *sealed));

  // The large-buffer forms: the plaintext in pieces, one of them in place.
  const std::size_t n = kSunscreen.size();
  Bytes out(n), tag(16);
  // Loads just the tail. The first 40 bytes of out stay zero, so they can only become right if the
  // first part is read from its own buffer.
  std::copy(kSunscreen.begin() + 40, kSunscreen.end(), out.begin() + 40);
  // The second part lies in out at offset 40, precisely where its ciphertext will go, so that
  // overlap is exact and no unread input is overwritten.
  const ByteView parts[] = {as_bytes(kSunscreen).first(40), ByteView(out).subspan(40)};
  ASSERT_TRUE(xchacha20poly1305_seal_parts(key, nonce, aad, parts, out, tag));
  // May reallocate out, which would leave the second view in parts dangling, so parts must not be
  // used after this. Appending the tag gives the layout of the one-call form.
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(out, *sealed);
  Bytes plain(n);
  ASSERT_TRUE(xchacha20poly1305_open_to(key, nonce, aad, ByteView(out).first(n), ByteView(out).last(16), plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kSunscreen);
  // A changed tag leaves nothing readable behind.
  out.back() ^= 1;
  // plain still holds the text from the successful open above, so the zero check below proves that
  // the failed call cleared it.
  EXPECT_FALSE(xchacha20poly1305_open_to(key, nonce, aad, ByteView(out).first(n), ByteView(out).last(16), plain));
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Aead, SealOpenWithRandomNonce) {
  Bytes key(32, 7);
  auto a = aead_seal(key, as_bytes("header"), {});
  auto b = aead_seal(key, as_bytes("header"), {});
  ASSERT_TRUE(a && b);
  // With an empty plaintext these 40 bytes are pure overhead. Six bytes of plaintext below
  // therefore give 46.
  EXPECT_EQ(a->size(), 40u);
  EXPECT_NE(*a, *b);  // fresh nonce each call
  auto o = aead_open(key, as_bytes("header"), *a);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->empty());
  EXPECT_FALSE(aead_open(key, as_bytes("headeR"), *a));
  // One byte below the fixed overhead, so the length must be checked before the input is split.
  EXPECT_FALSE(aead_open(key, as_bytes("header"), std::span(*a).first(39)));
  auto c = aead_seal(key, {}, as_bytes("secret"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size(), 46u);
  Bytes other(32, 8);
  auto wrong = aead_open(other, {}, *c);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, CryptoErrc::auth_failed);
  auto r = random32();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 32u);
}

// The OpenSSH packet form: a tag over the encrypted length and body, the
// length under its own key, the body from block counter 1.
TEST(ChachaPolyOpenSsh, MatchesItsDefinition) {
  Bytes key(64);
  // Gives the two 32-byte halves different contents (byte 0 is 1, byte 32 is 97), so mixing up the
  // two keys would change the output.
  for (std::size_t i = 0; i < 64; ++i) key[i] = std::uint8_t(i * 3 + 1);
  auto c = ChachaPolyOpenSsh::create(key);
  ASSERT_TRUE(c);
  // The length field reads 0x1c = 28, the 32 packet bytes less the 4 of the field itself.
  Bytes plain = unhex("0000001c0a5e");
  plain.resize(32, 0x42);
  // Four different bytes, so a nonce built in the wrong byte order would show.
  std::uint32_t seq = 0x01020304;
  Bytes wire(plain.size()), tag(16);
  ASSERT_TRUE(c->seal(seq, plain, wire, tag));
  // A packet shorter than its 4-byte length field cannot be sealed.
  Bytes three(3);
  EXPECT_FALSE(c->seal(seq, three, three, tag));

  // Recompute from the primitives.
  Bytes k2(key.begin(), key.begin() + 32), k1(key.begin() + 32, key.end());
  Bytes nonce = unhex("0000000001020304");
  Bytes expect(plain.size()), polykey(32);
  ASSERT_TRUE(chacha20_xor(k1, nonce, 0, std::span(plain).first(4), std::span(expect).first(4)));
  ASSERT_TRUE(chacha20_xor(k2, nonce, 1, std::span(plain).subspan(4), std::span(expect).subspan(4)));
  // Encrypting zeros yields the raw keystream. The first 32 bytes of block 0 under k2 become the
  // Poly1305 key, and the body starts at block 1 so that this block is never used for data.
  ASSERT_TRUE(chacha20_xor(k2, nonce, 0, Bytes(32), polykey));
  EXPECT_EQ(wire, expect);
  EXPECT_EQ(hex(tag), hex(poly1305(polykey, expect)));

  std::uint8_t len[4];
  // Recovers the length before the tag can be checked, as a receiver must do to know how much to
  // read. The value is unauthenticated until open succeeds, and wire itself stays encrypted for
  // that call.
  c->crypt_length(seq, wire.data(), len);
  EXPECT_EQ(hex({len, 4}), "0000001c");
  Bytes out(wire.size());
  ASSERT_TRUE(c->open(seq, wire, tag, out));
  EXPECT_EQ(out, plain);
  // The sequence number is the nonce, so a packet that is replayed or out of order fails its tag.
  EXPECT_FALSE(c->open(seq + 1, wire, tag, out));
  wire[2] ^= 1;  // the length is authenticated too
  EXPECT_FALSE(c->open(seq, wire, tag, out));
  EXPECT_FALSE(ChachaPolyOpenSsh::create(Bytes(32)));
}

// The packet path works in place on long packets (many ChaCha20 blocks) and
// at the ends of the sequence-number range, and agrees with the definition.
TEST(ChachaPolyOpenSsh, InPlaceOverLongPacketsAndAllSequenceNumbers) {
  Bytes key(64);
  for (std::size_t i = 0; i < 64; ++i) key[i] = std::uint8_t(200 - i);
  auto c = ChachaPolyOpenSsh::create(key);
  ASSERT_TRUE(c);
  Bytes k2(key.begin(), key.begin() + 32), k1(key.begin() + 32, key.end());
  struct Case { std::size_t len; std::uint32_t seq; };
  // Past the 4-byte length the bodies are empty, one block exactly, 512 blocks plus one byte, and
  // 4096 blocks. This covers both sides of block boundaries as well as the sequence limits.
  for (auto [len, seq] : {Case{4, 0}, Case{68, 1}, Case{32773, 0xffffffffu}, Case{262148, 0x80000000u}}) {
    SCOPED_TRACE(len);
    Bytes plain(len);
    // The first four bytes become 00070e15, which is not the packet's length. Seal and open take
    // the size from the spans and do not compare it with this field.
    for (std::size_t i = 0; i < len; ++i) plain[i] = std::uint8_t(i * 7);
    Bytes pkt = plain, tag(16);
    ASSERT_TRUE(c->seal(seq, pkt, pkt, tag));
    Bytes nonce = {0, 0, 0, 0, std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq)};
    Bytes expect(len);
    ASSERT_TRUE(chacha20_xor(k1, nonce, 0, std::span(plain).first(4), std::span(expect).first(4)));
    ASSERT_TRUE(chacha20_xor(k2, nonce, 1, std::span(plain).subspan(4), std::span(expect).subspan(4)));
    EXPECT_EQ(pkt, expect);
    // A copy, because open is given the same buffer for output and pkt must stay intact for the
    // genuine open below. At length 4 the altered byte belongs to the length field.
    Bytes forged = pkt;
    forged[len - 1] ^= 0x80;
    EXPECT_FALSE(c->open(seq, forged, tag, forged));
    ASSERT_TRUE(c->open(seq, pkt, tag, pkt));
    EXPECT_EQ(pkt, plain);
  }
}

}  // namespace
}  // namespace korvane::crypto
