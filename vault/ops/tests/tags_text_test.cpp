/*
 * Checks the text rules shared by records, the comparison and cleaning of tag names, the sort key
 * rule, and the planning step that turns typed names into tag ids. plan_names works on a listing
 * passed in and takes new ids from a callback, so it can be tested without a vault and with
 * predictable ids. It cleans each name, matches it by comparison key against the listed tags,
 * creates what is missing, and folds listed duplicates into one.
 */
#include <gtest/gtest.h>

#include "vault/ops/tags.h"
#include "vault/records/text_rules.h"

namespace korvane::vault {
namespace {

TEST(TextRules, ValidText) {
  EXPECT_TRUE(records::text::is_valid_text("abc", 1, 3));
  EXPECT_FALSE(records::text::is_valid_text("abcd", 1, 3));
  EXPECT_TRUE(records::text::is_valid_text("\xc3\xa9\xc3\xa9\xc3\xa9", 1, 3));  // counted in characters
  EXPECT_FALSE(records::text::is_valid_text("", 1, 3));
  EXPECT_TRUE(records::text::is_valid_text("", 0, 3));
  EXPECT_FALSE(records::text::is_valid_text(" a", 1, 3));
  EXPECT_FALSE(records::text::is_valid_text("a\xe3\x80\x80", 1, 3));  // ideographic space at the end
  EXPECT_FALSE(records::text::is_valid_text("a\tb", 1, 3));
  EXPECT_FALSE(records::text::is_valid_text("a\x7f", 1, 3));
  EXPECT_FALSE(records::text::is_valid_text("e\xcc\x81", 1, 3));  // decomposed: not NFC
  EXPECT_FALSE(records::text::is_valid_text("\xff", 1, 3));
  // These bytes would encode U+D800, which UTF-8 does not allow.
  EXPECT_FALSE(records::text::is_valid_text("\xed\xa0\x80", 1, 3));  // a surrogate
  EXPECT_TRUE(records::text::is_valid_text(std::string(5000, 'x'), 1, records::text::kUnlimited));
}

TEST(TextRules, Trim) {
  // The trailing bytes c2 a0 are a no-break space, which counts as white space here; the space
  // between the letters stays.
  EXPECT_EQ(records::text::trim("  a b \xc2\xa0"), "a b");
  EXPECT_EQ(records::text::trim(" \t\n"), "");
  EXPECT_EQ(records::text::trim("x"), "x");
}

TEST(Tags, ComparisonKey) {
  EXPECT_EQ(ops::tags::tag_key("Prod"), ops::tags::tag_key("prod"));
  // One side has a composed capital É, the other a small e with a combining accent, so composing
  // and lower-casing are both needed for a match.
  EXPECT_EQ(ops::tags::tag_key("\xc3\x89t\xc3\xa9"), ops::tags::tag_key("e\xcc\x81t\xc3\xa9"));  // NFC first
  EXPECT_EQ(ops::tags::tag_key("STRASSE"), "strasse");
  // Full lower-casing with the final-sigma rule: ΟΔΟΣ -> οδος with a final ς.
  EXPECT_EQ(ops::tags::tag_key("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  EXPECT_NE(ops::tags::tag_key("prod"), ops::tags::tag_key("prod2"));
}

TEST(Tags, NormalizeName) {
  EXPECT_EQ(ops::tags::normalize_name("  web  ").value(), "web");
  EXPECT_EQ(ops::tags::normalize_name("e\xcc\x81").value(), "\xc3\xa9");
  EXPECT_TRUE(ops::tags::normalize_name(std::string(64, 't')));
  EXPECT_EQ(ops::tags::normalize_name(std::string(65, 't')).error(), VaultError::invalid("tag_name"));
  // Trimming comes first and leaves nothing, and an empty name is refused.
  EXPECT_EQ(ops::tags::normalize_name("   ").error(), VaultError::invalid("tag_name"));
  EXPECT_EQ(ops::tags::normalize_name("a\x01").error(), VaultError::invalid("tag_name"));
}

// Hands out repeatable ids in ascending order. Bytes 6 and 8 carry the version 7 and variant bits,
// and the last byte is the counter, which repeats after 256 calls.
struct Ids {
  int n = 0;
  RecordId next() {
    RecordId::Bytes b{};
    b[6] = 0x70;
    b[8] = 0x80;
    b[15] = static_cast<std::uint8_t>(++n);
    return RecordId::from_bytes(b);
  }
};

TEST(Tags, PlanReusesAndCreatesOnce) {
  Ids ids;
  RecordId prod = ids.next();
  std::vector<ops::tags::ListedTag> listing = {{prod, "Prod"}};
  // The first two names match the listed "Prod" once trimmed and lower-cased. "new" creates a tag,
  // and "New" finds that one instead of creating another, so the first spelling is kept.
  auto plan = ops::tags::plan_names(listing, {}, {" prod ", "PROD", "new", "New"}, 77, [&] { return ids.next(); });
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->created.size(), 1u);
  EXPECT_EQ(plan->created[0].name, "new");
  EXPECT_EQ(plan->created[0].created_at, 77);
  EXPECT_EQ(plan->created[0].updated_at, 77);
  EXPECT_FALSE(plan->created[0].color);
  EXPECT_EQ(plan->tag_ids, (records::RecordSet{{prod, true}, {plan->created[0].id, true}}));
  EXPECT_TRUE(plan->duplicates.empty());
}

TEST(Tags, PlanMergesDuplicatesIntoFirstListed) {
  Ids ids;
  RecordId a = ids.next(), b = ids.next(), other = ids.next();
  // b is listed before a although its id is greater, which shows that the position in the listing
  // picks the survivor. The record's reference to a is then replaced by b.
  std::vector<ops::tags::ListedTag> listing = {{b, "Lab"}, {a, "lab"}, {other, "x"}};
  auto plan = ops::tags::plan_names(listing, {{a, true}, {other, true}}, {}, 1, [&] { return ids.next(); });
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->duplicates, (std::map<RecordId, RecordId>{{a, b}}));
  EXPECT_EQ(plan->tag_ids, (records::RecordSet{{b, true}, {other, true}}));
}

TEST(Tags, PlanLimits) {
  Ids ids;
  // All 33 names are the same tag, so the limit of 32 must apply to the names as given, before
  // repeats are dropped.
  std::vector<std::string> many(33, "t");
  EXPECT_EQ(ops::tags::plan_names({}, {}, many, 1, [&] { return ids.next(); }).error(),
            VaultError::of(VaultError::Kind::input_too_large));
  many.resize(32);
  EXPECT_TRUE(ops::tags::plan_names({}, {}, many, 1, [&] { return ids.next(); }));
  EXPECT_EQ(ops::tags::plan_names({}, {}, {std::string(65, 'a')}, 1, [&] { return ids.next(); }).error(),
            VaultError::invalid("tag_name"));
}

TEST(SortKey, Rule) {
  EXPECT_TRUE(records::validate_sort_key(std::nullopt));
  EXPECT_TRUE(records::validate_sort_key("a1"));
  EXPECT_TRUE(records::validate_sort_key(std::string(64, 'k')));
  EXPECT_FALSE(records::validate_sort_key(std::string(65, 'k')));
  // Only two bytes long, so it is refused for its non-ASCII character and not for its length.
  EXPECT_FALSE(records::validate_sort_key("\xc3\xa9"));
}

}  // namespace
}  // namespace korvane::vault
