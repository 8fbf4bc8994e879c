/*
 * Exercises the secret byte and text buffers and the random source. Expected contents are built
 * alongside in a plain string or from a formula, then compared after cloning, moving, growing and
 * reserving.
 */
#include "common/crypto/random.h"
#include "common/secret.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace korvane {

TEST(Secret, BytesCompareAndClone) {
  SecretBytes a(std::vector<std::uint8_t>{1, 2, 3});
  auto b = a.clone();
  EXPECT_TRUE(a.equals(b));
  // Writing through the clone must not show in the original, so the two compare unequal only if
  // clone() made its own storage.
  b[2] = 4;
  EXPECT_FALSE(a.equals(b));
  EXPECT_FALSE(a.equals(std::vector<std::uint8_t>{1, 2}));
  a.clear();
  EXPECT_TRUE(a.empty());
}

// Large buffers live in mappings of their own: growing across that size,
// reserving and clearing keep the bytes, and a reserved text never moves.
TEST(Secret, LargeBuffersKeepTheirBytesThroughGrowth) {
  std::string want;
  SecretString text;
  // Pieces of eleven bytes and up take the text through many sizes until it passes 3 MiB.
  for (int i = 0; want.size() < (std::size_t(3) << 20); ++i) {
    const std::string piece = "line " + std::to_string(i) + " ✓\n";
    want += piece;
    text.append(piece);
    if (i % 1000 == 0) text.push_back('.'), want.push_back('.');
  }
  EXPECT_EQ(text.view(), want);
  auto copy = text.clone();
  EXPECT_EQ(copy.view(), want);
  SecretString moved = std::move(copy);
  EXPECT_EQ(moved.view(), want);

  SecretString reserved;
  reserved.reserve(want.size());
  ASSERT_GE(reserved.capacity(), want.size());
  reserved.append(std::string_view(want).substr(0, 10));
  // The address is taken with ten bytes stored; the rest still fits the reserved capacity, so it
  // must not change.
  const char* at = reserved.data();
  reserved.append(std::string_view(want).substr(10));
  EXPECT_EQ(reserved.data(), at);
  EXPECT_EQ(reserved.view(), want);
  reserved.clear();
  EXPECT_TRUE(reserved.empty());

  SecretBytes bytes(std::size_t(1) << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Grows from 1 MiB to 3 MiB: the first third must keep its pattern and the last new byte must
  // read zero.
  bytes.resize(bytes.size() * 3);
  bool kept = true;
  for (std::size_t i = 0; i < (std::size_t(1) << 20); ++i) kept = kept && bytes[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(kept);
  EXPECT_EQ(bytes[bytes.size() - 1], 0);
}

TEST(Random, FillsBuffer) {
  std::array<std::uint8_t, 64> x{}, y{};
  ASSERT_TRUE(crypto::random_bytes(x));
  ASSERT_TRUE(crypto::random_bytes(y));
  // Two honest 64-byte draws match with odds of one in 2^512.
  EXPECT_NE(x, y);
  EXPECT_NE(crypto::random_u64(), crypto::random_u64());
}

}  // namespace korvane
