// The data export page: a vault filled by importing a JSON export is
// exported into a folder typed on the page; OpenSSH reads what was written
// (ssh -G on the ssh_config, the public key files), the folder is 700 and
// its files 600; the written JSON imported into a second fresh home and
// exported there again carries the same hosts, groups, tags and keys.
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/desk.h"
#include "testsupport/ssh_keys.h"

namespace korvane::acceptance {
namespace {

using Json = nlohmann::ordered_json;

class ExportJourney : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::string mode_of(const fs::path& p) {
  auto r = ts::run_stdout({"stat", "-c", "%a", p.string()});
  return r.output.substr(0, r.output.find('\n'));
}

// The host list's import of `file`, applied as the review shows it.
bool import_file(Program& p, const fs::path& file) {
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  if (!hosts) return false;
  p.click(*hosts, "import-config");
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return false;
  p.type(file.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  if (!review) return false;
  p.click(*review, "apply-import");
  return p.wait([](const Look& l) { return l.text("workspace-notice-text").rfind("Imported ", 0) == 0; },
                "the imported records", 30s)
      .has_value();
}

// The export page from the keyboard's settings entry, the folder typed, the run.
std::optional<Look> export_to(Program& p, const fs::path& folder) {
  p.key("ctrl+shift+s");
  auto settings = p.wait([](const Look& l) {
    const Item* row = l.find("settings.nav.export_data");
    return l.shown("settings-page") && row && row->enabled && !l.shown("wait-layer");
  }, "the settings");
  if (!settings) return std::nullopt;
  p.click(*settings, "settings.nav.export_data");
  auto page = p.wait([](const Look& l) { return l.shown("export-settings") && l.shown("export-path"); }, "the export page");
  if (!page) return std::nullopt;
  // Every format is chosen; the folder chooser comes later and is dimmed.
  for (const char* id : {"export.what.ssh_config", "export.what.known_hosts", "export.what.keys", "export.what.json"})
    if (!page->shown(id)) return std::nullopt;
  if (page->find("export-folder")->enabled) return std::nullopt;
  if (page->find("run-export")->enabled) return std::nullopt;  // no folder yet
  p.click(*page, "export-path");
  p.type(folder.string());
  auto ready = p.wait([](const Look& l) { return l.find("run-export") && l.find("run-export")->enabled; }, "the run button");
  if (!ready) return std::nullopt;
  p.click(*ready, "run-export");
  return p.wait([](const Look& l) { return l.shown("export-result") && !l.shown("wait-layer"); }, "the outcome", 60s);
}

// What must travel unchanged: ids and names, where a host goes, the keys' public parts.
Json carried(const Json& file) {
  Json out = Json::object();
  for (const char* c : {"hosts", "groups", "tags", "keys", "known_hosts", "snippets"}) {
    Json list = Json::array();
    for (const auto& r : file[c]) {
      Json kept = Json::object();
      for (const char* m : {"id", "name", "address", "group_id", "color", "public_key", "kind", "body", "params"})
        if (r.contains(m)) kept[m] = r[m];
      list.push_back(kept);
    }
    out[c] = list;
  }
  return out;
}

TEST_F(ExportJourney, ExportedIntoAFolderAndCarriedIntoASecondHome) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto first = std::make_shared<Home>();
  const std::string vault_id = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a80", lab = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a81",
                    db = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a82", tag = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a83",
                    key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a84";
  const int port = World::get().sshd().port();
  const auto made = ts::generate_key(first->path(), "deploy-key");
  const auto source = first->path() / "source.json";
  const Json d = {{"vault_id", vault_id},
                  {"groups", {{{"id", lab}, {"name", "Export Lab"}, {"user", "ops"}}}},
                  {"tags", {{{"id", tag}, {"name", "carried"}, {"color", "#33aa55"}}}},
                  {"keys", {{{"id", key}, {"name", "deploy"}, {"private_key_file", made.private_key.string()}}}},
                  {"hosts", {{{"id", db}, {"name", "export-db"}, {"address", "127.0.0.1"}, {"port", port},
                              {"group", lab}, {"tags", {tag}}, {"keys", {key}}}}}};
  auto fixture = ts::run({KORVANE_EXPORT_FIXTURE, source.string(), d.dump()});
  ASSERT_EQ(fixture.status, 0) << fixture.output;

  const auto out_a = first->path() / "out";
  fs::create_directories(out_a);
  {
    Program p(World::get(), "export-first", {.home = first});
    ASSERT_TRUE(import_file(p, source)) << p.report();
    auto done = export_to(p, out_a);
    ASSERT_TRUE(done) << p.report();
    EXPECT_EQ(done->text("export-result"), "Export saved to " + (out_a / "korvane-export").string()) << p.report();
    p.screenshot("export-page");
    // A second run into the same folder never replaces the first.
    p.click(*done, "run-export");
    auto again = p.wait([](const Look& l) {
      return l.text("export-result") == "An export already exists in that folder. Choose another folder.";
    }, "the refusal", 60s);
    EXPECT_TRUE(again) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    EXPECT_EQ(p.quit(), 0);
  }
  const auto a = out_a / "korvane-export";
  for (const auto& e : fs::directory_iterator(out_a)) EXPECT_EQ(e.path().filename(), "korvane-export");
  EXPECT_EQ(mode_of(a), "700");
  EXPECT_EQ(mode_of(a / "keys"), "700");
  for (const auto& e : fs::recursive_directory_iterator(a))
    if (e.is_regular_file()) EXPECT_EQ(mode_of(e.path()), "600") << e.path();
  // Public parts only: the key's .pub, no private file.
  EXPECT_TRUE(fs::exists(a / "keys/deploy.pub"));
  EXPECT_FALSE(fs::exists(a / "keys/deploy"));
  auto fp = ts::run_stdout({"ssh-keygen", "-l", "-f", (a / "keys/deploy.pub").string()});
  EXPECT_EQ(fp.status, 0) << fp.errors;
  EXPECT_EQ(ts::key_fingerprint(a / "keys/deploy.pub"), ts::key_fingerprint(made.public_key));
  auto g = ts::run_stdout({"ssh", "-G", "-F", (a / "ssh_config").string(), "export-db"});
  ASSERT_EQ(g.status, 0) << g.errors;
  // The key came without its private part: no identity file is named for it.
  const std::vector<std::string> wanted = {"\nhostname 127.0.0.1\n", "\nport " + std::to_string(port) + "\n",
                                          "\nuser ops\n", "\nidentityfile none\n"};
  for (const auto& line : wanted)
    EXPECT_NE(("\n" + g.output).find(line), std::string::npos) << line << g.output;
  const Json exported_a = Json::parse(ts::read_file(a / "korvane-export.json"));
  EXPECT_EQ(exported_a["secrets"], "omitted");
  EXPECT_EQ(ts::read_file(a / "korvane-export.json").find("private_key"), std::string::npos);

  // A second fresh home takes the written JSON and exports it again.
  auto second = std::make_shared<Home>();
  const auto out_b = second->path() / "out";
  fs::create_directories(out_b);
  {
    Program p(World::get(), "export-second", {.home = second});
    ASSERT_TRUE(import_file(p, a / "korvane-export.json")) << p.report();
    auto done = export_to(p, out_b);
    ASSERT_TRUE(done) << p.report();
    EXPECT_EQ(done->text("export-result").rfind("Export saved to ", 0), 0u) << p.report();
    EXPECT_EQ(p.quit(), 0);
  }
  const Json exported_b = Json::parse(ts::read_file(out_b / "korvane-export/korvane-export.json"));
  EXPECT_EQ(carried(exported_b), carried(exported_a)) << carried(exported_b).dump(1) << "\n" << carried(exported_a).dump(1);
  EXPECT_EQ(carried(exported_a)["hosts"].size(), 1u);
  EXPECT_EQ(ts::read_file(out_b / "korvane-export/ssh_config"), ts::read_file(a / "ssh_config"));
}

}  // namespace
}  // namespace korvane::acceptance
