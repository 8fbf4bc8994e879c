/*
 * Checks HPKE against the published vectors for X25519, HKDF-SHA256 and ChaCha20-Poly1305, then
 * the single-shot calls and their refusals. load_vectors parses a text file into one record per
 * mode, and the vector test replays each record: key derivation, setup on both sides, sealing,
 * opening and exporting. Contexts are stateful, since each successful seal or open moves the
 * sequence number on, so messages must be handled in ascending order.
 */
#include "common/crypto/hpke.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

// One mode's block of the published vectors.
struct Vector {
  // Values are kept as text under the names used in the file. Names that a mode lacks, such as
  // psk, are simply absent, so the test asks with count() before reading them.
  std::map<std::string, std::string> setup;
  std::vector<std::map<std::string, std::string>> encryptions, exports;
};

// Reads "name: hex" entries (hex may continue on following lines) grouped
// by the "###" headings and the Encryptions / Exported Values blocks.
std::vector<Vector> load_vectors() {
  std::ifstream in(KORVANE_SOURCE_DIR "/common/crypto/tests/data/hpke-x25519-sha256-chacha20poly1305.txt");
  std::vector<Vector> out;
  // A file that cannot be opened gives an empty list, which the caller's check for four vectors
  // turns into a failure.
  if (!in) return out;
  enum { none, setup, enc, exp } part = none;
  // The map that takes the entries being read, or null while entries are to be dropped. It points
  // into a vector element, and emplace_back may move the elements, so it is set anew after every
  // emplace_back.
  std::map<std::string, std::string>* cur = nullptr;
  std::string last, line;
  while (std::getline(in, line)) {
    // The space matters: a line starting with "#### " has a fourth # there and does not match, so
    // subheadings do not open a new mode.
    if (line.rfind("### ", 0) == 0) {
      out.emplace_back();
      part = setup;
      cur = &out.back().setup;
      continue;
    }
    if (line.rfind("#### Encryptions", 0) == 0) { part = enc; cur = nullptr; continue; }
    if (line.rfind("#### Exported", 0) == 0) { part = exp; cur = nullptr; continue; }
    if (line.empty() || line[0] == '#' || line == "~~~") {
      // Blank lines and other headings do not end the setup block, but they do end an encryption
      // or export record. Entries after that are ignored until the next record opens.
      if (part != setup) cur = nullptr;
      continue;
    }
    auto colon = line.find(':');
    // A line made only of hex digits continues the previous value. It is appended to the entry
    // named by last, so a long value is joined without its line breaks.
    bool is_hex_line = line.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!is_hex_line && colon != std::string::npos) {
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      // Each record is opened by its first name, "sequence number" here and "exporter_context"
      // below. The entry itself is then stored in the new record, and so are those that follow.
      if (part == enc && name == "sequence number") {
        out.back().encryptions.emplace_back();
        cur = &out.back().encryptions.back();
      } else if (part == exp && name == "exporter_context") {
        out.back().exports.emplace_back();
        cur = &out.back().exports.back();
      }
      if (cur) (*cur)[name] = value;
      last = name;
    } else if (cur) {
      (*cur)[last] += line;
    }
  }
  return out;
}

