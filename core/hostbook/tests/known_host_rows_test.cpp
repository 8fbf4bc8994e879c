/*
 * Checks how known host entries are added, listed, exported, removed and fingerprinted, against
 * the vault storage the fixture opens. Small builders make entries around short made-up key blobs;
 * the tests hand them to add_entries and read the result back through list_rows and
 * export_entries. Refused adds are judged by comparing a dump of the storage taken before and
 * after. The steps of one test share the fixture's storage `s`, so later counts rest on earlier
 * adds.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/crypto/base64.h"
#include "core/hostbook/trust/known_host_rows.h"
#include "vault/doc/records_access.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::core::hostbook::known_hosts {
namespace {

namespace ts = korvane::testsupport;
using vault::records::KnownHostMarker;
using vault::VaultError;

// Lays out the start of an SSH key blob: a four-byte big-endian length, the type name, then one
// tag byte where the key would be. blob(1) is 0 0 0 11, "ssh-ed25519", 1, so 16 bytes; the tag
// alone tells two keys apart.
vault::Bytes blob(std::uint8_t tag) {
  std::string type = "ssh-ed25519";
  vault::Bytes b = {0, 0, 0, static_cast<std::uint8_t>(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  b.push_back(tag);
  return b;
}

// The key type given here has to stay equal to the name blob() writes inside the key.
KnownHostLine line(std::vector<std::string> patterns, std::uint8_t key, KnownHostMarker m = KnownHostMarker::none,
                   std::optional<std::string> comment = std::nullopt) {
  return {{std::move(patterns), m, "ssh-ed25519", blob(key)}, std::move(comment)};
}

struct KnownHostRows : vault::test_access::VaultFixture {};

TEST_F(KnownHostRows, FingerprintMatchesSshKeygen) {
  auto keygen = ts::find_program("ssh-keygen");
  KORVANE_REQUIRE_PEER(keygen.has_value(), "ssh-keygen");
  ts::TempDir tmp;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    auto key = tmp / (std::string("id_") + type);
    auto gen = ts::run({keygen->string(), "-q", "-t", type, "-N", "", "-f", key.string()});
    ASSERT_EQ(gen.status, 0) << gen.output;
    std::istringstream pub(ts::read_file(key.string() + ".pub"));
    std::string algo, b64;
    pub >> algo >> b64;
    auto decoded = crypto::base64_decode(b64);
    ASSERT_TRUE(decoded);
    auto listed = ts::run({keygen->string(), "-l", "-E", "sha256", "-f", key.string() + ".pub"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    // ssh-keygen -l prints the bit count first and the fingerprint second, so the second word is
    // the one to compare.
    std::istringstream out(listed.output);
    std::string bits, expected;
    out >> bits >> expected;
    EXPECT_EQ(fingerprint(*decoded), expected) << type;
  }
}

TEST_F(KnownHostRows, AddListRemove) {
  // Four entries go in and three are counted: the second a.example line repeats the first within
  // the same call.
  auto added = add_entries(*s, {line({"b.example"}, 1, KnownHostMarker::none, "work"), line({"a.example"}, 2),
                                line({"a.example"}, 2), line({"*.corp"}, 3, KnownHostMarker::cert_authority)},
                           100);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, 3u);
  EXPECT_EQ(add_entries(*s, {line({"a.example"}, 2)}, 101).value(), 0u);  // already present

  auto listed = list_rows(*s).value();
  ASSERT_EQ(listed.rows.size(), 3u);
  // Rows come back ordered by host, not as added; '*' sorts before the letters.
  EXPECT_EQ(listed.rows[0].host, "*.corp");
  EXPECT_EQ(listed.rows[1].host, "a.example");
  EXPECT_EQ(listed.rows[2].host, "b.example");
  EXPECT_EQ(listed.unreadable, 0u);

  auto lines = export_entries(*s).value();
  ASSERT_EQ(lines.size(), 3u);

  // An authority's row is refused here, while a plain row is removed once and then gives 0 rather
  // than an error.
  EXPECT_EQ(remove_rows(*s, listed.rows[0], 5).error(), VaultError::invalid("marker"));
  EXPECT_EQ(remove_rows(*s, listed.rows[1], 5).value(), 1u);
  EXPECT_EQ(remove_rows(*s, listed.rows[1], 6).value(), 0u);
  EXPECT_EQ(list_rows(*s).value().rows.size(), 2u);
}

TEST_F(KnownHostRows, RefusalsLeaveNoTrace) {
  std::string before = vault::test_access::deep(*s);
  // The good entry comes first, so a store that wrote entries as it checked them would leave "ok"
  // behind.
  EXPECT_EQ(add_entries(*s, {line({"ok"}, 1), line({"bad"}, 2, KnownHostMarker::none, "tab\there")}, 1).error(),
            VaultError::invalid("comment"));
  EXPECT_EQ(add_entries(*s, {line({"ok"}, 1), line({"two words"}, 2)}, 1).error(), VaultError::invalid("host_patterns"));
  EXPECT_EQ(add_entries(*s, {line({"ok"}, 1, KnownHostMarker::none, std::string(257, 'c'))}, 1).error(),
            VaultError::invalid("comment"));
  EXPECT_EQ(vault::test_access::deep(*s), before);
  EXPECT_TRUE(add_entries(*s, {line({"ok"}, 1, KnownHostMarker::none, std::string(256, 'c'))}, 1));

  RecordId damaged = RecordId::make();
  ASSERT_TRUE(vault::storage::journal::commit(*s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    // Written as a newer version would: no fields this version needs.
    auto m = vd.doc.root("known_hosts").child_map(damaged.to_string());
    if (!m) return vault::verr(VaultError::Kind::document_invalid);
    return vault::doc::write_value(*m, vault::doc::Json::object(), vault::Value{{"id", damaged.to_string()}});
  }));
  // Listing counts the record it cannot read and goes on; exporting fails as a whole, so the gap
  // cannot pass unnoticed.
  EXPECT_EQ(list_rows(*s).value().unreadable, 1u);
  EXPECT_EQ(export_entries(*s).error(), VaultError::of(VaultError::Kind::newer_writer_required));
}

// A record whose patterns make it large: a few hundred of them pass what one
// journal entry holds.
KnownHostLine long_line(std::size_t i) {
  // Sixteen names of at least 225 characters give about 3.6 KB an entry. The key tag wraps after
  // 256 entries, but the names contain i, so all entries stay distinct.
  std::vector<std::string> patterns;
  for (int p = 0; p < 16; ++p) patterns.push_back("h" + std::to_string(i) + "-" + std::to_string(p) + "." + std::string(220, 'x'));
  return {{std::move(patterns), KnownHostMarker::none, "ssh-ed25519", blob(std::uint8_t(i))}, std::string(200, 'c')};
}

// More than one journal entry holds is stored in parts, all of it, and read
// back the same from the files; a store that would pass its limit is refused
// before anything is written.
TEST_F(KnownHostRows, ALargeAddIsStoredInPartsAndTheLimitHoldsBeforeAnyWrite) {
  // The journal's sequence counts the entries written (the files go into the state as it is saved).
  auto entries = [&] { return vault::test_access::inside(*s).current_seq; };
  const auto before = entries();
  std::vector<KnownHostLine> many;
  for (std::size_t i = 0; i < 1200; ++i) many.push_back(long_line(i));
  auto added = add_entries(*s, many, 100);
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, 1200u);
  EXPECT_GE(entries() - before, 2u) << "one entry cannot hold them";
  // From here `s` is the storage opened again, so the count below comes from what reached the
  // files.
  auto reopened = reopen();
  ASSERT_TRUE(reopened) << reopened.error().display();
  s = std::move(*reopened);
  ASSERT_EQ(list_rows(*s).value().rows.size(), 1200u);

  // 1200 held: 18800 more fit, one more does not.
  std::vector<KnownHostLine> beyond;
  for (std::size_t i = 0; i < trust::kMaxKnownHosts - 1200 + 1; ++i) beyond.push_back(line({"n" + std::to_string(i)}, 9));
  const std::string state = vault::test_access::deep(*s);
  EXPECT_EQ(add_entries(*s, beyond, 101).error(), VaultError::of(VaultError::Kind::input_too_large));
  EXPECT_EQ(vault::test_access::deep(*s), state);
  EXPECT_EQ(list_rows(*s).value().rows.size(), 1200u);
}

}  // namespace
}  // namespace korvane::core::hostbook::known_hosts
