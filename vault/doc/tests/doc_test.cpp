/*
 * Tests the document layer from the bottom up: the meta check and import, JSON comparison and
 * removal, write_value, and the typed put, get and read built on them. The helpers supply a new
 * document, predictable ids and a small tag record. Several tests count pending operations, which
 * is how they show that only real differences are written; they commit first so that earlier
 * writes do not count.
 */
#include <gtest/gtest.h>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/doc/vault_doc.h"
#include "vault/doc/write_value.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;
const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");

doc::VaultDoc fresh() { return *init_meta(kVault, 5); }
// Prints n as the last twelve hex digits, so id_n(1) ends in 000000000001 and id_n(100000) in
// 0000000186a0. The text takes 36 characters plus the terminator, which fits the buffer.
RecordId id_n(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "01890a5d-ac96-7a3c-8b2e-%012x", n);
  return *RecordId::parse(buf);
}
records::Tag tag(const RecordId& id, std::string name) { return records::Tag{id, 1, 2, std::move(name), std::nullopt}; }

TEST(Meta, NewDocumentPassesItsOwnCheck) {
  auto vd = fresh();
  EXPECT_TRUE(read_meta(vd, kVault));
  EXPECT_FALSE(vd.writer_outdated);
  auto other = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5f");
  EXPECT_EQ(read_meta(vd, other).error().kind, K::document_invalid);
  auto bytes = vd.doc.export_snapshot();
  EXPECT_TRUE(import_checked(kVault, bytes));
  // The size error is expected here even though the zero bytes are no document either; the short
  // run of 0xff gets document_invalid.
  EXPECT_EQ(import_checked(kVault, crypto::Bytes(kMaxImportBytes + 1, 0)).error().kind, K::input_too_large);
  EXPECT_EQ(import_checked(kVault, crypto::Bytes(10, 0xff)).error().kind, K::document_invalid);
}

// Version numbers are map keys. The highest reader version decides: "1" with "2" fails as schema
// 2. "+1" counts as 1, but a sign of minus, trailing letters or 4294967296, one past 32 bits, make
// the document invalid. A writer version that is too high still lets the document be read and only
// sets writer_outdated.
TEST(Meta, VersionMaps) {
  struct Case { std::vector<std::string> reader, writer; std::optional<K> err; std::uint32_t schema; bool outdated; };
  const Case cases[] = {
      {{"1"}, {"1"}, std::nullopt, 0, false},
      {{"1", "2"}, {"1"}, K::schema_too_new, 2, false},
      {{"+1"}, {"1"}, std::nullopt, 0, false},
      {{"-1"}, {"1"}, K::document_invalid, 0, false},
      {{"1a"}, {"1"}, K::document_invalid, 0, false},
      {{"4294967296"}, {"1"}, K::document_invalid, 0, false},
      {{}, {"1", "2"}, std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    doc::VaultDoc vd;
    auto meta = vd.doc.root("meta");
    (void)meta.set("vault_id", kVault.to_string());
    auto schema = *meta.child_map("schema");
    auto r = *schema.child_map("min_reader");
    for (auto& k : c.reader) (void)r.set(k, true);
    auto w = *schema.child_map("min_writer");
    for (auto& k : c.writer) (void)w.set(k, true);
    auto res = read_meta(vd, kVault);
    if (c.err) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, *c.err);
      if (*c.err == K::schema_too_new) {
        EXPECT_EQ(res.error().schema, c.schema);
      }
    } else {
      EXPECT_TRUE(res);
      EXPECT_EQ(vd.writer_outdated, c.outdated);
    }
  }
}

