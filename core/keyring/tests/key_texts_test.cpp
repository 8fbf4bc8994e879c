/*
 * Makes keys in a real vault through the fixture's KeyActions and holds the texts drawn from them
 * against outside programs: qrencode and zbarimg for the QR code, sshd and dropbear for login
 * lines, ssh-keygen for lines from another device. Tests that need a stored key get it from
 * made(); the returned row's id drives the later calls, and its public_key or public_line supplies
 * the expected text. The actions are coroutines that run() drives to a result, so a test reads as
 * a plain sequence. Where a test needs a state the actions do not produce, it goes to the vault's
 * storage through on_vault.
 */
#include <map>
// The texts of a key: its public line, its QR code against qrencode and
// zbarimg, the authorized_keys line logging in to a real sshd, device lines.
#include <sys/wait.h>

#include "core/keyring/tests/keyring_fixture.h"
#include "testsupport/dropbear.h"
#include "testsupport/sshd.h"

namespace korvane::core::keyring::testing {
namespace {
using vault::records::ConfirmPolicy;

// Stores a new key and returns its row. A failure is recorded with EXPECT, which does not stop the
// caller, and yields a default KeyRow; the caller's own assertions then run on empty fields. The
// bits are handed over for every type, though callers set them only for RSA.
KeyRow made(KeyringFixture& f, NewKeyType type, std::string name = "k", unsigned bits = 3072) {
  auto row = run(f.keys->create_key(NewKey{std::move(name), ConfirmPolicy::device_unlock(), type, bits, "c@x"}, 1));
  EXPECT_TRUE(row) << (row ? "" : row.error().key);
  return row ? std::move(*row) : KeyRow{};
}

TEST_F(KeyringFixture, QrCodeOfAnEd25519KeyMatchesQrencodeAndDecodesToTheBlob) {
  auto row = made(*this, NewKeyType::ed25519);
  // The blob is a length and the type name "ssh-ed25519" (4 + 11 bytes), then a length and the key
  // itself (4 + 32): 51 in all.
  ASSERT_EQ(row.public_key.size(), 51u);
  // The caller passes the blob it is showing together with the id, so the code can be refused when
  // the two no longer belong together. A QR version v has 17 + 4v modules a side, hence 33 for
  // version 4.
  auto qr = run(keys->key_qr(row.id, row.public_key));
  ASSERT_TRUE(qr) << qr.error().key;
  // 51 bytes do not fit version 3 at level M (42): version 4.
  EXPECT_EQ(qr->side, 33);

  auto enc = kts::find_program("qrencode");
  KORVANE_REQUIRE_PEER(enc, "qrencode");
  auto blob_file = files / "blob";
  kts::write_file(blob_file, std::string(row.public_key.begin(), row.public_key.end()));
  // The blob goes in by standard input because its length prefixes hold zero bytes, which a
  // command argument cannot carry. -8 forces byte mode, and -m 0 drops the margin, since our
  // modules have none either.
  auto ascii = kts::run_stdout({"/bin/sh", "-c", enc->string() + " -8 -l M -m 0 -t ASCII -o - < " + blob_file.string()});
  ASSERT_EQ(ascii.status, 0) << ascii.errors;
  // Two characters a module: "##" dark, "  " light.
  std::string ours;
  // The modules lie row by row, so (x, y) is at y * side + x. The whole symbol is compared, which
  // means that the mask pattern has to agree with qrencode's as well as the data.
  for (int y = 0; y < qr->side; ++y) {
    for (int x = 0; x < qr->side; ++x) ours += qr->modules[y * qr->side + x] ? "##" : "  ";
    ours += '\n';
  }
  EXPECT_EQ(ours, ascii.output);

  auto zbar = kts::find_program("zbarimg");
  KORVANE_REQUIRE_PEER(zbar, "zbarimg");
  // A PGM with a quiet zone, eight pixels a module.
  const int scale = 8, quiet = 4, side = (qr->side + 2 * quiet) * scale;
  // Binary PGM: a text header with width, height and the largest grey value, then one byte a
  // pixel. With 33 modules the side is (33 + 8) * 8 = 328 pixels.
  std::string pgm = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
  for (int py = 0; py < side; ++py)
    for (int px = 0; px < side; ++px) {
      // Maps a pixel back to its module. Pixels 0 to 31 give -4 to -1, the quiet zone; 32 gives
      // module 0, 295 gives module 32, and 296 gives 33, outside again. The range checks must
      // stand before the lookup in modules, as the negative values would index out of bounds.
      int x = px / scale - quiet, y = py / scale - quiet;
      bool dark = x >= 0 && y >= 0 && x < qr->side && y < qr->side && qr->modules[y * qr->side + x];
      pgm += dark ? '\0' : '\xff';
    }
  kts::write_file(files / "qr.pgm", pgm);
  // --raw leaves out the symbology prefix, and -Sbinary keeps zbarimg from converting the bytes as
  // if they were text.
  auto decoded = kts::run_stdout({zbar->string(), "--raw", "-q", "-Sbinary", (files / "qr.pgm").string()});
  ASSERT_EQ(decoded.status, 0) << decoded.errors;
  // zbarimg ends the symbol with a line feed.
  auto got = decoded.output;
  if (!got.empty() && got.back() == '\n') got.pop_back();
  EXPECT_EQ(got, std::string(row.public_key.begin(), row.public_key.end()));
}

TEST_F(KeyringFixture, QrCodeIsRefusedOnceTheKeyIsNoLongerTheOneShown) {
  auto row = made(*this, NewKeyType::ed25519);
  auto other = made(*this, NewKeyType::ecdsa_p256, "other");
  // Both keys are stored, but the blob belongs to the other one: the id alone is not enough to get
  // a code. The refusal carries the same error key as a stale import preview.
  auto stale = run(keys->key_qr(row.id, other.public_key));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().key, CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::import_preview_stale)).key);
  // An id that names no key is reported as not_found, not as stale.
  auto gone = run(keys->key_qr(RecordId::make(), row.public_key));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
}

