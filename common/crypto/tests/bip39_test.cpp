/*
 * Checks the BIP-39 word list and the conversion between 32-byte secrets and 24-word phrases. The
 * list is pinned by hash first, since the phrase tests rely on word positions. Published vectors
 * then fix both directions, and further cases cover tolerated spacing and case, refused phrases
 * and round trips.
 */
#include "common/crypto/bip39.h"

#include <gtest/gtest.h>

#include "common/crypto/hash.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

// SHA-256 over the whole list, with a newline after each word, the last one included.
const char* kListSha256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";

// The data file in the tree, the compiled table and the system's copy all
// carry the published list.
TEST(Bip39, WordListIsThePublishedOne) {
  std::string file = testsupport::read_file(KORVANE_SOURCE_DIR "/common/crypto/data/bip39_english.txt");
  EXPECT_EQ(hex(sha256(as_bytes(file))), kListSha256);
  // Joining the compiled words this way rebuilds the file's exact bytes, so one hash covers both
  // spelling and order.
  std::string joined;
  for (auto w : bip39::english) {
    joined.append(w);
    joined.push_back('\n');
  }
  EXPECT_EQ(hex(sha256(as_bytes(joined))), kListSha256);
  EXPECT_EQ(bip39::english.front(), "abandon");
  EXPECT_EQ(bip39::english.back(), "zoo");
  EXPECT_EQ(bip39::word_index("abandon"), 0);
  EXPECT_EQ(bip39::word_index("zoo"), 2047);
  EXPECT_EQ(bip39::word_index("art"), 102);
  // The lookup is exact: it folds no case and accepts no prefix. Capital letters are tolerated by
  // decode_phrase, as a later test shows.
  EXPECT_EQ(bip39::word_index("Zoo"), -1);
  EXPECT_EQ(bip39::word_index("abando"), -1);
  EXPECT_EQ(bip39::word_index(""), -1);
}

struct PhraseCase {
  std::string entropy, phrase;
};

// The standard BIP-0039 vectors for 256-bit entropy.
TEST(Bip39, PublishedVectors) {
  // 256 entropy bits and 8 checksum bits make 264, or 24 words of 11 bits. For all-zero entropy
  // the first 23 words are index 0. The last combines three zero bits with the checksum byte 0x66,
  // the first byte of the SHA-256, giving index 102, "art".
  std::string zeros;
  for (int i = 0; i < 23; ++i) zeros += "abandon ";
  zeros += "art";
  const PhraseCase cases[] = {
      {std::string(64, '0'), zeros},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
       "winner thank year wave sausage worth title"},
      {std::string(64, 'f'),
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
       "maple dilemma loan word shrug inflict delay length"},
  };
  for (const auto& c : cases) {
    auto phrase = bip39::encode_phrase(unhex(c.entropy));
    ASSERT_TRUE(phrase);
    EXPECT_EQ(phrase->view(), c.phrase);
    auto back = bip39::decode_phrase(c.phrase);
    ASSERT_TRUE(back) << c.phrase;
    EXPECT_EQ(hex(*back), c.entropy);
  }
}

TEST(Bip39, LenientSpacingAndCaseStrictWords) {
  std::string zeros;
  // Tabs, newlines and repeated spaces all have to count as one separator.
  for (int i = 0; i < 23; ++i) zeros += "ABANDON\t \n";
  auto ok = bip39::decode_phrase("  " + zeros + "Art \r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(hex(*ok), std::string(64, '0'));

  std::string base;
  for (int i = 0; i < 23; ++i) base += "abandon ";
  // "zoo" is a list word and the count is 24, so nothing but the checksum can refuse this phrase.
  EXPECT_FALSE(bip39::decode_phrase(base + "zoo"));                   // checksum
  EXPECT_FALSE(bip39::decode_phrase(base));                           // 23 words
  EXPECT_FALSE(bip39::decode_phrase(base + "art abandon"));           // 25 words
  EXPECT_FALSE(bip39::decode_phrase(base + "\xc3\xa1rt"));            // non-ASCII letter
  EXPECT_FALSE(bip39::decode_phrase(base + "arts"));                  // not a list word
  // Without the trailing spaces this phrase is valid, so the refusal comes from the input length
  // alone.
  EXPECT_FALSE(bip39::decode_phrase(base + "art" + std::string(4096, ' ')));  // too long
  EXPECT_FALSE(bip39::decode_phrase(""));
  EXPECT_FALSE(bip39::encode_phrase(Bytes(31)));
}

TEST(Bip39, RoundTripsRandomSecrets) {
  for (int i = 0; i < 50; ++i) {
    Bytes secret(32);
    // The bytes follow a fixed formula, so a failure can be repeated. The cast keeps the low 8
    // bits: i = 49, k = 31 gives 2154, stored as 106.
    for (int k = 0; k < 32; ++k) secret[std::size_t(k)] = std::uint8_t(i * 37 + k * 11);
    auto phrase = bip39::encode_phrase(secret);
    ASSERT_TRUE(phrase);
    auto back = bip39::decode_phrase(phrase->view());
    ASSERT_TRUE(back);
    EXPECT_EQ(hex(*back), hex(secret));
  }
}

}  // namespace
}  // namespace korvane::crypto
