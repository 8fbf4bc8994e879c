/*
 * Checks the one-use erase token, the QR images and the CoreConfig factory. Times are passed in as
 * milliseconds, so expiry is tested without waiting. A slot holds one token at a time, and the
 * order of calls in the token test matters because each verify uses up what was issued before it.
 */
#include "core/core_services.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(EraseToken, IssueVerifyConsume) {
  EraseTokenSlot slot;
  EXPECT_EQ(slot.verify("x", 0).error().key, "core.invalid_input") << "none issued";
  auto t = slot.issue(1000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->token.size(), 32u);
  EXPECT_EQ(t->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A token lives 600,000 ms: 1000 + 600000 = 601000. The end is exclusive, so 600999 still
  // passes, while below a token issued at 0 is late at exactly 600000.
  EXPECT_EQ(t->expires_at_ms, 601000);
  EXPECT_TRUE(slot.verify(t->token, 601000 - 1));
  EXPECT_EQ(slot.verify(t->token, 2000).error().key, "core.invalid_input") << "consumed";

  t = slot.issue(0);
  auto late = slot.verify(t->token, 600000);
  EXPECT_EQ(late.error().key, "core.timeout");
  EXPECT_TRUE(late.error().retryable);
  EXPECT_EQ(slot.verify(t->token, 0).error().key, "core.invalid_input");

  t = slot.issue(0);
  std::string wrong = t->token;
  // Changes the last of the 32 digits to another valid hex digit, so the token fails by its value
  // and not by its form.
  wrong[31] = wrong[31] == 'a' ? 'b' : 'a';
  EXPECT_EQ(slot.verify(wrong, 0).error().key, "core.invalid_input");
  EXPECT_EQ(slot.verify(t->token, 0).error().key, "core.invalid_input") << "a wrong try consumes it too";
  t = slot.issue(0);
  EXPECT_FALSE(slot.verify(t->token.substr(0, 31), 0));

  auto a = slot.issue(0), b = slot.issue(0);
  EXPECT_NE(a->token, b->token);
  EXPECT_FALSE(slot.verify(a->token, 0)) << "replaced by the newer token";
  // Adding the lifetime would overflow here, so the expiry is clamped to the largest value.
  EXPECT_EQ(slot.issue(INT64_MAX - 5)->expires_at_ms, INT64_MAX);
  EXPECT_TRUE(erase_token::verify(erase_token::issue(0)->token, 1));
}

TEST(QrImage, SizesAndLevels) {
  auto empty = qr_image("", 5);
  ASSERT_TRUE(empty) << empty.error().key;
  // A QR side is 17 + 4 × version modules, so 21 is version 1, the smallest.
  EXPECT_EQ(empty->side, 21);
  EXPECT_EQ(empty->modules.size(), 21u * 21u);
  EXPECT_EQ(empty->expires_at_ms, 600005);
  auto digits = qr_image(std::string(100, '7'), 0);  // numeric mode fits version 3 at M
  ASSERT_TRUE(digits);
  auto bytes = qr_image(std::string(100, 'x'), 0);
  ASSERT_TRUE(bytes);
  // Numeric mode packs three digits into 10 bits, about 334 bits for 100 digits, against 800 bits
  // for 100 bytes.
  EXPECT_LT(digits->side, bytes->side) << "the compact mode is chosen";
  for (auto m : bytes->modules) ASSERT_LE(m, 1);
  // The finder pattern's corner is dark.
  EXPECT_EQ(bytes->modules[0], 1);
  // Text that is too long reports core.internal, while qr_bytes below reports invalid_input.
  EXPECT_EQ(qr_image(std::string(5000, 'x'), 0).error().key, "core.internal");
}

// A version 40 symbol at level M holds 2331 bytes: a longer key (an RSA key's
// blob can reach 8192 bytes in the vault, by a long exponent) is too long.
TEST(QrImage, BytesUpToVersionFortyAndTooLongPastIt) {
  const std::vector<std::uint8_t> fits(2331, 0xa5), over(2332, 0xa5);
  auto most = qr_bytes(fits);
  ASSERT_TRUE(most) << most.error().key;
  EXPECT_EQ(most->side, 177) << "version 40";
  auto past = qr_bytes(over);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, ErrorCode::invalid_input);
  // An ed25519 public key blob has 51 bytes: 4 + 11 for the type name and 4 + 32 for the key. That
  // is past version 3's 42 bytes at level M and fits version 4, whose side is 33.
  auto ed25519 = qr_bytes(std::vector<std::uint8_t>(51, 1));
  ASSERT_TRUE(ed25519);
  EXPECT_EQ(ed25519->side, 33);
}

TEST(CoreConfig, Make) {
  auto c = CoreConfig::make("/a", std::string("/b\xff"), "/c", "de");
  EXPECT_EQ(c.dirs[0], "/a");
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD, three bytes long.
  EXPECT_EQ(c.dirs[1], "/b\xEF\xBF\xBD");
  EXPECT_EQ(c.language, "de");
  EXPECT_EQ(c.version, "1.0.0-beta.1");
}

}  // namespace
}  // namespace korvane
