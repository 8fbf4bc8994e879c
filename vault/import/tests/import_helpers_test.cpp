// The reference index and start-policy checks of the portable import.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vault/import/import_helpers.h"

namespace korvane::vault {
namespace {

// The index runs backwards, from a referenced id to the records that name it, in the order of the
// calls. A single reference and a list both feed it and either may be absent: r1 names p singly
// and r2 names it in a list, which gives {r1, r2}.
TEST(ImportHelpers, IndexReferences) {
  import::ReferenceIndex index;
  const auto r1 = RecordId::make(), r2 = RecordId::make(), p = RecordId::make(), a = RecordId::make(),
             b = RecordId::make();
  import::index_references(index, r1, p, std::vector<RecordId>{a, b});
  import::index_references(index, r2, a, std::nullopt);
  import::index_references(index, r2, std::nullopt, std::vector<RecordId>{p});
  EXPECT_EQ(index[p], (std::vector<RecordId>{r1, r2}));
  EXPECT_EQ(index[a], (std::vector<RecordId>{r1, r2}));
  EXPECT_EQ(index[b], (std::vector<RecordId>{r1}));
  // Only referenced ids get an entry; r1 and r2 are named by no record here.
  EXPECT_EQ(index.size(), 3u);
}

TEST(ImportHelpers, BadStartPolicy) {
  constexpr std::string_view kVariants[] = {"manual", "on_host_connect", "on_app_start"};
  using J = nlohmann::ordered_json;
  // The accepted forms are a bare variant name and an object with exactly one member, named after
  // a variant. Case counts, and an object with two variants or none is bad.
  const std::pair<J, bool> cases[] = {
      {J("manual"), false},
      {J::parse(R"({"on_app_start":null})"), false},
      {J("Manual"), true},
      {J::parse(R"({"on_app_start":null,"manual":null})"), true},
      {J::parse("{}"), true},
      {J(1), true},
      {J(nullptr), true},
      {J::parse(R"(["manual"])"), true},
  };
  for (const auto& [value, bad] : cases) {
    // Each row must get the same verdict with the list of names given and with the default one.
    EXPECT_EQ(import::bad_start_policy(value, kVariants), bad) << value.dump();
    EXPECT_EQ(import::bad_start_policy(value), bad) << "tunnel autostart: " << value.dump();
  }
  EXPECT_FALSE(import::bad_start_policy(J("on_host_connect")));
  // The same text is refused once the list of allowed names is empty, so the verdict depends on
  // that list and not on the shape alone.
  EXPECT_TRUE(import::bad_start_policy(J("on_host_connect"), std::span<const std::string_view>{}));
}

// Only the policy changes of the chosen keys go: a key outside the set, and
// the chosen key's other fields, keep theirs, in their order.
TEST(ImportHelpers, DropConfirmPolicyTakesOnlyThePolicyOfTheChosenKeys) {
  const auto chosen = RecordId::make(), other = RecordId::make();
  auto change = [](const RecordId& id, std::string path) {
    doc::FieldChange c;
    c.path = std::move(path);
    c.record_id = id;
    return c;
  };
  // The near misses matter here. "confirm_policy.timed.seconds" lies below the policy and goes
  // with it, while "confirm_policy_x" merely begins with the same letters and stays.
  const std::vector<doc::FieldChange> all{change(chosen, "name"),           change(chosen, "confirm_policy"),
                                          change(other, "confirm_policy"),  change(chosen, "confirm_policy.timed.seconds"),
                                          change(chosen, "confirm_policy_x"), change(chosen, "comment")};
  auto list = all;
  const std::set<RecordId> set{chosen};
  import::drop_confirm_policy(list, &set);
  // Entries 1 and 3 are gone; entry 2 is a policy change too, but of the key that was not chosen.
  EXPECT_EQ(list, (std::vector<doc::FieldChange>{all[0], all[2], all[4], all[5]}));
  const std::set<RecordId> nothing;
  // A null set and an empty one both choose no key, so the list stays whole. The cast gives both
  // elements of the braced list one type, without which the loop would not compile.
  for (const std::set<RecordId>* none : {static_cast<const std::set<RecordId>*>(nullptr), &nothing}) {
    list = all;
    import::drop_confirm_policy(list, none);
    EXPECT_EQ(list, all);
  }
  std::vector<doc::FieldChange> empty;
  import::drop_confirm_policy(empty, &set);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace korvane::vault
