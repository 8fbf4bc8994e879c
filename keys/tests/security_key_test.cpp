/*
 * Covers security key credentials, hardware references, bare P-256 points and the editing of
 * authorized_keys text. All keys are generated in the process, so no external tool is needed.
 * Limits are tested on both sides, with the longest accepted value next to one that is a byte
 * longer.
 */
#include <gtest/gtest.h>

#include "keys/authorized_keys.h"
#include "keys/security_key.h"

namespace korvane::keys {
namespace {

TEST(SecurityKey, FromPartsChecksTheApplication) {
  auto ec = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(ec);
  SecurityKeyCredential c{KeyType::sk_ecdsa, ec->public_key.ec_point, "ssh:work", Bytes(32, 9)};
  auto k = security_key_from_parts(c, 0x21);
  ASSERT_TRUE(k) << k.error().message;
  EXPECT_EQ(k->public_key.application, "ssh:work");
  EXPECT_EQ(k->sk_flags, 0x21);
  c.application = "https://x";
  EXPECT_FALSE(security_key_from_parts(c, 0));
  EXPECT_TRUE(valid_sk_application("ssh:"));
  // The part after "ssh:" may be empty and may hold up to 32 characters, so 33 is the first length
  // refused.
  EXPECT_TRUE(valid_sk_application("ssh:" + std::string(32, 'a')));
  EXPECT_FALSE(valid_sk_application("ssh:" + std::string(33, 'a')));
  EXPECT_FALSE(valid_sk_application("ssh:a b"));
  EXPECT_FALSE(valid_sk_application("sshx"));
}

TEST(SecurityKey, HardwareRefAndP256Key) {
  std::string id = RecordId::make().to_string();
  auto r = parse_hardware_ref("tpm2:" + id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->backend, "tpm2");
  EXPECT_EQ(r->id.to_string(), id);
  EXPECT_FALSE(parse_hardware_ref("tpm2" + id));
  EXPECT_FALSE(parse_hardware_ref("tp m:" + id));
  EXPECT_FALSE(parse_hardware_ref("tpm2:" + id + "x"));
  // The id text takes 36 bytes, so 28 + 1 + 36 = 65 and 27 + 1 + 36 = 64.
  EXPECT_FALSE(parse_hardware_ref(std::string(28, 'a') + ":" + id));  // 65 bytes
  EXPECT_TRUE(parse_hardware_ref(std::string(27, 'a') + ":" + id));   // 64 bytes

  auto ec = generate_private_key(KeyType::ecdsa_p256);
  auto pk = p256_public_key(ec->public_key.ec_point);
  ASSERT_TRUE(pk);
  EXPECT_EQ(*pk, ec->public_key);
  EXPECT_TRUE(fingerprint(*pk).starts_with("SHA256:"));
  // The length and the 0x04 first byte fit an uncompressed point, so the refusal has to come from
  // the coordinates.
  EXPECT_FALSE(p256_public_key(Bytes(65, 4)));
}

TEST(AuthorizedKeys, AddRemoveContains) {
  using namespace authorized_keys;
  auto a = generate_private_key(KeyType::ed25519);
  auto b = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(a && b);
  std::string la = format_public_key_line(a->public_key, "a@x");
  // The options hold a quoted string with a space and escaped quotes, so a reader that splits at
  // each space would miss the key. The last line is no valid key and has no line feed.
  std::string text = "# keys\ncommand=\"echo \\\"hi there\\\"\",no-pty " + la + "\nssh-rsa garbage";
  EXPECT_TRUE(contains_key(text, a->public_key).value());
  EXPECT_FALSE(contains_key(text, b->public_key).value());
  auto added = add_key(text, b->public_key, "b@y");
  ASSERT_TRUE(added);
  // A line feed is put in first, or the new entry would be glued to the unfinished last line.
  EXPECT_EQ(*added, text + "\n" + format_public_key_line(b->public_key, "b@y") + "\n");
  // Duplicates are judged by the key alone: the entry in the text has a comment and this call
  // gives none.
  EXPECT_EQ(add_key(*added, b->public_key).error(), EditError::unchanged);
  auto removed = remove_key(*added, a->public_key);
  ASSERT_TRUE(removed);
  // The entry goes together with its options, while the comment line and the unreadable line stay
  // as they were.
  EXPECT_EQ(*removed, "# keys\nssh-rsa garbage\n" + format_public_key_line(b->public_key, "b@y") + "\n");
  EXPECT_EQ(remove_key(*removed, a->public_key).error(), EditError::unchanged);
  // The explicit length keeps the NUL byte, at which the literal would otherwise end.
  EXPECT_EQ(contains_key(std::string("x\0y", 3), a->public_key).error(), EditError::invalid);
  EXPECT_EQ(contains_key(std::string(max_size + 1, 'x'), a->public_key).error(), EditError::too_large);
  // The input is still under the limit here; it is the text with the new entry that would pass it.
  EXPECT_EQ(add_key(std::string(max_size - 10, 'x'), a->public_key).error(), EditError::too_large);
}

}  // namespace
}  // namespace korvane::keys