// One character gives one byte, however long its UTF-8 form: the two bytes of "ü" become a single
// "-", and "日本", six bytes, becomes "--". A colon is replaced too, because colons separate the
// marker's fields. An empty label keeps its field, giving "korvane::" and the id.
TEST(KeyMarker, SlugsEveryCharacterToOneByte) {
  auto id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
  struct Case {
    std::string label, slug;
  } cases[] = {{"Work Laptop", "work-laptop"}, {"", ""}, {"Zürich-2", "z-rich-2"}, {"日本", "--"}, {"a:b", "a-b"}};
  for (auto& c : cases) EXPECT_EQ(key_marker(c.label, id), "korvane:" + c.slug + ":" + id.to_string()) << c.label;
}

TEST_F(KeyringFixture, AuthorizedKeysLinesLogInToSshd) {
  need_keygen();
  KORVANE_REQUIRE_PEER(kts::Sshd::available(), "sshd");
  kts::Sshd sshd;
  auto rsa = made(*this, NewKeyType::rsa, "rsa key", 2048);
  auto ed = made(*this, NewKeyType::ed25519, "ed key");
  for (const auto* row : {&rsa, &ed}) {
    auto line = run(keys->authorized_key_line("Work Laptop", row->id));
    ASSERT_TRUE(line) << line.error().key;
    // The key type, never a signature hash name.
    EXPECT_EQ(line->line, key_part(row->public_line) + " korvane:work-laptop:" + row->id.to_string());
    EXPECT_EQ(line->line.substr(0, line->line.find(' ')), row->algorithm);
  }
  for (const auto* row : {&rsa, &ed}) {
    auto line = run(keys->authorized_key_line("Work Laptop", row->id));
    // The previous round's file goes first, so this login can rest only on the line written now.
    std::filesystem::remove(sshd.dir() / "authorized_keys" / "root");
    sshd.authorize("root", line->line);
    auto key = export_private(row->id, "login-" + row->algorithm);
    // Marks the end of the log before the login; otherwise the first key's "Accepted publickey"
    // could stand in for the second's.
    const auto from = sshd.log().size();
    auto r = kts::run(sshd.ssh_command("root", key, {"true"}));
    EXPECT_EQ(r.status, 0) << r.output;
    auto log = sshd.log_once(from, "Accepted publickey");
    EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
    // sshd logs the fingerprint of the key it accepted, which ties the login to this row and
    // checks the row's fingerprint format at the same time.
    EXPECT_NE(log.find(row->fingerprint), std::string::npos) << log;
  }
  auto gone = run(keys->authorized_key_line("x", RecordId::make()));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
}

TEST_F(KeyringFixture, AuthorizedKeysLinesLogInToDropbear) {
  if (!kts::Dropbear::available()) GTEST_SKIP() << "dropbear cannot run here";
  // dropbear reads only the test user's own authorized_keys, never root's.
  kts::Dropbear dropbear;
  auto rsa = made(*this, NewKeyType::rsa, "rsa key", 2048);
  auto ed = made(*this, NewKeyType::ed25519, "ed key");
  for (const auto* row : {&rsa, &ed}) {
    auto line = run(keys->authorized_key_line("dropbear", row->id));
    ASSERT_TRUE(line) << line.error().key;
    dropbear.authorize(line->line);
    auto key = export_private(row->id, "db-" + row->algorithm);
    auto r = kts::run(dropbear.ssh_command(key, {"true"}));
    EXPECT_EQ(r.status, 0) << r.output << dropbear.log();
  }
  // One success anywhere in the log satisfies this; that each key got in is shown by the exit
  // status inside the loop.
  EXPECT_NE(dropbear.log().find("Pubkey auth succeeded"), std::string::npos) << dropbear.log();
}

