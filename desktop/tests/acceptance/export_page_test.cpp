// The data export page: a vault filled by importing a JSON export is
// exported into a folder typed on the page; OpenSSH reads what was written
// (ssh -G on the ssh_config, the public key files), the folder is 700 and
// its files 600; the written JSON imported into a second fresh home and
// exported there again carries the same hosts, groups, tags and keys. An
// export with its secrets goes through the run's safety questions (Escape
// and Cancel write nothing) into a folder taken from the system's chooser,
// and its key, under the passphrase, signs in to sshd.
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/export_steps.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"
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

// The host list's import of `file`, applied as the review shows it; with
// `take_key`, that key's private part (an export with its secrets) is taken
// first.
bool import_file(Program& p, const fs::path& file, const std::string& take_key = {}) {
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  if (!hosts) return false;
  p.click(*hosts, "import-config");
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return false;
  p.type(file.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("import-detail-0"); },
                       "the review", 30s);
  if (!review) return false;
  if (!take_key.empty()) {
    auto choice_in = [&](const Look& l) -> const Item* {
      for (const auto* row : l.starting("import-detail-"))
        if (row->visible && l.text("import-line-title", row->name) == take_key) return l.find("choose-field", row->name);
      return nullptr;
    };
    const Item* choice = choice_in(*review);
    if (!choice) return false;
    p.click(*choice);
    review = p.wait([&](const Look& l) {
      const auto* c = choice_in(l);
      return c && c->text == "Keep current value" && l.shown("apply-import");
    }, "the private key taken", 20s);
    if (!review) return false;
  }
  if (!review->shown("apply-import")) return false;
  p.click(*review, "apply-import");
  return p.wait([](const Look& l) { return l.text("workspace-notice-text").rfind("Imported ", 0) == 0; },
                "the imported records", 30s)
      .has_value();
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

// The run's question, once shown: its title, path and line ids.
std::optional<Look> question_shown(Program& p, const std::string& what) {
  return p.wait([](const Look& l) {
    return l.shown("secret-export-confirmation") && l.shown("accept-export") && !l.shown("run-export") &&
           !l.shown("wait-layer");
  }, what, 60s);
}

std::vector<std::string> question_lines(const Look& l) {
  std::vector<std::string> out;
  for (const char* k : {"export.confirm.software_keys", "export.confirm.passwords", "export.confirm.snippet_defaults",
                        "export.confirm.handles", "export.confirm.json_protection"})
    if (l.shown(k)) out.push_back(k);
  return out;
}

// An export holding one key with its private part and no host, made by the
// fixture in `home`: the source file, and the key as ssh-keygen made it.
std::pair<fs::path, ts::KeyPair> one_key_source(const Home& home, const std::string& vault_id, const std::string& key_id,
                                                const std::string& name) {
  auto made = ts::generate_key(home.path(), name + "-key");
  const auto source = home.path() / "source.json";
  const Json d = {{"vault_id", vault_id},
                  {"keys", {{{"id", key_id}, {"name", name}, {"private_key_file", made.private_key.string()}}}},
                  {"hosts", Json::array()},
                  {"secrets", true}};
  EXPECT_EQ(ts::run({KORVANE_EXPORT_FIXTURE, source.string(), d.dump()}).status, 0);
  return {source, std::move(made)};
}

// On the export page: the secrets chosen (the passphrase left empty), the
// folder typed and the run started; the run's first question.
std::optional<Look> run_with_secrets(Program& p, const fs::path& folder, const std::string& what) {
  auto secrets = p.wait([](const Look& l) { return l.find("export.private.all") && l.find("export.private.all")->enabled; },
                        "the secrets choice");
  if (!secrets) return std::nullopt;
  p.click(*secrets, "export.private.all");
  // The passphrase field comes and moves the folder's field down.
  auto with_field = p.wait([](const Look& l) { return l.shown("export-passphrase"); }, "the passphrase field");
  if (!with_field) return std::nullopt;
  p.click(*with_field, "export-path");
  p.type(folder.string());
  auto ready = p.wait([](const Look& l) { return l.find("run-export") && l.find("run-export")->enabled; }, "the run button");
  if (!ready) return std::nullopt;
  p.click(*ready, "run-export");
  return question_shown(p, what);
}

// The source imported with the key's private part, the recovery words
// confirmed first (secrets are kept only then).
bool holds_key_of(Program& p, const fs::path& source, const std::string& name) {
  if (!open_security(p) || !confirm_recovery_words(p)) return false;
  p.key("Escape");
  return import_file(p, source, name);
}