TEST(JsonEqual, NumberKindsAndKeyOrder) {
  EXPECT_TRUE(json_equal(Json::parse(R"({"a":1,"b":[1,2]})"), Json::parse(R"({"b":[1,2],"a":1})")));
  // Integer and float stay different even at equal value, and a member holding null is not the
  // same as a missing one.
  EXPECT_FALSE(json_equal(Json::parse("1"), Json::parse("1.0")));
  EXPECT_FALSE(json_equal(Json(-1), Json(std::uint64_t{1})));
  EXPECT_FALSE(json_equal(Json::parse("[1,2]"), Json::parse("[2,1]")));
  EXPECT_FALSE(json_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})")));
  EXPECT_TRUE(json_equal(Json(std::int64_t{5}), Json(std::int64_t{5})));
}

TEST(SwapRemove, MovesTheLastMemberIntoTheGap) {
  auto j = Json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  EXPECT_TRUE(swap_remove(j, "b"));
  EXPECT_EQ(j.dump(), R"({"a":1,"d":4,"c":3})");
  // After the first removal c is the last member, so it simply goes and nothing moves.
  EXPECT_TRUE(swap_remove(j, "c"));
  EXPECT_EQ(j.dump(), R"({"a":1,"d":4})");
  EXPECT_FALSE(swap_remove(j, "zz"));
}

TEST(WriteValue, OnlyTheDifferenceIsWritten) {
  doc::VaultDoc vd;
  auto m = vd.doc.root("hosts");
  auto target = *m.child_map("x");
  auto first = Json::parse(R"({"name":"a","notes":"hello world","public_key":[1,2,3],"startup_snippet_id":null,
                               "params":{"port":22,"notes":"n"},"env":{"A":null,"B":{"c":1}},"big":9223372036854775808,"neg":-1,"gone":1})");
  ASSERT_TRUE(write_value(target, Json::object(), first));
  vd.doc.commit();
  auto deep = crdt::deep_json(target);
  EXPECT_EQ(deep["public_key"], Json::parse("[1,2,3]"));
  EXPECT_TRUE(deep["startup_snippet_id"].is_null());
  // Strings named notes become text containers, at the top level and inside params alike, which is
  // what lets a later edit be written as a small change.
  EXPECT_TRUE(target.get_text("notes"));
  EXPECT_TRUE(target.get_map("params"));
  EXPECT_TRUE(target.get_map("params")->get_text("notes"));
  EXPECT_TRUE(target.get_map("env")->get("A").is_value());
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it comes back as
  // a float.
  EXPECT_TRUE(deep["big"].is_number_float());
  EXPECT_TRUE(deep["neg"].is_number_integer());
  // Unchanged: no operation.
  ASSERT_TRUE(write_value(target, first, first));
  EXPECT_EQ(vd.doc.pending_ops(), 0u);
  // One inserted character in notes is one operation; a missing key is removed.
  auto second = first;
  second["notes"] = "hello, world";
  second.erase("gone");
  ASSERT_TRUE(write_value(target, first, second));
  // One operation for the inserted comma and one for removing "gone"; the unchanged members add
  // none.
  EXPECT_EQ(vd.doc.pending_ops(), 2u);
  EXPECT_FALSE(target.get("gone").is_value());
  auto bad = second;
  // The public key is stored as bytes, and 256 is one more than a byte can hold.
  bad["public_key"] = Json::parse("[256]");
  EXPECT_EQ(write_value(target, second, bad).error().kind, K::document_invalid);
  Json deepest = 1;
  // 130 arrays inside one another go past the nesting write_value accepts, so it has to return an
  // error.
  for (int i = 0; i < 130; ++i) deepest = Json::array({deepest});
  bad = second;
  bad["deep"] = deepest;
  EXPECT_EQ(write_value(target, second, bad).error().kind, K::document_invalid);
}

