/*
 * Runs drop_confirm_policy over one fixed list of changes with different sets of record ids and
 * compares what remains, order included.
 */
#include <gtest/gtest.h>

#include "vault/doc/deployments.h"

namespace korvane::vault {
namespace {

TEST(DropConfirmPolicy, OnlyTheChosenRecordsPolicies) {
  const RecordId a = RecordId::make(), b = RecordId::make();
  // Entries 0 and 4 both belong to a and differ in value and final flag; both go when a is chosen.
  // Entry 3 stays in every case, since a longer name that merely starts with confirm_policy does
  // not match.
  const std::vector<doc::FieldChange> entries = {
      {"confirm_policy", std::nullopt, doc::Json("every_use"), a, false},
      {"name", std::nullopt, doc::Json("k"), a, false},
      {"confirm_policy", std::nullopt, doc::Json("every_use"), b, false},
      {"confirm_policy.seconds", std::nullopt, doc::Json(30), a, false},
      {"confirm_policy", std::nullopt, doc::Json("device_unlock"), a, true},
  };
  struct Case {
    const char* what;
    std::optional<std::set<RecordId>> ids;
    std::vector<std::size_t> kept;
  };
  const std::vector<Case> cases = {
      {"no set", std::nullopt, {0, 1, 2, 3, 4}},
      {"empty set", std::set<RecordId>{}, {0, 1, 2, 3, 4}},
      {"one record", std::set<RecordId>{a}, {1, 2, 3}},
      {"both", std::set<RecordId>{a, b}, {1, 3}},
      {"another record", std::set<RecordId>{RecordId::make()}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    auto list = entries;
    // A null pointer stands for no set and, like an empty set, drops nothing.
    doc::drop_confirm_policy(list, c.ids ? &*c.ids : nullptr);
    std::vector<doc::FieldChange> want;
    for (auto i : c.kept) want.push_back(entries[i]);
    EXPECT_EQ(list, want) << c.what;
  }
  std::vector<doc::FieldChange> none;
  std::set<RecordId> ids{a};
  doc::drop_confirm_policy(none, &ids);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace korvane::vault