// The same security key reaches this vault from two others under two ids:
// the second file's host offers it by the id it has here, as the review
// says, and that is what the vault stores (read back through an export).
TEST_F(ExportJourney, ASecondFilesHostOffersTheSecurityKeyAlreadyHere) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", (home->path() / "fido").string()}).status, 0);
  const auto public_file = (home->path() / "fido.pub").string();
  const std::string here = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad1", there = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad2",
                    host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad3";
  const auto first = home->path() / "first.json", second = home->path() / "second.json";
  const Json a = {{"vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad0"},
                  {"security_keys", {{{"id", here}, {"name", "blue yubikey"}, {"public_key_file", public_file}}}}};
  const Json b = {{"vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad9"},
                  {"security_keys", {{{"id", there}, {"name", "blue yubikey"}, {"public_key_file", public_file}}}},
                  {"hosts", {{{"id", host}, {"name", "fido-host"}, {"address", "127.0.0.1"}, {"keys", {there}}}}}};
  for (const auto& [file, d] : {std::pair{first, a}, std::pair{second, b}}) {
    auto written = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
    ASSERT_EQ(written.status, 0) << written.output;
  }

  Program p(World::get(), "import-key-here", {.home = home});
  ASSERT_TRUE(import_file(p, first)) << p.report();
  // The second file's review: its key meets the one here, named on the host.
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "import-config");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
  p.type(second.string() + "\n");
  const std::string line = "blue yubikey \u2192 fido-host \u00b7 " + host;
  auto row_of = [&](const Look& l) -> std::string {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == line) return row->name;
    return {};
  };
  auto review = p.wait([&](const Look& l) { return l.shown("apply-import") && !row_of(l).empty(); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  const auto detail = review->text("import-line-detail", row_of(*review));
  EXPECT_TRUE(detail.starts_with("SHA256:")) << detail;
  p.screenshot("import-key-here");
  p.click(*review, "apply-import");
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("workspace-notice-text").starts_with("Imported ") && l.shown("host-name-" + host);
  }, "the imported host", 30s)) << p.report();

  const auto out = home->path() / "out";
  fs::create_directories(out);
  auto done = export_to(p, out);
  ASSERT_TRUE(done) << p.report();
  const Json exported = Json::parse(ts::read_file(out / "korvane-export/korvane-export.json"));
  const Json* stored = nullptr;
  for (const auto& h : exported["hosts"])
    if (h["id"] == host) stored = &h;
  ASSERT_TRUE(stored) << exported.dump(1);
  EXPECT_EQ((*stored)["params"]["key_ids"], Json::array({here})) << stored->dump(1);
  std::vector<std::string> key_ids;
  for (const auto& k : exported["keys"]) key_ids.push_back(k["id"]);
  EXPECT_EQ(key_ids, std::vector<std::string>{here}) << "one record of the key";
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(ExportJourney, SecretsPassTheQuestionsIntoAChosenFolderAndTheKeySignsIn) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  const std::string vault_id = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a90", host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a91",
                    key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a92";
  const auto& user = World::get().user();
  const int port = World::get().sshd().port();
  const auto made = ts::generate_key(home->path(), "signing-key");
  World::get().sshd().authorize(user.name, ts::read_file(made.public_key));
  const auto source = home->path() / "source.json";
  const Json d = {{"vault_id", vault_id},
                  {"keys", {{{"id", key}, {"name", "signer"}, {"private_key_file", made.private_key.string()}}}},
                  {"hosts", {{{"id", host}, {"name", "secret-db"}, {"address", "127.0.0.1"}, {"port", port},
                              {"user", user.name}, {"keys", {key}}}}},
                  {"secrets", true}};
  auto fixture = ts::run({KORVANE_EXPORT_FIXTURE, source.string(), d.dump()});
  ASSERT_EQ(fixture.status, 0) << fixture.output;
  // The chooser starts in the home folder, where "chosen" is the one folder shown.
  const auto chosen = home->path() / "chosen";
  fs::create_directories(chosen);
  const auto out = chosen / "korvane-export";
  const std::string pw = "journey pass";

  Program p(World::get(), "export-secrets", {.home = home});
  // Secrets are kept once the recovery words are confirmed.
  ASSERT_TRUE(open_security(p)) << p.report();
  ASSERT_TRUE(confirm_recovery_words(p)) << p.report();
  p.key("Escape");
  ASSERT_TRUE(import_file(p, source, "signer")) << p.report();
  auto page = open_export_page(p);
  ASSERT_TRUE(page) << p.report();
  // "What you get": counted by the core, the key's public file under keys/.
  const std::string fixed = "korvane-export/\n├── korvane-export.json\n├── ssh_config\n├── known_hosts\n└── keys/";
  auto counted = p.wait([](const Look& l) { return l.shown("export-preview-counts"); }, "the preview's counts", 30s);
  ASSERT_TRUE(counted) << p.report();
  EXPECT_EQ(counted->text("export-preview-counts"), "1 hosts, 0 groups, 1 keys, 0 tunnels, 0 snippets");
  EXPECT_EQ(counted->text("export-preview-tree"), fixed + "\n    └── signer.pub");
  EXPECT_FALSE(counted->shown("export-hardware-note"));
  p.click(*counted, "export.private.all");
  auto secret = p.wait([](const Look& l) { return l.shown("export-passphrase"); }, "the passphrase field");
  ASSERT_TRUE(secret) << p.report();
  EXPECT_EQ(secret->text("export-preview-tree"), fixed + "\n    ├── signer.pub\n    └── signer");
  p.screenshot("export-preview");

  // The system's folder chooser: the folder picked there becomes the destination.
  p.click(*secret, "export-folder");
  auto dialog = p.wait([](const Look& l) { return l.shown("folderDialogDelegate0"); }, "the folder chooser", 30s);
  ASSERT_TRUE(dialog) << p.report();
  p.screenshot("export-folder-chooser");
  // "chosen" is picked, then the chooser's Open button (Qt's own, without a
  // name: it stands right under the folder list, left of Cancel).
  p.click(*dialog, "folderDialogDelegate0");
  const Item* list = dialog->find("folderDialogListView");
  ASSERT_TRUE(list) << p.report();
  Item open_button = *list;
  open_button.x = list->x + list->w - 139, open_button.w = 40;
  open_button.y = list->y + list->h + 13, open_button.h = 10;
  p.click(open_button);
  auto picked = p.wait([&](const Look& l) {
    return !l.shown("folderDialogDelegate0") && l.text("export-path") == chosen.string();
  }, "the chosen folder on the page", 30s);
  ASSERT_TRUE(picked) << p.report();

  // Escape on the question: nothing written, no outcome, the page again.
  p.click(*picked, "export-passphrase");
  p.type(pw);
  p.click(*picked, "run-export");
  auto asked = question_shown(p, "the JSON secrets question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("export-confirm-destination"), out.string());
  EXPECT_EQ(question_lines(*asked), (std::vector<std::string>{"export.confirm.software_keys", "export.confirm.passwords",
                                                             "export.confirm.snippet_defaults", "export.confirm.handles",
                                                             "export.confirm.json_protection"}));
  EXPECT_TRUE(asked->focused("deny-export")) << p.report();
  p.screenshot("export-question-secrets");
  p.key("Escape");
  auto back = p.wait([](const Look& l) { return l.shown("run-export") && !l.shown("secret-export-confirmation"); },
                     "the page after Escape");
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(back->shown("settings-page"));  // Escape answered; the settings stay
  EXPECT_FALSE(back->shown("export-result"));
  EXPECT_FALSE(fs::exists(out));

  // Without a passphrase the second question asks about the plain key files; Cancel there writes nothing.
  p.click(*back, "run-export");
  asked = question_shown(p, "the first question again");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "accept-export");
  auto plain = p.wait([](const Look& l) {
    return l.shown("secret-export-confirmation") && !l.shown("export.confirm.software_keys") &&
           l.text("secret-export-confirmation-title") == "Export private key material without a passphrase?";
  }, "the unencrypted question", 60s);
  ASSERT_TRUE(plain) << p.report();
  p.click(*plain, "deny-export");
  back = p.wait([](const Look& l) { return l.shown("run-export") && !l.shown("secret-export-confirmation"); },
                "the page after Cancel");
  ASSERT_TRUE(back) << p.report();
  EXPECT_FALSE(fs::exists(out));

  // The passphrase typed again (a run takes it), one question, the export.
  p.click(*back, "export-passphrase");
  p.type(pw);
  p.click(*back, "run-export");
  asked = question_shown(p, "the question of the run");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "accept-export");
  auto done = p.wait([](const Look& l) { return l.shown("export-result") && !l.shown("wait-layer"); }, "the outcome", 60s);
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(done->text("export-result"), "Export saved to " + out.string()) << p.report();
  p.screenshot("export-secrets-done");
  EXPECT_EQ(p.qml_warnings(), "");

  // What OpenSSH makes of it: the key opens with the passphrase only, and,
  // held by an agent, signs in through the exported ssh_config.
  EXPECT_EQ(mode_of(out), "700");
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) EXPECT_EQ(mode_of(e.path()), "600") << e.path();
  auto y = ts::run_stdout({"ssh-keygen", "-y", "-P", pw, "-f", (out / "keys/signer").string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(ts::key_fingerprint(out / "keys/signer.pub"), ts::key_fingerprint(made.public_key));
  EXPECT_NE(ts::run_stdout({"ssh-keygen", "-y", "-P", "", "-f", (out / "keys/signer").string()}).status, 0);
  const Json file = Json::parse(ts::read_file(out / "korvane-export.json"));
  EXPECT_EQ(file["secrets"], "included");
  ts::TempDir agent_dir;
  const auto askpass = agent_dir.path() / "askpass";
  ts::write_file(askpass, "#!/bin/sh\necho '" + pw + "'\n");
  fs::permissions(askpass, fs::perms::owner_all);
  const std::string sock = (agent_dir.path() / "agent.sock").string();
  const std::string cmd = "cd '" + out.string() + "' && eval $(ssh-agent -a '" + sock + "' -s) >/dev/null && " +
                          "SSH_ASKPASS='" + askpass.string() + "' SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh-add keys/signer "
                          "</dev/null 2>/dev/null && ssh -F ssh_config -o BatchMode=yes -o StrictHostKeyChecking=no"
                          " -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null secret-db echo signed-in;"
                          " status=$?; ssh-agent -k >/dev/null; exit $status";
  auto ssh = ts::run_stdout({"sh", "-c", cmd});
  EXPECT_EQ(ssh.status, 0) << ssh.errors << ts::read_file(out / "ssh_config");
  EXPECT_EQ(ssh.output, "signed-in\n");
  EXPECT_EQ(p.quit(), 0);
}

// The questions in German, with the keys alone and no passphrase: the key
// files' list, then the unencrypted question; an answer of yes to both writes
// the key unencrypted.
TEST_F(ExportJourney, TheQuestionsInGermanForPlainKeyFiles) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  const auto [source, made] =
      one_key_source(*home, "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4aa0", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4aa1", "plain");
  const auto folder = home->path() / "aus";
  fs::create_directories(folder);
  Program p(World::get(), "export-german", {.home = home});
  ASSERT_TRUE(holds_key_of(p, source, "plain")) << p.report();
  ASSERT_TRUE(to_german(p)) << p.report();
  // The about block's button leads to the export page.
  p.key("ctrl+shift+s");
  auto about = p.wait([](const Look& l) {
    const Item* b = l.find("about-export");
    return b && b->visible && b->enabled && !l.shown("wait-layer");
  }, "the about block's export button");
  ASSERT_TRUE(about) << p.report();
  EXPECT_EQ(about->text("about-export"), "Daten exportieren");
  auto below = p.scroll_to("about-export");
  ASSERT_TRUE(below) << p.report();
  p.click(*below, "about-export");
  auto page = p.wait([](const Look& l) { return l.shown("export-settings") && l.shown("export-path"); }, "the export page");
  ASSERT_TRUE(page) << p.report();
  for (const char* id : {"export.what.ssh_config", "export.what.known_hosts", "export.what.json"}) {
    auto now = p.look();
    ASSERT_TRUE(now);
    p.click(*now, id);
  }
  auto asked = run_with_secrets(p, folder, "the key files' question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("secret-export-confirmation-title"), "Folgende Geheimnisse in diesen Export aufnehmen?");
  EXPECT_EQ(question_lines(*asked), (std::vector<std::string>{"export.confirm.software_keys", "export.confirm.handles"}));
  EXPECT_EQ(asked->text("accept-export"), "Exportieren");
  EXPECT_EQ(asked->text("deny-export"), "Abbrechen");
  p.screenshot("export-question-keys-de");
  p.click(*asked, "accept-export");
  auto plain = p.wait([](const Look& l) {
    return l.text("secret-export-confirmation-title") == "Privates Schlüsselmaterial ohne Passphrase exportieren?" &&
           !l.shown("export.confirm.software_keys");
  }, "the unencrypted question", 60s);
  ASSERT_TRUE(plain) << p.report();
  p.screenshot("export-question-unencrypted-de");
  p.click(*plain, "accept-export");
  auto done = p.wait([](const Look& l) { return l.shown("export-result") && !l.shown("wait-layer"); }, "the outcome", 60s);
  ASSERT_TRUE(done) << p.report();
  EXPECT_EQ(done->text("export-result"), "Export gespeichert unter " + (folder / "korvane-export").string());
  p.screenshot("export-done-de");
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0);
  const auto keyfile = folder / "korvane-export/keys/plain";
  auto y = ts::run_stdout({"ssh-keygen", "-y", "-P", "", "-f", keyfile.string()});
  ASSERT_EQ(y.status, 0) << y.errors;
  EXPECT_EQ(ts::key_fingerprint(folder / "korvane-export/keys/plain.pub"), ts::key_fingerprint(made.public_key));
  EXPECT_FALSE(fs::exists(folder / "korvane-export/korvane-export.json"));
}

// A safety question left unanswered for its two minutes ends the run as a
// cancel: the question goes, no outcome is shown and nothing is written.
TEST_F(ExportJourney, AQuestionLeftUnansweredForTwoMinutesWritesNothing) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  const auto source =
      one_key_source(*home, "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ab0", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ab1", "waiting").first;
  const auto folder = home->path() / "out";
  fs::create_directories(folder);
  Program p(World::get(), "export-unanswered", {.home = home});
  ASSERT_TRUE(holds_key_of(p, source, "waiting")) << p.report();
  ASSERT_TRUE(open_export_page(p)) << p.report();
  auto asked = run_with_secrets(p, folder, "the secrets question");
  ASSERT_TRUE(asked) << p.report();
  const auto shown_at = std::chrono::steady_clock::now();
  // Still asked well inside its two minutes.
  std::this_thread::sleep_for(100s);
  auto still = p.look();
  ASSERT_TRUE(still) << p.report();
  EXPECT_TRUE(still->shown("secret-export-confirmation")) << p.report();
  auto gone = p.wait([](const Look& l) {
    return !l.shown("secret-export-confirmation") && l.shown("run-export") && !l.shown("wait-layer");
  }, "the question gone after its two minutes", 60s);
  ASSERT_TRUE(gone) << p.report();
  EXPECT_GE(std::chrono::steady_clock::now() - shown_at, 119s);
  p.screenshot("export-question-expired");
  EXPECT_FALSE(gone->shown("export-result")) << gone->text("export-result");
  EXPECT_FALSE(fs::exists(folder / "korvane-export"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The erase question on the lock screen offers the export first: it asks for
// the unlock, and the export page comes once the vault is open again.
TEST_F(ExportJourney, AskedOnTheLockScreenItOpensAfterTheUnlock) {
  Program p(World::get(), "export-after-unlock");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); }, "the host list",
                      60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "menu-title-0");
  auto menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("menu.file.lock", "app-menu"); }, "File");
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu->find("menu.file.lock", "app-menu"));
  auto locked = p.wait([](const Look& l) { return l.shown("lock-screen") && l.shown("erase-begin"); }, "the lock screen");
  ASSERT_TRUE(locked) << p.report();
  p.click(*locked, "erase-begin");
  auto first = p.wait([](const Look& l) {
    const Item* b = l.find("erase.export");
    return l.shown("dialog-title") && b && b->enabled;
  }, "the first question");
  ASSERT_TRUE(first) << p.report();
  p.click(*first, "erase.export");
  auto page = p.wait([](const Look& l) {
    return l.shown("export-settings") && l.shown("export-preview-counts") && !l.shown("lock-screen") &&
           !l.shown("wait-layer");
  }, "the export page after the unlock", 60s);
  ASSERT_TRUE(page) << p.report();
  EXPECT_FALSE(page->shown("dialog-title"));
  EXPECT_TRUE(page->find("export-path"));
  p.screenshot("export-after-unlock");
  // Left and locked again: a later unlock opens no export page by itself.
  p.key("Escape");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("settings-page") && l.shown("host-list-page"); }, "left"))
      << p.report();
  auto again = p.look();
  ASSERT_TRUE(again);
  p.click(*again, "menu-title-0");
  menu = p.wait([](const Look& l) { return l.shown("app-menu") && l.find("menu.file.lock", "app-menu"); }, "File");
  ASSERT_TRUE(menu) << p.report();
  p.click(*menu->find("menu.file.lock", "app-menu"));
  locked = p.wait([](const Look& l) { return l.shown("lock-screen") && l.shown("unlock-after-lock"); }, "locked again");
  ASSERT_TRUE(locked) << p.report();
  p.click(*locked, "unlock-after-lock");
  auto open = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("lock-screen"); }, "unlocked", 60s);
  ASSERT_TRUE(open) << p.report();
  EXPECT_FALSE(open->shown("export-settings"));
}

}  // namespace
}  // namespace korvane::acceptance