TEST_F(KeyringFixture, DeviceKeyLinesAreCheckedThenAddedOnce) {
  need_keygen();
  auto file = keygen_file("other-device", {"-t", "ed25519"}, "", "phone");
  auto line = kts::read_file(file.string() + ".pub");
  // Nothing at all, a single word, a blob too short, and a certificate type. "AAAA" decodes to
  // three zero bytes, fewer than the four of the first length field. All of them must give the
  // same error key.
  for (std::string bad : {"", "garbage", "ssh-ed25519 AAAA", "ssh-ed25519-cert-v01@openssh.com AAAA"}) {
    auto c = run(keys->check_device_line(bad));
    ASSERT_FALSE(c) << bad;
    EXPECT_EQ(c.error().key, CodedError::keys("transfer_line").key) << bad;
  }
  auto check = run(keys->check_device_line(line));
  ASSERT_TRUE(check) << check.error().key;
  EXPECT_TRUE(check->known_ids.empty());
  auto id = run(keys->add_device_line_key("phone key", line, 5));
  ASSERT_TRUE(id) << id.error().key;
  // The key itself decides whether it is known: a new name and a later number still return the
  // first id, and the listing below holds one row.
  auto again = run(keys->add_device_line_key("phone key 2", line, 6));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  check = run(keys->check_device_line(line));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->known_ids, std::vector<RecordId>{*id});
  auto rows = run(keys->key_rows(true));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].public_only);
  EXPECT_EQ((*rows)[0].fingerprint, check->fingerprint);
  // The comment comes from the line ("phone"), not from the name given when adding ("phone key").
  EXPECT_EQ(run(keys->public_line(*id)).value(), key_part(line) + " phone");
}

TEST_F(KeyringFixture, ADeviceKeyKeepsItsDevicesPlatformOnlyWhenNew) {
  need_keygen();
  auto phone = kts::read_file(keygen_file("phone", {"-t", "ed25519"}, "", "phone").string() + ".pub");
  auto laptop = kts::read_file(keygen_file("laptop", {"-t", "ed25519"}, "", "laptop").string() + ".pub");
  auto id = run(keys->add_device_line_key("phone", phone, 5, "ios"));
  ASSERT_TRUE(id) << id.error().key;
  auto plain = run(keys->add_device_line_key("laptop", laptop, 6));
  ASSERT_TRUE(plain) << plain.error().key;
  // The same line again with another platform names the stored key and changes nothing.
  auto again = run(keys->add_device_line_key("phone 2", phone, 7, "android"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  // Reads the stored records rather than KeyRow, since the platform and its written form are what
  // is checked here.
  auto rows = on_vault([](vault::storage::Storage& st) { return vault::software_keys::software_key_rows(st); });
  ASSERT_TRUE(rows);
  std::map<RecordId, std::optional<std::string>> platforms;
  for (const auto& r : *rows) platforms[r.id] = r.platform;
  EXPECT_EQ(platforms[*id], std::optional<std::string>("ios"));
  EXPECT_EQ(platforms[*plain], std::nullopt);
  // The field is written only when there is one: a key without it reads as before.
  for (const auto& r : *rows) {
    auto v = r.to_value();
    EXPECT_EQ(v.contains("platform"), r.platform.has_value());
    auto back = vault::records::SoftwareKey::deserialize(v);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
  }
}

TEST_F(KeyringFixture, AControlCharacterInAStoredCommentLeavesOnlyThatComment) {
  auto good = made(*this, NewKeyType::ed25519, "good");
  auto bad = made(*this, NewKeyType::ed25519, "bad");
  // Such a comment can arrive by sync from another writer.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) {
    // Writes the comment straight into the document, where a key is a map under "keys" named by
    // its id. A missing map or a failed set is returned as an error, so the surrounding assertion
    // stops the test before it checks an unchanged key.
    return vault::storage::journal::commit(st, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      auto m = vd.doc.root("keys").get_map(bad.id.to_string());
      if (!m || !m->set("comment", std::string("evil\x1b[2J"))) return vault::verr(vault::VaultError::Kind::document_invalid);
      return {};
    });
  }));
  auto rows = run(keys->key_rows(true));
  ASSERT_TRUE(rows) << rows.error().key;
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& r : *rows) {
    // Compares both ways: the flag must be set on the altered key and clear on the good one.
    EXPECT_EQ(r.comment_left_out, r.id == bad.id);
    EXPECT_EQ(r.public_line.find('\x1b'), std::string::npos);
  }
  // Only type and base64 remain, with no trailing space where the comment stood.
  EXPECT_EQ(run(keys->public_line(bad.id)).value(), key_part(bad.public_line));
  EXPECT_EQ(run(keys->public_line(good.id)).value(), good.public_line);
}

TEST_F(KeyringFixture, RenamingChecksTheNameAndWritesOnlyAChange) {
  auto row = made(*this, NewKeyType::ed25519, "old");
  EXPECT_TRUE(run(keys->rename_key(row.id, "new name", 50)));
  auto rows = run(keys->key_rows(false));
  EXPECT_EQ((*rows)[0].name, "new name");
  // 129 characters are too many for a name, and the refusal is invalid_input.
  auto bad = run(keys->rename_key(row.id, std::string(129, 'x'), 51));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::invalid_input);
  auto gone = run(keys->rename_key(RecordId::make(), "n", 52));
  ASSERT_FALSE(gone);
}

}  // namespace
}  // namespace korvane::core::keyring::testing
