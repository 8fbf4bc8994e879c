/*
 * Checks how an import plan marks the rows a selection names, and how a key row is taken out of
 * it. PlanFixture fills a plan with rows, and mark_selected looks one up by the selection's kind
 * together with its id, text, second id or position. A miss is an error that depends on the kind,
 * except for setting and startup rows, where it is a plain false. Removing a key row also needs
 * the plan's own id.
 */
#include <gtest/gtest.h>

#include "vault/import/import_plan.h"

namespace korvane::vault {
namespace {
using SK = import::SelectionKind;

struct PlanFixture {
  RecordId a = RecordId::make(), b = RecordId::make();
  import::ImportPlan plan;
  PlanFixture() {
    plan.id = RecordId::make();
    // Host A is listed twice, and so is each field change below, so that a test can tell marking
    // the first match from marking every match.
    plan.records = {{a, "Host A"}, {a, "Host A"}, {b, "Host B"}};
    auto change = [&](const char* path) { return doc::FieldChange{path, std::nullopt, doc::Json(1), a, false}; };
    for (auto* list : {&plan.host_fields, &plan.group_fields, &plan.tag_fields, &plan.known_host_fields,
                       &plan.tunnel_fields})
      *list = {change("name"), change("name")};
    plan.settings = {{RecordId{}, "terminal.scrollback_lines"}};
    plan.keys[a] = {a, "key"};
    // The row for `a` carries a value and the row for `b` carries none, which is what decides
    // whether a startup row can be chosen.
    plan.startup_snippets[a] = {"snippet", false};
    plan.startup_snippets[b] = {std::nullopt, false};
    plan.snippets[a] = {a, "s"};
    plan.certificates[a] = {a, "c"};
    // The pair is ordered: {b, a} is another key and finds nothing.
    plan.deployments[{a, b}] = {a, "d"};
  }
};

TEST(ImportPlan, MarkEveryKind) {
  struct Case {
    SK kind;
    const char* error;  // for an item that matches nothing
  };
  const std::vector<Case> cases = {
      {SK::record, "import_selection"}, {SK::host_field, "json_import"}, {SK::group_field, "json_import"},
      {SK::tag_field, "json_import"},   {SK::known_host, "known_hosts"},  {SK::tunnel_field, "json_import"},
      {SK::key, "json_import"},         {SK::snippet, "snippet_copy"},    {SK::certificate, "certificate_id"},
      {SK::deployment, "deployment_id"},
  };
  for (const auto& c : cases) {
    PlanFixture f;
    // Record rows are matched by their label and field rows by their path. Kinds looked up by id
    // ignore the text: the key row's label is "key", yet "name" still finds it.
    const std::string text = c.kind == SK::record ? "Host A" : "name";
    import::Selection hit{c.kind, f.a, text, f.b, 0};
    ASSERT_EQ(f.plan.mark_selected(hit), true) << int(c.kind);
    ASSERT_EQ(f.plan.mark_selected(hit), true) << "marking twice keeps it chosen";
    // Only the first matching row of a list is marked.
    if (c.kind == SK::record) EXPECT_EQ(f.plan.records[0].chosen + f.plan.records[1].chosen, 1);
    if (c.kind == SK::tag_field) EXPECT_EQ(f.plan.tag_fields[0].accepted + f.plan.tag_fields[1].accepted, 1);

    import::Selection other_id = hit;
    // The text still matches, so this shows that the id is compared as well.
    other_id.id = RecordId::make();
    EXPECT_EQ(f.plan.mark_selected(other_id).error(), VaultError::invalid(c.error)) << int(c.kind);
    // This relies on the order of the enum: the tested kinds that compare text stand no later than
    // tunnel_field. A new list kind placed after it would miss this check.
    if (c.kind <= SK::tunnel_field) {
      // Lists compare the text byte for byte: a change of case alone misses.
      import::Selection upper = hit;
      upper.text = c.kind == SK::record ? "host a" : "Name";
      EXPECT_EQ(f.plan.mark_selected(upper).error(), VaultError::invalid(c.error)) << int(c.kind);
    }
    // An empty plan holds no such rows.
    import::ImportPlan empty;
    EXPECT_EQ(empty.mark_selected(hit).error(), VaultError::invalid(c.error)) << int(c.kind);
  }
  PlanFixture f;
  // Both ids exist in the plan, but in swapped places they name no deployment.
  EXPECT_EQ(f.plan.mark_selected({SK::deployment, f.b, "", f.a, 0}).error(), VaultError::invalid("deployment_id"));
}

TEST(ImportPlan, PositionAndValueRowsLeaveTheFailureToTheCaller) {
  PlanFixture f;
  EXPECT_EQ(f.plan.mark_selected({SK::setting, {}, "", {}, 0}), true);
  EXPECT_TRUE(f.plan.settings[0].chosen);
  // There is one setting, at position 0, so position 1 is past the end.
  EXPECT_EQ(f.plan.mark_selected({SK::setting, {}, "", {}, 1}), false);
  EXPECT_EQ(f.plan.mark_selected({SK::startup, f.a, "", {}, 0}), true);
  EXPECT_TRUE(f.plan.startup_snippets.at(f.a).chosen);
  EXPECT_EQ(f.plan.mark_selected({SK::startup, f.b, "", {}, 0}), false);  // carries no value
  EXPECT_FALSE(f.plan.startup_snippets.at(f.b).chosen);
  EXPECT_EQ(f.plan.mark_selected({SK::startup, RecordId::make(), "", {}, 0}), false);
}

TEST(ImportPlan, RemoveKeyRow) {
  PlanFixture f;
  using R = import::ImportPlan::KeyRowRequest;
  // The key row exists, but the request names another plan. It must fail and leave the row where
  // it is.
  EXPECT_EQ(f.plan.remove_key_row(R{RecordId::make(), f.a}).error().kind, VaultError::Kind::import_preview_stale);
  EXPECT_TRUE(f.plan.keys.contains(f.a));
  // Here the plan is right and the row is missing, which gives the same stale error.
  EXPECT_EQ(f.plan.remove_key_row(R{f.plan.id, f.b}).error().kind, VaultError::Kind::import_preview_stale);
  ASSERT_TRUE(f.plan.remove_key_row(R{f.plan.id, f.a}));
  EXPECT_FALSE(f.plan.keys.contains(f.a));
  // A row can be taken once; repeating the request finds it gone.
  EXPECT_EQ(f.plan.remove_key_row(R{f.plan.id, f.a}).error().kind, VaultError::Kind::import_preview_stale);
}

}  // namespace
}  // namespace korvane::vault
