#include <gtest/gtest.h>

#include <functional>

#include "vault/import/tags_import.h"
#include "vault/import/tests/import_fixture.h"

namespace korvane::vault::import_test {
namespace {
using import::import_tags;
using K = VaultError::Kind;

records::Tag tag(std::string name, std::optional<std::string> color = std::nullopt) {
  return records::Tag{RecordId::make(), 5, 5, std::move(name), std::move(color)};
}

TEST(TagImport, FieldChecks) {
  ImportDoc d;
  struct Case {
    records::Tag t;
    std::optional<VaultError> error;
  };
  const std::vector<Case> cases = {
      {tag("ok", "#a1B2c3"), std::nullopt},
      {tag("ok", "#ABCDEF"), std::nullopt},
      {tag("ok", "a1b2c3"), VaultError::invalid("color")},
      {tag("ok", "#a1b2c3d4"), VaultError::invalid("color")},
      {tag("ok", "#a1b2cg"), VaultError::invalid("color")},
      {tag("ok", ""), VaultError::invalid("color")},
      {tag(""), VaultError::invalid("name")},
      {tag(" padded"), VaultError::invalid("name")},
      {tag(std::string(64, 'n')), std::nullopt},
      {tag(std::string(65, 'n')), VaultError::invalid("name")},
  };
  for (const auto& c : cases) {
    auto r = import_tags(d.vd, {c.t});
    if (c.error) {
      ASSERT_FALSE(r) << c.t.name << " " << c.t.color.value_or("-");
      EXPECT_EQ(r.error(), *c.error) << c.t.name << " " << c.t.color.value_or("-");
    } else {
      EXPECT_TRUE(r) << c.t.name << " " << c.t.color.value_or("-");
    }
  }
  // A repeated id fails before the vault is read, even one it cannot read.
  records::Tag twice = tag("twice");
  auto raw = d.vd.doc.root("tags").child_map(twice.id.to_string());
  ASSERT_TRUE(raw && raw->set("shape", 1));
  EXPECT_EQ(import_tags(d.vd, {twice, twice}).error(), VaultError::invalid("tag_id"));
  EXPECT_EQ(import_tags(d.vd, {twice}).error().kind, K::newer_writer_required);
  EXPECT_EQ(import_tags(d.vd, std::vector<records::Tag>(20001, tag("x"))).error().kind, K::input_too_large);
}

struct TagPlan {
  ImportDoc d;
  records::Tag kept = tag("kept"), renamed = tag("old name", "#000000"), fresh = tag("fresh", "#ffffff");
  std::vector<import::TagPlanEntry> plan;
  TagPlan() {
    d.put(kept);
    d.put(renamed);
    records::Tag renamed_in = renamed;
    renamed_in.name = "new name";
    renamed_in.color.reset();
    plan = *import_tags(d.vd, {kept, renamed_in, fresh});
  }
  std::vector<doc::FieldChange> rows_named(std::initializer_list<const char*> paths) {
    std::vector<doc::FieldChange> out;
    for (const auto& e : plan)
      for (const auto& r : e.rows)
        for (const char* p : paths)
          if (r.path == p) out.push_back(r);
    return out;
  }
  records::Tag read(const records::Tag& t) { return **doc::get<records::Tag>(d.vd, t.id); }
};

TEST(TagImport, PlanRows) {
  TagPlan p;
  ASSERT_EQ(p.plan.size(), 3u);
  EXPECT_TRUE(p.plan[0].rows.empty());
  EXPECT_EQ(p.plan[1].stored, p.renamed);
  ASSERT_EQ(p.plan[1].rows.size(), 2u);
  EXPECT_EQ(p.plan[1].rows[0],
            (doc::FieldChange{"name", doc::Json("old name"), doc::Json("new name"), p.renamed.id, false}));
  EXPECT_EQ(p.plan[1].rows[1].path, "color");
  EXPECT_FALSE(p.plan[2].stored);
  EXPECT_TRUE(p.plan[2].rows.empty());
}

TEST(TagImport, ApplyChosenRows) {
  {
    TagPlan p;  // nothing chosen: only the new tag is written
    EXPECT_EQ(import::tags::apply_import(p.d.vd, p.plan, {}, 99), 1u);
    EXPECT_EQ(p.read(p.renamed), p.renamed);
    EXPECT_EQ(p.read(p.fresh), p.fresh);
  }
  {
    TagPlan p;
    EXPECT_EQ(import::tags::apply_import(p.d.vd, p.plan, p.rows_named({"name"}), 99), 2u);
    records::Tag r = p.read(p.renamed);
    EXPECT_EQ(r.name, "new name");
    EXPECT_EQ(r.color, "#000000");
    EXPECT_EQ(r.updated_at, 99);
    EXPECT_EQ(p.read(p.kept), p.kept);
  }
  {
    TagPlan p;
    EXPECT_EQ(import::tags::apply_import(p.d.vd, p.plan, p.rows_named({"name", "color"}), 99), 2u);
    EXPECT_FALSE(p.read(p.renamed).color);
  }
  {
    TagPlan p;
    auto row = doc::FieldChange{"created_at", doc::Json(5), doc::Json(1), p.renamed.id, true};
    EXPECT_EQ(import::tags::apply_import(p.d.vd, p.plan, {row}, 99).error().kind, K::document_invalid);
  }
}

TEST(TagImport, StalePlans) {
  struct Case {
    const char* what;
    std::function<void(TagPlan&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"renamed on this device", [](TagPlan& p) { records::Tag t = p.renamed; t.name = "local"; p.d.put(t); }},
      {"deleted", [](TagPlan& p) { p.d.tombstone(p.kept.id); }},
      {"new tag made here meanwhile", [](TagPlan& p) { p.d.put(p.fresh); }},
  };
  for (const auto& c : cases) {
    TagPlan p;
    c.meanwhile(p);
    auto r = import::tags::apply_import(p.d.vd, p.plan, {}, 99);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, K::import_preview_stale) << c.what;
  }
  // A new tag under a deleted id is refused by the writer.
  TagPlan p;
  p.d.tombstone(p.fresh.id);
  EXPECT_EQ(import::tags::apply_import(p.d.vd, p.plan, {}, 99).error(), VaultError::invalid("id"));
}

TEST(TagImport, StartupSnippetRow) {
  std::vector<doc::FieldChange> rows;
  const RecordId host = RecordId::make(), snippet = RecordId::make();
  import::add_startup_snippet_row(rows, host, snippet);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (doc::FieldChange{"params.startup_snippet_id", std::nullopt, doc::Json(snippet.to_string()), host, false}));
}

}  // namespace
}  // namespace korvane::vault::import_test
