#include <limits>

#include "vault/records/certificate.h"
#include "vault/records/decode_entry.h"
#include "vault/records/host.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/records/tests/helpers.h"

namespace korvane::vault::doc {
namespace {

using testing::Id;
using testing::kId1;

using M = DeepValue::Map;
using L = DeepValue::List;

DeepValue text(std::string s) { return {std::move(s)}; }
DeepValue num(std::int64_t n) { return {n}; }

M tag_entry() {
  return {{"id", text(std::string(kId1))}, {"created_at", num(1)}, {"updated_at", num(2)}, {"name", text("prod")}};
}

const VaultError kNewer = VaultError::of(VaultError::Kind::newer_writer_required);
const VaultError kInvalid = VaultError::of(VaultError::Kind::document_invalid);

TEST(DecodeEntry, ReaderFailuresBecomeTheNewerWriterError) {
  auto tag = decode_entry<Tag>(DeepValue{tag_entry()});
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, (Tag{Id(kId1), 1, 2, "prod", std::nullopt}));

  M missing = tag_entry();
  missing.pop_back();
  EXPECT_EQ(decode_entry<Tag>(DeepValue{missing}).error(), kNewer);
  M extra = tag_entry();
  extra.push_back({"later", DeepValue{true}});
  EXPECT_EQ(decode_entry<Tag>(DeepValue{extra}).error(), kNewer);
  M twice = tag_entry();
  twice.push_back({"name", text("again")});
  EXPECT_EQ(decode_entry<Tag>(DeepValue{twice}).error(), kNewer);

  // A host skips a key it does not know.
  M host = tag_entry();
  host.push_back({"address", text("a")});
  host.push_back({"later", DeepValue{L{DeepValue{DeepValue::Null{}}}}});
  EXPECT_TRUE(decode_entry<Host>(DeepValue{host}));
  EXPECT_EQ(decode_entry<Host>(DeepValue{text("x")}).error(), kNewer);
}

TEST(DecodeEntry, ByteStringsReadAsNumberLists) {
  auto entry = [](DeepValue public_key) {
    M m = {{"id", text(std::string(kId1))}, {"name", text("k")}, {"kind", text("software")}, {"public_key", std::move(public_key)}};
    return DeepValue{m};
  };
  auto from_bytes = decode_entry<Metadata>(entry(DeepValue{Bytes{0, 7, 255}}));
  auto from_list = decode_entry<Metadata>(entry(DeepValue{L{num(0), num(7), DeepValue{std::uint64_t{255}}}}));
  ASSERT_TRUE(from_bytes && from_list);
  EXPECT_EQ(*from_bytes, *from_list);
  EXPECT_EQ(from_bytes->public_key, (Bytes{0, 7, 255}));
  EXPECT_EQ(decode_entry<Metadata>(entry(DeepValue{L{num(256)}})).error(), kNewer);
}

TEST(DecodeEntry, NonFiniteFloatsBecomeNullAndUnconvertibleValuesAreInvalid) {
  auto tree = entry_tree(DeepValue{std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->is_null());
  EXPECT_TRUE(entry_tree(DeepValue{1.5})->is_number_float());
  M deployment = {{"state", text("deployed")}, {"checked_at", DeepValue{std::numeric_limits<double>::quiet_NaN()}},
                  {"by_device", text(std::string(kId1))}};
  EXPECT_EQ(decode_entry<KeyDeployment>(DeepValue{deployment}).error(), kNewer);
  deployment[1].value = num(-5);
  EXPECT_EQ(decode_entry<KeyDeployment>(DeepValue{deployment})->checked_at, -5);

  M odd = tag_entry();
  odd.push_back({"color", DeepValue{DeepValue::Unsupported{}}});
  EXPECT_EQ(decode_entry<Tag>(DeepValue{odd}).error(), kInvalid);
  DeepValue deep{DeepValue::Null{}};
  for (int i = 0; i < 200; ++i) deep = DeepValue{L{std::move(deep)}};
  EXPECT_EQ(entry_tree(deep).error(), kInvalid);
}

}  // namespace
}  // namespace korvane::vault::doc
