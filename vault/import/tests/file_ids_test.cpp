// What an export file's omissions name per container, and the kind and id
// at the head of each key record, read as the file writes them.
#include <gtest/gtest.h>

#include "vault/import/file_ids.h"

namespace korvane::vault::import {
namespace {

using doc::Json;

// Both are in the canonical lower case and differ in the last digit alone. The tests that need a
// refused id write kA in upper case.
const std::string kA = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a01", kB = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a02";

// Each row is container, record id and field path, in the order the file uses. The list of
// commented hosts stays empty, as these tests read the field rows only.
Json omissions(std::vector<std::array<std::string, 3>> fields) {
  Json f = Json::array();
  for (const auto& [c, id, path] : fields) f.push_back(Json::array({c, id, path}));
  return Json{{"fields", f}, {"commented_hosts", Json::array()}};
}

TEST(FileIds, EachContainersOmissionsNameItsRecordsOnce) {
  // No omissions at all: every set empty.
  for (const char* c : {"known_hosts", "tunnels", "snippets", "certificates"})
    EXPECT_TRUE(omitted_ids(nullptr, c).value().empty()) << c;
  EXPECT_TRUE(omitted_deployment_ids(nullptr).empty());
  // A JSON null counts as no omissions, just like a null pointer, and is not an error.
  const Json null;
  EXPECT_TRUE(omitted_ids(&null, "tunnels").value().empty());

  // kB is named twice under snippets and kA once, which must give a set of two. The
  // key_deployments rows hold an empty text and two ids joined by a colon, neither of which is a
  // single record id.
  const auto o = omissions({{"snippets", kB, "variables.0.default"},
                            {"snippets", kB, "description"},
                            {"snippets", kA, "body"},
                            {"tunnels", "01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A01", "name"},
                            {"key_deployments", "", "note"},
                            {"key_deployments", kA + ":" + kB, "state"}});
  EXPECT_EQ(omitted_ids(&o, "snippets").value(), (std::set<RecordId>{*RecordId::parse(kA), *RecordId::parse(kB)}));
  // An id in upper case fails its own container's set only.
  EXPECT_EQ(omitted_ids(&o, "tunnels").error(), VaultError::invalid("json_import"));
  // The bad tunnel id does not disturb a container that has no rows.
  EXPECT_TRUE(omitted_ids(&o, "known_hosts").value().empty());
  // Deployment ids stay plain text and are not parsed, so the empty one and the joined pair are
  // both kept and the call returns its set directly.
  EXPECT_EQ(omitted_deployment_ids(&o), (std::set<std::string>{"", kA + ":" + kB}));
}

// The records go in as text, not as parsed values. A parsed object would hold one member per name
// and would turn the escape in the kind into a plain letter, so repeated members and escaped kinds
// could no longer be told apart from good input.
TEST(FileIds, KeyHeadsAreReadAsWrittenOrRefused) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<KeyKind> head;  // none: refused
  };
  const auto a = *RecordId::parse(kA);
  const std::vector<Case> cases{
      {"an object, other members passed over", R"({"kind": "software", "id": ")" + kA + R"(", "name": "x", "n": [1, {"k": 2}]})",
       KeyKind{"software", a}},
      {"white space around", "\n  {\"id\":\"" + kA + "\",\"kind\":\"hardware\"}\t\r\n", KeyKind{"hardware", a}},
      {"a list of id and kind", R"([")" + kA + R"(", "security_key"])", KeyKind{"security_key", a}},
      {"a list with the kind first", R"(["security_key", ")" + kA + R"("])", std::nullopt},
      {"a list of three", R"([")" + kA + R"(", "software", 1])", std::nullopt},
      {"a list of one", R"([")" + kA + R"("])", std::nullopt},
      {"two kinds", R"({"id": ")" + kA + R"(", "kind": "software", "kind": "software"})", std::nullopt},
      {"two ids", R"({"id": ")" + kA + R"(", "id": ")" + kA + R"(", "kind": "software"})", std::nullopt},
      {"a kind with an escape", R"({"id": ")" + kA + R"(", "kind": "softw\u0061re"})", std::nullopt},
      {"no kind", R"({"id": ")" + kA + R"("})", std::nullopt},
      {"no id", R"({"kind": "software"})", std::nullopt},
      {"an id not canonical", R"({"id": "01890A5D-AC96-7A3C-8B2E-0C1D2E3F4A01", "kind": "software"})", std::nullopt},
      {"a kind that is no string", R"({"id": ")" + kA + R"(", "kind": 3})", std::nullopt},
      {"a string", R"("software")", std::nullopt},
      {"something after the value", R"({"id": ")" + kA + R"(", "kind": "software"} x)", std::nullopt},
      {"nothing", "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = key_kinds({c.text});
    if (!c.head) {
      // Every refusal gives the same error, whether the text is no valid JSON, lacks a member or
      // holds an id that is not canonical.
      EXPECT_EQ(r.error(), VaultError::invalid("json_import")) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->size(), 1u) << c.what;
    // The two accepted forms, an object in either member order and a list with the id first, lead
    // to the same pair of kind and id.
    EXPECT_EQ(r->front(), *c.head) << c.what;
  }
  // An empty list is a success with no heads, unlike a record of white space alone, which is
  // refused.
  EXPECT_TRUE(key_kinds({}).value().empty());
  // One bad record fails the whole list.
  EXPECT_FALSE(key_kinds({cases[0].text, cases[3].text}));
}

}  // namespace
}  // namespace korvane::vault::import
