/*
 * Tests how entries of the shared document become typed records. entry_tree turns a document value
 * into a JSON tree, and decode_entry yields a record or one of two errors: kNewer where the
 * content does not fit the record, kInvalid where it holds a container reference. The cases cover
 * missing and unknown keys, byte strings, floats that are not finite, moved input, nesting depth
 * and an entry read from a live document.
 */
#include <limits>

#include "vault/crdt/document.h"
#include "vault/records/certificate.h"
#include "vault/records/decode_entry.h"
#include "vault/records/host.h"
#include "vault/records/key_metadata.h"
#include "vault/records/json/lexer.h"
#include "vault/records/key_records.h"
#include "vault/records/tests/helpers.h"

namespace korvane::vault::records {
namespace {

using test_access::Id;
using test_access::kId1;
using C = crdt::Value;

// The smallest tag that decodes. It has no "color", and the tests alter their own copy to break
// one thing at a time.
crdt::ValueMap tag_entry() {
  return {{"id", C(std::string(kId1))}, {"created_at", C(std::int64_t{1})}, {"updated_at", C(std::int64_t{2})},
          {"name", C("prod")}};
}

const VaultError kNewer = VaultError::of(VaultError::Kind::newer_writer_required);
const VaultError kInvalid = VaultError::of(VaultError::Kind::document_invalid);

TEST(DecodeEntry, ReaderFailuresBecomeTheNewerWriterError) {
  auto tag = decode_entry<records::Tag>(C(tag_entry()));
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, (records::Tag{Id(kId1), 1, 2, "prod", std::nullopt}));

  auto missing = tag_entry();
  missing.erase("name");
  EXPECT_EQ(decode_entry<records::Tag>(C(missing)).error(), kNewer);
  // Unlike a host, a tag refuses a key it does not know.
  auto extra = tag_entry();
  extra["later"] = true;
  EXPECT_EQ(decode_entry<records::Tag>(C(extra)).error(), kNewer);

  // A host skips a key it does not know.
  auto host = tag_entry();
  host["address"] = "a";
  host["later"] = crdt::List{C(nullptr)};
  EXPECT_TRUE(decode_entry<records::Host>(C(host)));
  // A value that is no map at all gets the same error as a map with wrong keys.
  EXPECT_EQ(decode_entry<records::Host>(C("x")).error(), kNewer);
}

TEST(DecodeEntry, ByteStringsReadAsNumberLists) {
  // Varies only the public key, so a difference in the result comes from how that value is stored.
  auto entry = [](C public_key) {
    crdt::ValueMap m = {{"id", C(std::string(kId1))}, {"name", C("k")}, {"kind", C("software")},
                        {"public_key", std::move(public_key)}};
    return C(m);
  };
  auto from_bytes = decode_entry<records::Metadata>(entry(C(crdt::Bytes{0, 7, 255})));
  auto from_list = decode_entry<records::Metadata>(entry(C(crdt::List{C(0), C(7), C(255)})));
  ASSERT_TRUE(from_bytes && from_list);
  EXPECT_EQ(*from_bytes, *from_list);
  EXPECT_EQ(from_bytes->public_key, (Bytes{0, 7, 255}));
  // 256 is the first number that does not fit a byte; 255 above is the last that does.
  EXPECT_EQ(decode_entry<records::Metadata>(entry(C(crdt::List{C(256)}))).error(), kNewer);
}

TEST(DecodeEntry, NonFiniteFloatsBecomeNullAndReferencesAreInvalid) {
  // JSON has no form for infinity or NaN, so null takes their place, while a finite 1.5 stays a
  // float.
  auto tree = entry_tree(C(std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->is_null());
  EXPECT_TRUE(entry_tree(C(1.5))->is_number_float());
  crdt::ValueMap deployment = {{"state", C("deployed")}, {"checked_at", C(std::numeric_limits<double>::quiet_NaN())},
                               {"by_device", C(std::string(kId1))}};
  // The NaN reaches the reader as null, which checked_at does not accept. The -5 below shows that
  // negative times do read.
  EXPECT_EQ(decode_entry<records::KeyDeployment>(C(deployment)).error(), kNewer);
  deployment["checked_at"] = std::int64_t{-5};
  EXPECT_EQ(decode_entry<records::KeyDeployment>(C(deployment))->checked_at, -5);

  auto odd = tag_entry();
  // Tags accept "color", as the last test shows with null, so the failure comes from the reference
  // and not from the key.
  odd["color"] = crdt::ContainerRef{crdt::ContainerKind::Text, "x"};
  EXPECT_EQ(decode_entry<records::Tag>(C(odd)).error(), kInvalid);
}

// An entry handed over gives its texts up; the tree is the one a copy makes,
// and the nesting bound holds the same way.
TEST(DecodeEntry, AnEntryHandedOverReadsAsACopyDoes) {
  // The key and text are too long for the usual short-string storage, so moving them really
  // empties the source. The list mixes a text, bytes and a map to reach the nested conversions.
  crdt::ValueMap nested = {{"a long key that is no short string", C("a value long enough to live on the heap")},
                           {"list", C(crdt::List{C("x"), C(crdt::Bytes{1, 2}), C(crdt::ValueMap{{"k", C(2.5)}})})},
                           {"empty", C(crdt::ValueMap{})}};
  const C kept(nested);
  auto copied = entry_tree(kept);
  ASSERT_TRUE(copied);
  // Checks that converting a const value did not take its entries away.
  EXPECT_EQ(std::get<crdt::ValueMap>(kept.v).size(), 3u);  // left as it was
  auto moved = entry_tree(C(nested));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, *copied);
  EXPECT_EQ(moved->dump(), R"({"a long key that is no short string":"a value long enough to live on the heap",)"
                           R"("empty":{},"list":["x",[1,2],{"k":2.5}]})");

  // Wraps a leaf in exactly the allowed number of lists, then in one more; the first must convert
  // and the second must fail.
  for (const int depth : {json::kMaxDepth, json::kMaxDepth + 1}) {
    C deep("leaf");
    for (int i = 0; i < depth; ++i) deep = C(crdt::List{std::move(deep)});
    // The copy has to be made before the last line of the loop hands deep over.
    const C deep_kept = deep;
    EXPECT_EQ(bool(entry_tree(deep_kept)), depth <= json::kMaxDepth) << depth;
    EXPECT_EQ(bool(entry_tree(std::move(deep))), depth <= json::kMaxDepth) << depth;
  }
}

// An entry written as a nested container of the document reads back through
// its deep value.
TEST(DecodeEntry, FromADocumentContainer) {
  crdt::Doc d;
  auto tags = d.root("tags");
  auto entry = tags.child_map(std::string(kId1));
  ASSERT_TRUE(entry);
  for (const auto& [k, v] : tag_entry()) ASSERT_TRUE(entry->set(k, v));
  ASSERT_TRUE(entry->set("color", nullptr));
  d.commit();
  // The entry is a container of its own inside "tags". deep_value replaces it with its plain
  // content; as a bare reference it would be refused like the one above.
  auto tag = decode_entry<records::Tag>(C(tags.deep_value().at(std::string(kId1))));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name, "prod");
  EXPECT_EQ(tag->color, std::nullopt);
}

}  // namespace
}  // namespace korvane::vault::records
