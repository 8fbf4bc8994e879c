/*
 * Checks how the tags in a vault document become rows for display. The test stores live tags and a
 * deleted one through the fixture, adds entries under malformed keys by a direct journal commit,
 * and then compares the whole listing, so an extra row would fail it.
 */
#include "vault/ops/tags.h"
#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

using TagRows = HostVault;

TEST_F(TagRows, GroupedByExactNameInByteOrder) {
  auto empty = ops::tags::list_rows(*s);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto tag = [](std::string name) {
    records::Tag t;
    t.id = RecordId::make();
    t.name = std::move(name);
    return t;
  };
  // Two tags share one name and must end in one row; "Prod" differs by case only and keeps its
  // own.
  records::Tag prod1 = tag("prod"), prod2 = tag("prod"), upper = tag("Prod"), gone = tag("old"), db = tag("db");
  for (const auto* t : {&prod1, &prod2, &upper, &gone, &db}) store(*t);
  tombstone(gone.id);
  // A key that is no canonical version 7 id (upper-case hex) is not a tag.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    std::string key = RecordId::make().to_string();
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto m = vd.doc.root("tags").child_map(key);
    if (!m || !m->set("name", "stray")) return verr(K::document_invalid);
    // Nor is a version 4 id.
    std::string v4 = RecordId::make().to_string();
    // In the text form of an id, index 14 follows eight digits, a dash, four digits and a dash,
    // and holds the version.
    v4[14] = '4';
    auto m4 = vd.doc.root("tags").child_map(v4);
    if (!m4 || !m4->set("name", "stray")) return verr(K::document_invalid);
    return {};
  }));

  auto rows = ops::tags::list_rows(*s);
  ASSERT_TRUE(rows);
  std::vector<RecordId> prod_ids{prod1.id, prod2.id};
  std::sort(prod_ids.begin(), prod_ids.end());  // the container lists its keys in byte order
  // Byte order puts capitals first: P is 0x50, d is 0x64, p is 0x70.
  EXPECT_EQ(*rows, (std::vector<ops::tags::TagRow>{{"Prod", {upper.id}}, {"db", {db.id}}, {"prod", prod_ids}}));

  s->set_closed(true);
  EXPECT_EQ(ops::tags::list_rows(*s).error().kind, K::storage_failed);
  s->set_closed(false);
}

}  // namespace
}  // namespace korvane::vault
