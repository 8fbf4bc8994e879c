/*
 * Checks the byte-level parts of the protocol against literal input, with no socket or server.
 * They follow the order a connection uses them: the identification parser takes the first bytes
 * and reports how many it used, the packet decoder takes over from there, and KEXINIT payloads are
 * built, parsed and negotiated. Reader and Writer supply the field encoding underneath. Parsers
 * and decoders keep state, so each independent case starts with a new one.
 */
#include <gtest/gtest.h>

#include "ssh/proto/ident.h"
#include "ssh/proto/kexinit.h"
#include "ssh/proto/messages.h"
#include "ssh/proto/packet.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;
namespace {

// Takes ints so that character literals and message numbers can be mixed without casts; each value
// is cut to its low 8 bits.
Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(std::uint8_t(x));
  return b;
}

// An mpint is signed, so a magnitude whose top bit is set gets a zero byte in front: 80 becomes
// length 2, 00 80. Leading zeros are dropped: 00 00 7f becomes length 1, 7f. Zero has length 0 and
// no bytes.
TEST(Wire, MpintEncodingFollowsRfc4251Examples) {
  struct Case {
    Bytes magnitude, wire;
  } cases[] = {
      {bytes({}), bytes({0, 0, 0, 0})},
      {bytes({0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}),
       bytes({0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7})},
      {bytes({0x80}), bytes({0, 0, 0, 2, 0x00, 0x80})},
      {bytes({0x00, 0x00, 0x7f}), bytes({0, 0, 0, 1, 0x7f})},
  };
  for (const auto& c : cases) {
    Bytes out;
    Writer(out).mpint(c.magnitude);
    EXPECT_EQ(out, c.wire);
  }
}

TEST(Wire, ReaderFailsStickyOnShortInput) {
  // The length says 5 but only 2 bytes follow. After that failure later reads return zero values
  // and done() stays false, so a caller can read all its fields and check once at the end.
  Bytes b = bytes({0, 0, 0, 5, 'a', 'b'});
  Reader r(b);
  EXPECT_TRUE(r.string().empty());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_FALSE(r.done());
  // A lone ff has its top bit set, which makes it a negative mpint, and the reader refuses those.
  Bytes neg = bytes({0, 0, 0, 1, 0xff});
  Reader rn(neg);
  rn.mpint();
  EXPECT_FALSE(rn.ok());
  Bytes ok = bytes({1, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0, 0, 0, 0, 7});
  Reader r2(ok);
  EXPECT_TRUE(r2.boolean());
  EXPECT_EQ(r2.text(), "hi");
  EXPECT_EQ(r2.u64(), 7u);
  // True only with nothing left over: 1 + 4 + 2 + 8 uses all 15 bytes.
  EXPECT_TRUE(r2.done());
}

TEST(Wire, NameLists) {
  // An empty string is a list of no names, not of one empty name, while an empty name between
  // commas keeps its place.
  EXPECT_TRUE(split_name_list("").empty());
  auto l = split_name_list("a,b,,c");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2], "");
}

TEST(Ident, AcceptsPreambleAndKeepsFollowingBytes) {
  std::string in = "hello there\r\nSSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
  // The explicit length is needed because the literal starts with a NUL and would otherwise give
  // an empty string.
  in.append(std::string("\0\0\0\x0c", 4));
  IdentParser p;
  std::size_t consumed = 0;
  ASSERT_EQ(p.feed(as_bytes(in), consumed), IdentParser::State::Done);
  EXPECT_EQ(p.server_line(), "SSH-2.0-OpenSSH_9.2p1 Debian-2");
  // The parser must stop right after the identification line. The handshake advances its read
  // position by consumed, and the 4 bytes left over are the start of the first packet.
  EXPECT_EQ(consumed, in.size() - 4);
}

// Two rows are not refusals: a line with no ending yet asks for more, and 1.99 is accepted because
// it marks a server that also speaks 2.0. The third row is 8 + 250 + 2 = 260 bytes, over the
// protocol's limit of 255 including CR LF.
TEST(Ident, RefusesBadLines) {
  struct Case {
    std::string input;
    IdentParser::State want;
  } cases[] = {
      {"SSH-2.0-partial", IdentParser::State::NeedMore},
      {std::string(300, 'x'), IdentParser::State::Failed},
      {"SSH-2.0-" + std::string(250, 'x') + "\r\n", IdentParser::State::Failed},
      {"SSH-1.5-old\r\n", IdentParser::State::Failed},
      {"SSH-1.99-compat\r\n", IdentParser::State::Done},
      {"SSH-2.0-a\x01z\r\n", IdentParser::State::Failed},
  };
  for (const auto& c : cases) {
    IdentParser p;
    std::size_t consumed = 0;
    EXPECT_EQ(p.feed(as_bytes(c.input), consumed), c.want) << c.input.substr(0, 20);
  }
  EXPECT_EQ(kClientIdentification, "SSH-2.0-Korvane_1.0.0-beta.1");
  EXPECT_EQ(kClientIdentification.size(), 28u);
}

