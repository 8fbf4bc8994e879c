// A key's private half from a file: a public-only key completed, a full key
// given its file's copy, and every file that holds another key refused with
// nothing stored. ssh-keygen makes the files and reads back what the vault keeps.
#include "core/keyring/tests/keyring_fixture.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring::testing {
namespace {

using Private = KeyringFixture;

TEST_F(Private, APublicOnlyKeyBecomesWholeAndKeepsItsId) {
  need_keygen();
  auto file = keygen_file("phone", {"-t", "ed25519", "-a", "16"}, "pw", "phone@other");
  const auto pub = kts::read_file(file.string() + ".pub");
  auto id = run(keys->add_device_line_key("phone", pub, 1700000000000));
  ASSERT_TRUE(id) << id.error().key;
  auto before = run(keys->key_rows(false));
  ASSERT_TRUE(before);
  ASSERT_TRUE(before->at(0).public_only);

  auto other = keygen_file("other", {"-t", "ed25519"});
  auto wrong_type = keygen_file("rsa", {"-t", "rsa", "-b", "2048"});
  // Files of other keys: refused, and the key stays public only.
  for (const auto& f : {other, wrong_type}) {
    auto r = run(keys->set_private_key(*id, SecretString(kts::read_file(f)), std::make_shared<ScriptedPrompt>(""), 1));
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input) << f;
  }
  auto still = run(keys->key_rows(false));
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->at(0).public_only);

  auto prompt = std::make_shared<ScriptedPrompt>("pw");
  auto done = run(keys->set_private_key(*id, SecretString(kts::read_file(file)), prompt, 1700000000001));
  ASSERT_TRUE(done) << done.error().key;
  EXPECT_EQ(prompt->asked.load(), 1);
  EXPECT_EQ(prompt->last_text, "phone");
  auto after = run(keys->key_rows(false));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->at(0).id, *id);
  EXPECT_FALSE(after->at(0).public_only);
  EXPECT_EQ(after->at(0).name, "phone");
  // What the vault keeps signs as the file's key.
  auto out = export_private(*id, "phone.out");
  auto y = kts::run_stdout({keygen->string(), "-y", "-f", out.string()});
  EXPECT_EQ(key_part(y.output), key_part(pub)) << y.errors;
}

TEST_F(Private, AFullKeyTakesOnlyItsOwnPrivateHalf) {
  need_keygen();
  auto file = keygen_file("laptop", {"-t", "ecdsa", "-b", "256"});
  auto row = run(keys->import_key(import_of(file, "laptop"), nullptr, 1700000000000));
  ASSERT_TRUE(row) << row.error().key;
  // The same key, written again under a passphrase: taken, the key stays one row.
  auto again = keygen_file("other-ecdsa", {"-t", "ecdsa", "-b", "256"});
  auto copy = kts::run({keygen->string(), "-q", "-p", "-P", "", "-N", "new", "-f", file.string()});
  ASSERT_EQ(copy.status, 0) << copy.output;
  auto prompt = std::make_shared<ScriptedPrompt>("new");
  auto done = run(keys->set_private_key(row->id, SecretString(kts::read_file(file)), prompt, 1700000000001));
  ASSERT_TRUE(done) << done.error().key;
  EXPECT_EQ(prompt->asked.load(), 1);
  // Another key of the same type is refused: the stored one still signs as before.
  auto r = run(keys->set_private_key(row->id, SecretString(kts::read_file(again)), nullptr, 1700000000002));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  auto out = export_private(row->id, "laptop.out");
  auto y = kts::run_stdout({keygen->string(), "-y", "-f", out.string()});
  EXPECT_EQ(key_part(y.output), key_part(kts::read_file(file.string() + ".pub"))) << y.errors;

  // A key that is gone, and a wrong passphrase, store nothing either.
  auto gone = run(keys->set_private_key(RecordId::make(), SecretString(kts::read_file(file)), prompt, 3));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
  auto wrong = run(keys->set_private_key(row->id, SecretString(kts::read_file(file)),
                                         std::make_shared<ScriptedPrompt>("not-it"), 4));
  ASSERT_FALSE(wrong);
  auto rows = run(keys->key_rows(false));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
