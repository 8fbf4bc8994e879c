#include "common/crypto/random.h"
#include "common/secret.h"

#include <gtest/gtest.h>

#include <array>

namespace korvane {

TEST(Secret, BytesCompareAndClone) {
  SecretBytes a(std::vector<std::uint8_t>{1, 2, 3});
  auto b = a.clone();
  EXPECT_TRUE(a.equals(b));
  b[2] = 4;
  EXPECT_FALSE(a.equals(b));
  EXPECT_FALSE(a.equals(std::vector<std::uint8_t>{1, 2}));
  a.clear();
  EXPECT_TRUE(a.empty());
}

TEST(Random, FillsBuffer) {
  std::array<std::uint8_t, 64> x{}, y{};
  ASSERT_TRUE(crypto::random_bytes(x));
  ASSERT_TRUE(crypto::random_bytes(y));
  EXPECT_NE(x, y);
  EXPECT_NE(crypto::random_u64(), crypto::random_u64());
}

}  // namespace korvane