TEST(Packet, NoneCipherRoundTripAndLimits) {
  PacketEncoder enc;
  Bytes out;
  Bytes payload = bytes({msg::kServiceRequest, 1, 2, 3});
  enc.encode(out, payload);
  enc.encode(out, payload);
  EXPECT_EQ(out.size() % 8, 0u);
  PacketDecoder dec;
  std::size_t consumed = 0;
  ByteView got;
  // Three bytes do not even hold the 4-byte length field. The next call passes the buffer again
  // from its start.
  ASSERT_EQ(dec.next(std::span(out.data(), 3), consumed, got), PacketDecoder::Status::NeedMore);
  ASSERT_EQ(dec.next(std::span(out), consumed, got), PacketDecoder::Status::Packet);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin(), payload.end()));
  // The count of packets decoded so far, so the packet just returned had number 0; the transport
  // subtracts 1 for the same reason.
  EXPECT_EQ(dec.seq(), 1u);
  // An oversized length is refused before anything is buffered for it.
  Bytes huge = bytes({0x00, 0x10, 0x00, 0x04, 4});
  PacketDecoder d2;
  EXPECT_EQ(d2.next(std::span(huge), consumed, got), PacketDecoder::Status::Error);
  EXPECT_EQ(d2.fault(), PacketDecoder::Fault::TooLarge);
  EXPECT_EQ(d2.error().message, "packet too large");
  // Length 12 less the padding-length byte and 11 bytes of padding leaves an empty payload. It has
  // to be refused here because Transport::next_message() reads the first payload byte without
  // checking the size.
  Bytes badpad = bytes({0, 0, 0, 12, 11, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  PacketDecoder d3;
  EXPECT_EQ(d3.next(std::span(badpad), consumed, got), PacketDecoder::Status::Error);
}

TEST(KexInit, ListsInOrderWithMarkersInFirstExchangeOnly) {
  auto prefs = Preferences::defaults();
  auto first = parse_kexinit(build_kexinit(prefs, true));
  ASSERT_TRUE(first);
  // Ten methods plus two markers at the end; the later exchange below carries the ten methods
  // alone.
  ASSERT_EQ(first->kex.size(), 12u);
  EXPECT_EQ(first->kex[0], "mlkem768x25519-sha256");
  EXPECT_EQ(first->kex[9], "diffie-hellman-group14-sha256");
  EXPECT_EQ(first->kex[10], "ext-info-c");
  EXPECT_EQ(first->kex[11], "kex-strict-c-v00@openssh.com");
  EXPECT_EQ(first->host_key, (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                        "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256"}));
  EXPECT_EQ(first->cipher_c2s.size(), 6u);
  EXPECT_EQ(first->mac_s2c.size(), 4u);
  EXPECT_EQ(first->comp_c2s, std::vector<std::string>{"none"});
  auto later = parse_kexinit(build_kexinit(prefs, false));
  EXPECT_EQ(later->kex.size(), 10u);
  EXPECT_EQ(Preferences::defaults(true).host_key.back(), "ssh-rsa");
}

TEST(KexInit, NegotiationPicksClientOrderAndDetectsStrict) {
  KexInit c = *parse_kexinit(build_kexinit(Preferences::defaults(), true));
  KexInit s = c;
  s.kex = {"sntrup761x25519-sha512@openssh.com", "ecdh-sha2-nistp256", "curve25519-sha256", "kex-strict-s-v00@openssh.com",
           "ext-info-s"};
  s.cipher_c2s = s.cipher_s2c = {"aes128-ctr", "aes256-gcm@openssh.com"};
  s.mac_c2s = s.mac_s2c = {"hmac-sha2-512"};
  auto n = negotiate(c, s);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kex, "curve25519-sha256");
  // The server lists aes128-ctr first, but the client's order decides, and there the GCM cipher
  // comes earlier.
  EXPECT_EQ(n->cipher_c2s, "aes256-gcm@openssh.com");
  EXPECT_EQ(n->mac_c2s, "");  // AEAD needs no MAC
  EXPECT_TRUE(n->strict);
  EXPECT_TRUE(n->server_ext_info);
  s.host_key = {"ssh-rsa"};
  auto none = negotiate(c, s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::NoCommonAlgorithm);
  // Puts a shared host key back so that only the kex list can cause the next failure. Both sides
  // now list ext-info-c, which a plain search for a common name would pick.
  s.host_key = {"ssh-ed25519"};
  s.kex = {"diffie-hellman-group14-sha1", "ext-info-c"};  // a marker never counts as a method
  EXPECT_FALSE(negotiate(c, s));
}

}  // namespace
}  // namespace korvane::ssh::proto
