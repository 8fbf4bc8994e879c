/*
 * Checks how list turns the entries of one root into records, and when it refuses the root as a
 * whole. Tombstoned entries are left out, and an entry that cannot be read as the record type
 * becomes an Unreadable placeholder with an id and a name. A malformed key or a value that is no
 * map fails the entire call. The tests write odd entries directly into the document, since put
 * takes only typed records.
 */
#include <gtest/gtest.h>

#include "vault/doc/list.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;

TEST(List, LiveReadableAndPlaceholders) {
  doc::VaultDoc vd = *init_meta(RecordId::make(), 1);
  EXPECT_TRUE(list<records::Tag>(vd)->empty());
  auto a = RecordId::make(), b = RecordId::make(), c = RecordId::make(), d = RecordId::make();
  ASSERT_TRUE(put(vd, a, records::Tag{a, 1, 1, "alpha", std::nullopt}));
  // A plain true is enough of a tombstone to hide b, whose data stays in "tags".
  ASSERT_TRUE(put(vd, b, records::Tag{b, 1, 1, "beta", std::nullopt}));
  (void)vd.doc.root("tombstones").set(b.to_string(), true);
  auto cm = *vd.doc.root("tags").child_map(c.to_string());
  (void)cm.set("name", "from the future");
  (void)cm.set("shape", 3);
  (void)vd.doc.root("tags").child_map(d.to_string())->set("shape", 1);
  auto l = list<records::Tag>(vd);
  ASSERT_TRUE(l);
  // Four entries less the tombstoned b leave three: a as a Tag, c and d as placeholders.
  ASSERT_EQ(l->size(), 3u);
  int readable = 0;
  for (auto& e : *l) {
    if (std::holds_alternative<records::Tag>(e)) {
      ++readable;
      EXPECT_EQ(std::get<records::Tag>(e).name, "alpha");
    } else {
      auto& u = std::get<Unreadable>(e);
      // A placeholder shows the stored name if there is one, as for c; d has none and falls back
      // to its id text.
      EXPECT_EQ(u.name, u.id == c ? "from the future" : d.to_string());
    }
  }
  EXPECT_EQ(readable, 1);
}

TEST(List, KeysAsMetadata) {
  doc::VaultDoc vd = *init_meta(RecordId::make(), 1);
  auto k = RecordId::make();
  (void)vd.doc.root("keys").child_map(k.to_string())->set("name", "odd key");
  // Metadata is listed from the "keys" root; a name alone does not make a readable entry, but it
  // still labels the placeholder.
  auto l = list<records::Metadata>(vd);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Unreadable>((*l)[0]));
  EXPECT_EQ(std::get<Unreadable>((*l)[0]).name, "odd key");
}

TEST(List, BadKeysOrShapesFailTheList) {
  // In turn: upper-case letters, a version 4 id where version 7 is wanted, and an id without
  // hyphens.
  for (std::string key : {std::string("01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A5B"), std::string("01890a5d-ac96-4a3c-8b2e-0c1d2e3f4a5b"),
                          std::string("01890a5dac967a3c8b2e0c1d2e3f4a5b")}) {
    doc::VaultDoc vd;
    (void)vd.doc.root("tags").child_map(key);
    EXPECT_EQ(list<records::Tag>(vd).error().kind, K::document_invalid) << key;
  }
  doc::VaultDoc vd;
  (void)vd.doc.root("tags").set(RecordId::make().to_string(), 1);
  EXPECT_EQ(list<records::Tag>(vd).error().kind, K::document_invalid);
}

}  // namespace
}  // namespace korvane::vault::doc
