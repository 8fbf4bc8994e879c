// An export that gives a key this vault holds another confirmation policy,
// with hosts that offer the key: the review holds the import until the key
// here is picked on one of those hosts; then the file's policy is no choice,
// the hosts are saved and the key keeps its own policy, as its details show.
#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/import_steps.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "testsupport/ssh_keys.h"

namespace korvane::acceptance {
namespace {

using Json = nlohmann::ordered_json;

class ImportKeyPolicy : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  }
};

// A title that starts with `prefix` among the shown lines whose button is `button`.
const Item* button_of_line(const Look& l, const std::string& prefix, const std::string& button) {
  for (const auto& [title, detail] : review_lines(l))
    if (title.starts_with(prefix))
      if (const Item* b = line_button(l, title, button)) return b;
  return nullptr;
}

TEST_F(ImportKeyPolicy, AKeyHereIsPickedOnAHostOfTheFileAndKeepsItsPolicy) {
  Program p(World::get(), "import-key-policy");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s))
      << p.report();
  const auto dir = p.home()->path() / "keys";
  fs::create_directories(dir);
  const auto pair = ts::generate_key(dir, "deploy");
  const auto fp = ts::key_fingerprint(pair.public_key);
  const std::string vault = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4e00", key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4e01",
                    web = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4e02", db = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4e03";
  auto host = [&](const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"address", name + ".example.org"}, {"user", "ops"}, {"keys", {key}}};
  };
  auto export_with = [&](const fs::path& out, const Json& policy, const Json& hosts) {
    const Json d = {{"vault_id", vault},
                    {"keys", {{{"id", key}, {"name", "deploy"}, {"private_key_file", pair.private_key.string()},
                               {"confirm_policy", policy}}}},
                    {"hosts", hosts}};
    auto r = ts::run({KORVANE_EXPORT_FIXTURE, out.string(), d.dump()});
    return r.status == 0 ? std::string() : r.output;
  };

  // The key arrives first, asked on every use, with the host web.
  const auto first = p.home()->path() / "first.json";
  ASSERT_EQ(export_with(first, "every_use", Json::array({host(web, "web")})), "");
  auto review = review_file(p, first);
  ASSERT_TRUE(review) << p.report();
  EXPECT_FALSE(review->shown("assign-key")) << "a new key brings its policy: nothing to pick";
  p.click(*review, "apply-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("saved-hosts-title") == "web saved"; }, "web saved", 30s))
      << p.report();

  // The same vault later: the key once confirmed for 15 minutes, and a new host db.
  const auto second = p.home()->path() / "second.json";
  ASSERT_EQ(export_with(second, 900, Json::array({host(web, "web"), host(db, "db")})), "");
  review = review_file(p, second, "assign-key");
  ASSERT_TRUE(review) << p.report();
  p.screenshot("import-key-policy-held");
  EXPECT_EQ(review->text("import-blocked"), "Resolve the indicated options before importing this file.");
  EXPECT_FALSE(review->shown("apply-import"));
  const std::string kept = fp + " · Keep this key\u2019s confirmation policy · Confirm every use";
  std::map<std::string, std::string> offered;
  for (const auto& [title, detail] : review_lines(*review))
    if (title.starts_with("deploy → ")) offered[title] = detail;
  EXPECT_EQ(offered, (std::map<std::string, std::string>{{"deploy → web · " + web, kept}, {"deploy → db · " + db, kept}}))
      << p.report();
  const Item* on_db = line_button(*review, "deploy → db · " + db, "assign-key");
  ASSERT_TRUE(on_db) << p.report();
  EXPECT_EQ(on_db->text, "Use existing key");
  // The file's policy is offered as a change until the key here is picked.
  EXPECT_TRUE(button_of_line(*review, "deploy · ", "choose-field")) << p.report();
  bool changed = false;
  for (const auto& [title, detail] : review_lines(*review)) changed |= title == "deploy" && detail.ends_with("Confirmation");
  EXPECT_TRUE(changed) << p.report();

  p.click(*on_db);
  auto picked = p.wait([&](const Look& l) {
    const Item* b = line_button(l, "deploy → db · " + db, "assign-key");
    return b && b->text == "Using this key" && l.shown("apply-import") && !l.shown("import-blocked") &&
           !button_of_line(l, "deploy · ", "choose-field");
  }, "the key here picked", 30s);
  ASSERT_TRUE(picked) << p.report();
  p.screenshot("import-key-policy-picked");
  // The other host's line stays, not picked; the key's line of its changes is gone.
  const Item* on_web = line_button(*picked, "deploy → web · " + web, "assign-key");
  ASSERT_TRUE(on_web) << p.report();
  EXPECT_EQ(on_web->text, "Use existing key");
  for (const auto& [title, detail] : review_lines(*picked)) EXPECT_NE(title, "deploy") << detail;
  p.click(*picked, "apply-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("saved-hosts-title") == "db saved"; }, "db saved", 30s))
      << p.report();

  // The key kept the policy it has here.
  p.click(*p.look(), "nav-keys");
  auto keys_page = p.wait([](const Look& l) { return key_row(l, "deploy") != nullptr; }, "the keys page");
  ASSERT_TRUE(keys_page) << p.report();
  p.click(*key_row(*keys_page, "deploy"));
  auto detail = p.wait([](const Look& l) { return l.text("key-detail-name") == "deploy" && l.shown("key-detail-policy"); },
                       "the key's details");
  ASSERT_TRUE(detail) << p.report();
  EXPECT_TRUE(detail->shown("key-policy-every-use-mark")) << p.report();
  EXPECT_FALSE(detail->shown("key-policy-once-mark"));
  EXPECT_FALSE(detail->shown("key-policy-on-unlock-mark"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
