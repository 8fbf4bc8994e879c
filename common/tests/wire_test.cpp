/*
 * Pins the byte format that Reader and Writer share. Malformed input goes through a table that
 * names the expected error, and the same loop checks that a failed reader stays failed. Writer
 * output is then read back or compared byte by byte, covering leading zeros, a set top bit and a
 * length filled in after its contents.
 */
#include "common/wire.h"

#include <gtest/gtest.h>

namespace korvane::wire {
namespace {

// Every parser (protocol messages, keys, agent frames) reads through this
// one reader, so these cases hold for all of them.
TEST(WireReader, ShortReadsMpintFormsAndTheStringLimit) {
  auto be32 = [](std::uint32_t n) {
    return Bytes{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  enum class Field { u8, u32, u64, string, mpint };
  // The limit is inclusive: a length of max_string passes the limit check and fails only because
  // no bytes follow, while max_string + 1 is too_long even though eight bytes follow.
  struct Case {
    const char* name;
    Field field;
    Bytes input;
    WireErrc error;
    Bytes value;  // string bytes or mpint magnitude
  } cases[] = {
      {"empty u8", Field::u8, {}, WireErrc::short_read, {}},
      {"three-byte u32", Field::u32, {0, 0, 1}, WireErrc::short_read, {}},
      {"seven-byte u64", Field::u64, Bytes(7, 0), WireErrc::short_read, {}},
      {"string shorter than its length", Field::string, {0, 0, 0, 5, 'a', 'b'}, WireErrc::short_read, {}},
      {"string length cut", Field::string, {0, 0}, WireErrc::short_read, {}},
      {"string at the limit is only short", Field::string, be32(max_string), WireErrc::short_read, {}},
      {"string over the limit", Field::string, cat(be32(max_string + 1), Bytes(8, 0)), WireErrc::too_long, {}},
      {"string", Field::string, {0, 0, 0, 2, 'h', 'i'}, WireErrc::none, {'h', 'i'}},
      {"mpint zero", Field::mpint, {0, 0, 0, 0}, WireErrc::none, {}},
      {"mpint 0x7f", Field::mpint, {0, 0, 0, 1, 0x7f}, WireErrc::none, {0x7f}},
      {"mpint 0x80 with its zero byte", Field::mpint, {0, 0, 0, 2, 0, 0x80}, WireErrc::none, {0x80}},
      {"mpint negative", Field::mpint, {0, 0, 0, 1, 0xff}, WireErrc::bad_mpint, {}},
      {"mpint superfluous zero", Field::mpint, {0, 0, 0, 2, 0, 0x7f}, WireErrc::bad_mpint, {}},
      {"mpint lone zero byte", Field::mpint, {0, 0, 0, 1, 0}, WireErrc::bad_mpint, {}},
      {"mpint cut", Field::mpint, {0, 0, 0, 3, 1}, WireErrc::short_read, {}},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    // Integer reads drop their result and leave this empty, which suits the table because its
    // integer rows all expect an error.
    ByteView got;
    switch (c.field) {
      case Field::u8: r.u8(); break;
      case Field::u32: r.u32(); break;
      case Field::u64: r.u64(); break;
      case Field::string: got = r.string(); break;
      case Field::mpint: got = r.mpint(); break;
    }
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(r.ok(), c.error == WireErrc::none) << c.name;
    if (c.error == WireErrc::none) {
      EXPECT_EQ(Bytes(got.begin(), got.end()), c.value) << c.name;
      // Success also means the whole input was consumed, including the zero byte that an mpint
      // drops from its value.
      EXPECT_TRUE(r.done()) << c.name;
    } else {
      // Sticky: later reads give nothing and keep the first error.
      EXPECT_TRUE(got.empty()) << c.name;
      EXPECT_EQ(r.u32(), 0u) << c.name;
      EXPECT_TRUE(r.string().empty()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      // Bytes left unread do not count after a failure: the over-limit row still has eight behind
      // its length.
      EXPECT_EQ(r.remaining(), 0u) << c.name;
    }
  }
}

TEST(WireWriter, MpintRoundTripsThroughTheReader) {
  // Covers zero as an empty magnitude, leading zeros to strip, and top bits that need a zero byte
  // in front to stay positive.
  for (Bytes magnitude : {Bytes{}, Bytes{0, 0, 0x7f}, Bytes{0x80}, Bytes{0x01, 0x00}, Bytes{0xff, 0xff}}) {
    Bytes out;
    Writer(out).mpint(magnitude);
    Reader r(out);
    ByteView back = r.mpint();
    ASSERT_TRUE(r.done());
    while (!magnitude.empty() && magnitude[0] == 0) magnitude.erase(magnitude.begin());
    // The reader returns the shortest form, so {0, 0, 0x7f} is expected back as {0x7f}.
    EXPECT_EQ(Bytes(back.begin(), back.end()), magnitude);
  }
  Bytes nested;
  Writer w(nested);
  auto mark = w.begin_string();
  w.u8(1).u32(2);
  w.end_string(mark);
  // One byte plus four makes the length 5, which end_string writes into the place begin_string set
  // aside.
  EXPECT_EQ(nested, (Bytes{0, 0, 0, 5, 1, 0, 0, 0, 2}));
}

}  // namespace
}  // namespace korvane::wire