TEST(Records, PutGetReadAndTombstones) {
  auto vd = fresh();
  auto id = id_n(1);
  ASSERT_TRUE(put(vd, id, tag(id, "red")));
  auto got = get<records::Tag>(vd, id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->name, "red");
  vd.doc.commit();
  ASSERT_TRUE(put(vd, id, tag(id, "red")));
  EXPECT_EQ(vd.doc.pending_ops(), 0u);
  ASSERT_TRUE(put(vd, id, tag(id, "blue")));
  EXPECT_GT(vd.doc.pending_ops(), 0u);
  // A tombstone hides the record from get, not from read, and blocks put.
  (void)vd.doc.root("tombstones").child_map(id.to_string())->set("kind", "tag");
  // The result itself succeeds and holds an empty optional: a deleted record reads as absent, not
  // as a failure.
  EXPECT_FALSE(*get<records::Tag>(vd, id));
  EXPECT_TRUE(*read<records::Tag>(vd, id.to_string()));
  EXPECT_EQ(put(vd, id, tag(id, "x")).error(), VaultError::invalid("id"));
  vd.writer_outdated = true;
  EXPECT_EQ(put(vd, id, tag(id, "x")).error().kind, K::newer_writer_required);
}

TEST(Records, IdMustMatchTheKey) {
  auto vd = fresh();
  auto a = id_n(1), b = id_n(2);
  EXPECT_EQ(put(vd, a, tag(b, "x")).error(), VaultError::invalid("id"));
  // The refused put must leave nothing behind, not even an empty map under the key.
  EXPECT_EQ(vd.doc.root("tags").size(), 0u);
}

TEST(Records, HostileShapes) {
  auto vd = fresh();
  auto id = id_n(3);
  (void)vd.doc.root("tags").set(id.to_string(), "plain text");
  EXPECT_EQ(read<records::Tag>(vd, id.to_string()).error().kind, K::document_invalid);
  // A put over a malformed entry is refused as well; it does not replace what it cannot read.
  EXPECT_EQ(put(vd, id, tag(id, "x")).error().kind, K::document_invalid);
  auto id2 = id_n(4);
  ASSERT_TRUE(put(vd, id2, tag(id2, "x")));
  auto m = *vd.doc.root("tags").child_map(id2.to_string());
  (void)m.set("unknown_field", 1);
  // An unknown member points to a newer writer. Put fails the same way, so the field is not lost
  // by rewriting the record.
  EXPECT_EQ(get<records::Tag>(vd, id2).error().kind, K::newer_writer_required);
  EXPECT_EQ(put(vd, id2, tag(id2, "y")).error().kind, K::newer_writer_required);
  auto id5 = id_n(5);
  (void)vd.doc.root("tags").child_text(id5.to_string());
  EXPECT_EQ(get<records::Tag>(vd, id5).error().kind, K::document_invalid);
  // A missing entry is a success without a value, unlike the malformed ones above.
  EXPECT_EQ(*read_in(vd, "settings", "defaults"), std::nullopt);
}

// A child of the wrong type, plain value or text, is an error, while a missing one gives an empty
// optional.
TEST(Records, ChildMap) {
  doc::VaultDoc vd;
  auto m = vd.doc.root("settings");
  (void)m.set("n", 1);
  (void)m.child_map("c");
  (void)m.child_text("t");
  EXPECT_EQ(child_map(m, "n").error().kind, K::document_invalid);
  EXPECT_EQ(child_map(m, "t").error().kind, K::document_invalid);
  EXPECT_EQ(*child_map(m, "missing"), std::nullopt);
  EXPECT_TRUE(*child_map(m, "c"));
}

TEST(Records, RootLimit) {
  auto vd = fresh();
  auto tags = vd.doc.root("tags");
  // The fillers are neither valid ids nor records; they only bring the root to 19999 entries, so
  // that the next put reaches 20000 exactly.
  for (int i = 0; i < 19999; ++i) (void)tags.set("k" + std::to_string(i), true);
  auto a = id_n(100000), b = id_n(100001);
  ASSERT_TRUE(put(vd, a, tag(a, "last")));
  EXPECT_EQ(tags.size(), 20000u);
  EXPECT_EQ(put(vd, b, tag(b, "over")).error().kind, K::input_too_large);
  // The limit applies to new keys: replacing a record in a full root still works.
  EXPECT_TRUE(put(vd, a, tag(a, "changed")));
}

}  // namespace
}  // namespace korvane::vault::doc