TEST(Hpke, Rfc9180Vectors) {
  auto vectors = load_vectors();
  // One vector for each HPKE mode: base, psk, auth and auth_psk.
  ASSERT_EQ(vectors.size(), 4u);
  for (const auto& v : vectors) {
    const auto& s = v.setup;
    int mode = std::stoi(s.at("mode"));
    SCOPED_TRACE("mode " + std::to_string(mode));
    // 32 is 0x0020, the registered id of DHKEM(X25519, HKDF-SHA256).
    ASSERT_EQ(s.at("kem_id"), "32");
    auto e = hpke::derive_key_pair(unhex(s.at("ikmE")));
    auto r = hpke::derive_key_pair(unhex(s.at("ikmR")));
    ASSERT_TRUE(e && r);
    EXPECT_EQ(hex(e->private_key), s.at("skEm"));
    EXPECT_EQ(hex(e->public_key), s.at("pkEm"));
    EXPECT_EQ(hex(r->private_key), s.at("skRm"));
    EXPECT_EQ(hex(r->public_key), s.at("pkRm"));
    // The inputs that a mode does not use stay empty, and an empty field in Setup stands for an
    // input that is not given.
    Bytes info = unhex(s.at("info")), psk, psk_id, sk_s, pk_s;
    if (s.count("psk")) {
      psk = unhex(s.at("psk"));
      psk_id = unhex(s.at("psk_id"));
    }
    if (s.count("ikmS")) {
      auto snd = hpke::derive_key_pair(unhex(s.at("ikmS")));
      ASSERT_TRUE(snd);
      EXPECT_EQ(hex(snd->private_key), s.at("skSm"));
      EXPECT_EQ(hex(snd->public_key), s.at("pkSm"));
      sk_s.assign(snd->private_key.span().begin(), snd->private_key.span().end());
      pk_s.assign(snd->public_key.begin(), snd->public_key.end());
    }
    hpke::Setup setup{hpke::Mode(mode), info, psk, psk_id, sk_s, pk_s};
    // The third argument fixes the ephemeral key pair. A fresh one would give another enc, and no
    // ciphertext below could match.
    auto sender = hpke::setup_sender(r->public_key, setup, unhex(s.at("ikmE")));
    ASSERT_TRUE(sender) << sender.error().what();
    EXPECT_EQ(hex(sender->enc), s.at("enc"));
    auto receiver = hpke::setup_receiver(sender->enc, r->private_key, setup);
    ASSERT_TRUE(receiver);
    ASSERT_EQ(v.encryptions.size(), 6u);
    for (const auto& c : v.encryptions) {
      // The nonce comes from the sequence number, which each seal raises by one. To get from 2 to
      // 4, the sender seals a 2, then an empty message as 3. It cannot go back, so the vectors
      // must ascend.
      std::uint64_t seq = std::stoull(c.at("sequence number"));
      Bytes pt = unhex(c.at("pt")), aad = unhex(c.at("aad"));
      while (sender->context.sequence() < seq) ASSERT_TRUE(sender->context.seal({}, {}));
      auto ct = sender->context.seal(aad, pt);
      ASSERT_TRUE(ct);
      EXPECT_EQ(hex(*ct), c.at("ct")) << "seq " << seq;
    }
    // The receiver side, sequence by sequence from a fresh context.
    auto rx = hpke::setup_receiver(unhex(s.at("enc")), r->private_key, setup);
    ASSERT_TRUE(rx);
    for (const auto& c : v.encryptions) {
      std::uint64_t seq = std::stoull(c.at("sequence number"));
      // A fresh sender starts at 0 for each vector. Over a gap it first catches up with the
      // receiver, then seals one empty message that the receiver opens, until the receiver stands
      // at the wanted number.
      auto tx = hpke::setup_sender(r->public_key, setup, unhex(s.at("ikmE")));
      while (rx->sequence() < seq) {
        // Advance both sides over the skipped numbers.
        while (tx->context.sequence() < rx->sequence()) ASSERT_TRUE(tx->context.seal({}, {}));
        auto filler = tx->context.seal({}, {});
        ASSERT_TRUE(rx->open({}, *filler));
      }
      Bytes ct = unhex(c.at("ct"));
      Bytes bad = ct;
      // The changed bit is in the last byte, which belongs to the authentication tag.
      bad.back() ^= 1;
      // If the failed open used up a number, the correct ciphertext opened next would meet the
      // wrong nonce and fail.
      EXPECT_FALSE(rx->open(unhex(c.at("aad")), bad));  // does not advance
      auto pt = rx->open(unhex(c.at("aad")), ct);
      ASSERT_TRUE(pt) << "seq " << seq;
      EXPECT_EQ(hex(*pt), c.at("pt"));
    }
    ASSERT_EQ(v.exports.size(), 3u);
    for (const auto& x : v.exports) {
      Bytes ctx = unhex(x.at("exporter_context"));
      std::size_t len = std::stoul(x.at("L"));
      // Exported secrets do not depend on the sequence number. The sender has sealed many messages
      // by now and this receiver has opened none, yet both must give the same value.
      auto a = sender->context.export_secret(ctx, len);
      auto b = receiver->export_secret(ctx, len);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(hex(*a), x.at("exported_value"));
      EXPECT_EQ(hex(*b), x.at("exported_value"));
    }
  }
}

TEST(Hpke, SingleShotPskRoundTripAndRefusals) {
  auto r = hpke::generate_key_pair();
  ASSERT_TRUE(r);
  // The info has a zero byte in the middle, so it has to be handled by its length.
  Bytes psk(32, 0x11), info = {'k', 0, 5};
  const char* id = "psk id";
  hpke::Setup setup{hpke::Mode::psk, info, psk, as_bytes(id), {}, {}};
  auto sealed = hpke::seal(r->public_key, setup, {}, as_bytes("0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(sealed);
  // enc is a 32-byte X25519 public key, and the ciphertext is the 32 bytes of plaintext plus a
  // 16-byte tag.
  EXPECT_EQ(sealed->enc.size(), 32u);
  EXPECT_EQ(sealed->ciphertext.size(), 48u);
  auto pt = hpke::open(sealed->enc, r->private_key, setup, {}, sealed->ciphertext);
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->size(), 32u);
  // Another psk, psk id, info or key fails.
  Bytes other(32, 0x12);
  hpke::Setup wrong = setup;
  wrong.psk = other;
  EXPECT_FALSE(hpke::open(sealed->enc, r->private_key, wrong, {}, sealed->ciphertext));
  wrong = setup;
  // The id differs only in the case of one letter.
  wrong.psk_id = as_bytes("psk iD");
  EXPECT_FALSE(hpke::open(sealed->enc, r->private_key, wrong, {}, sealed->ciphertext));
  wrong = setup;
  wrong.info = {};
  EXPECT_FALSE(hpke::open(sealed->enc, r->private_key, wrong, {}, sealed->ciphertext));
  auto r2 = hpke::generate_key_pair();
  EXPECT_FALSE(hpke::open(sealed->enc, r2->private_key, setup, {}, sealed->ciphertext));
  EXPECT_FALSE(hpke::open(std::span(sealed->enc).first(31), r->private_key, setup, {}, sealed->ciphertext));
  // Mode and psk inputs must agree; an all-zero shared secret is refused.
  hpke::Setup base_with_psk = setup;
  // Three disagreements follow: a psk in base mode, psk mode without a psk, and a psk without its
  // id.
  base_with_psk.mode = hpke::Mode::base;
  EXPECT_FALSE(hpke::seal(r->public_key, base_with_psk, {}, {}));
  hpke::Setup psk_without{hpke::Mode::psk, info, {}, {}, {}, {}};
  EXPECT_FALSE(hpke::seal(r->public_key, psk_without, {}, {}));
  hpke::Setup half{hpke::Mode::psk, info, psk, {}, {}, {}};
  EXPECT_FALSE(hpke::seal(r->public_key, half, {}, {}));
  // The all-zero public key gives an all-zero shared secret with any private key. It is refused as
  // the recipient's key here and as enc in the open below.
  EXPECT_FALSE(hpke::seal(Bytes(32, 0), setup, {}, {}));
  EXPECT_FALSE(hpke::open(Bytes(32, 0), r->private_key, setup, {}, sealed->ciphertext));
}

}  // namespace
}  // namespace korvane::crypto
