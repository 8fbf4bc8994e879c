// The import page as a user meets it with files of every kind: files it does
// not read are named for what they are, once; a private key goes to the keys
// page's import; an export's routes name their jump hosts and one that leads
// nowhere is left out, saying what it misses; the records it changes are
// marked; a key held here under another id becomes that key, its private
// part waiting for the recovery words asked on the page itself; the hosts an
// import saves are told above the list. Each is checked on the far side.
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/import_steps.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "testsupport/ssh_keys.h"

namespace korvane::acceptance {
namespace {

class ImportReview : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

using Json = nlohmann::ordered_json;

// File → Import…, the path typed: the page as it answers (an error line, a
// review, or the page the file went to).
std::optional<Look> import_path(Program& p, const fs::path& file, const std::function<bool(const Look&)>& done) {
  if (!choose_file_entry(p, "menu.file.import")) return std::nullopt;
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return std::nullopt;
  p.type(file.string() + "\n");
  return p.wait(done, "the answer for " + file.filename().string(), 30s);
}

// The text of the saved-hosts notice above the list once it shows.
std::optional<Look> saved_notice(Program& p, const std::string& title) {
  return p.wait([&](const Look& l) { return l.shown("saved-hosts-notice") && l.text("saved-hosts-title") == title; },
                "the saved hosts told: " + title, 30s);
}

std::string host_id(const Look& l, const std::string& name) {
  for (const auto* n : l.starting("host-name-"))
    if (n->visible && n->text == name) return n->name.substr(std::string("host-name-").size());
  return {};
}

std::string write_export(const fs::path& out, const Json& description) {
  auto r = ts::run({KORVANE_EXPORT_FIXTURE, out.string(), description.dump()});
  return r.status == 0 ? std::string() : r.output;
}

// Files that are no SSH configuration, key, certificate or export are named
// for what they are on the page, once, and nothing is listed; a private key
// file goes to the keys page, whose import asks its passphrase and the
// recovery words, and stores it whole.
TEST_F(ImportReview, FilesItDoesNotReadAreSaidForWhatTheyAreAndAPrivateKeyGoesToTheKeysPage) {
  Program p(World::get(), "import-kinds");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s))
      << p.report();
  const auto dir = p.home()->path() / "files";
  fs::create_directories(dir);
  const auto a = ts::generate_key(dir, "id_a"), b = ts::generate_key(dir, "id_b", "ecdsa");
  const auto locked = ts::generate_key(dir, "id_locked", "ed25519", "seven words of passphrase");
  std::string random;
  for (int i = 0; i < 53; ++i) random += "QWxhZGRpbjpvcGVuIHNlc2FtZQ" + std::to_string(1000 + i) + "ZXhhbXBsZSBieXRlcw==\n";
  ts::write_file(dir / "random.pub", random);
  ts::write_file(dir / "authorized_keys", ts::read_file(a.public_key) + ts::read_file(b.public_key));
  ts::write_file(dir / "known_hosts", "server.example " + ts::read_file(a.public_key));
  ASSERT_EQ(ts::run({"ssh-keygen", "-H", "-f", (dir / "known_hosts").string()}).status, 0);
  ts::write_file(dir / "picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  ts::write_file(dir / "notes.txt", "Shopping list\neggs and milk\n");
  const std::vector<std::pair<std::string, std::string>> refused{
      {"random.pub", "random.pub is not a key file: it holds no OpenSSH public key or certificate."},
      {"authorized_keys", "authorized_keys holds several public keys. Import each key from a file of its own."},
      {"known_hosts", "known_hosts is a known_hosts file. Add its server keys under Settings → Security → Known hosts."},
      {"picture.png",
       "picture.png is not a text file. Choose an SSH configuration, a public or private key, an OpenSSH user "
       "certificate or a JSON export."},
      {"notes.txt", "notes.txt holds no Host entry: there is nothing to import from it as an SSH configuration."},
  };
  for (const auto& [name, said] : refused) {
    auto answer = import_path(p, dir / name, [](const Look& l) { return l.shown("import-error") && !l.shown("wait-layer"); });
    ASSERT_TRUE(answer) << name << "\n" << p.report();
    EXPECT_EQ(answer->text("import-error"), said) << name;
    EXPECT_TRUE(review_lines(*answer).empty()) << name << ": nothing listed";
    EXPECT_FALSE(answer->shown("apply-import")) << name;
    EXPECT_TRUE(answer->focused("import-path")) << name << ": the path can be typed again";
    if (name == "random.pub") p.screenshot("import-not-a-key");
    p.key("Escape");
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("import-page"); }, "the page left")) << p.report();
  }

  // The private key: on the keys page, which asks the words and the passphrase.
  auto keys = import_path(p, locked.private_key, [](const Look& l) {
    return l.shown("keys-page") && (l.shown("show-recovery") || (l.shown("prompt-dialog") && l.focused("credential")));
  });
  ASSERT_TRUE(keys) << p.report();
  EXPECT_FALSE(keys->shown("import-page"));
  if (keys->shown("show-recovery")) ASSERT_TRUE(answer_keys_recovery(p, *keys)) << p.report();
  auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                      "the passphrase question");
  ASSERT_TRUE(asked) << p.report();
  p.type("seven words of passphrase\n");
  auto imported = p.wait([](const Look& l) {
    return !l.shown("prompt-dialog") && l.text("keys-notice") == "The key is imported." && key_row(l, "id_locked");
  }, "the private key imported", 60s);
  ASSERT_TRUE(imported) << p.report();
  p.screenshot("import-private-key");
  EXPECT_NE(imported->text("key-detail-fingerprint").find(ts::key_fingerprint(locked.public_key)), std::string::npos)
      << imported->text("key-detail-fingerprint");
  // Whole: its private part is in the vault.
  EXPECT_TRUE(imported->shown("replace-private-key")) << p.report();
  EXPECT_FALSE(imported->shown("complete-key"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// An export whose host reaches the server through a jump host of the file,
// and one whose jump host is in neither the file nor the vault: the review
// names the jump host and says what the other misses; the rest is imported,
// told above the list, and signs in through its jump host. A second file
// that only changes a saved host marks it and its fields on the first page;
// the change is taken only when chosen.
TEST_F(ImportReview, RoutesNameTheirJumpHostsOneToNowhereIsLeftOutAndAChangeIsMarked) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  RemoteUser far;
  ts::SshdOptions jo;
  jo.host_key_types = {"ed25519"};
  ts::Sshd jump(jo);
  auto home = std::make_shared<Home>();
  const std::string vault = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b00", gate = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b01",
                    inner = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b02", lost = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b03",
                    nowhere = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4bff";
  const auto file = home->path() / "routes.json";
  const int port = World::get().sshd().port();
  auto exported = [&](const std::string& inner_address) {
    const Json d = {{"vault_id", vault},
                    {"hosts", {{{"id", gate}, {"name", "gate"}, {"address", "127.0.0.1"}, {"port", jump.port()},
                                {"user", far.name()}},
                               {{"id", inner}, {"name", "inner"}, {"address", inner_address}, {"port", port},
                                {"user", far.name()}, {"jump", {gate}}}}}};
    if (auto failed = write_export(file, d); !failed.empty()) return failed;
    // A host whose jump host the file does not hold, as an export of a
    // vault whose jump host was deleted elsewhere has it.
    auto tree = Json::parse(ts::read_file(file));
    for (const auto& h : Json(tree["hosts"]))
      if (h["id"] == inner) {
        Json copy = h;
        copy["id"] = lost;
        copy["name"] = "lost";
        copy["params"]["jump"]["value"] = Json::array({nowhere});
        tree["hosts"].push_back(copy);
      }
    ts::write_file(file, tree.dump(2));
    return std::string();
  };
  ASSERT_EQ(exported("127.0.0.1"), "");
  Program p(World::get(), "import-routes", {.home = home});
  auto review = review_file(p, file);
  ASSERT_TRUE(review) << p.report();
  const auto lines = review_lines(*review);
  auto line = [&](const std::string& title) {
    for (const auto& [t, d] : lines)
      if (t == title) return d;
    return std::string("(no line " + title + ")");
  };
  const std::string endpoint = far.name() + "@127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(line("inner"), "New · " + endpoint + " · ProxyJump gate");
  EXPECT_EQ(line("lost"), "Skipped because the connection route is incomplete · jump host " + nowhere +
                              " is neither in this file nor in this vault");
  EXPECT_EQ(review->text("import-hosts-count"), "Hosts in preview · 2");
  p.screenshot("import-routes");
  p.click(*review, "apply-import");
  auto told = saved_notice(p, "2 hosts saved");
  ASSERT_TRUE(told) << p.report();
  EXPECT_EQ(told->text("workspace-notice-text"), "Imported 2 records.");
  EXPECT_TRUE(host_id(*told, "lost").empty());
  const auto inner_row = host_id(*told, "inner");
  ASSERT_EQ(inner_row, inner);

  // The far side: the jump server signs the user in and carries the login on.
  const auto jump_from = jump.log().size();
  std::this_thread::sleep_for(500ms);  // the notice above the list settles
  p.click(*p.look(), "connect-" + inner);
  HostSteps steps{p, far};
  for (int hop = 0; hop < 2; ++hop) {
    ASSERT_TRUE(steps.trust_key()) << "hop " << hop << "\n" << p.report();
    ASSERT_TRUE(steps.give_password()) << "hop " << hop << "\n" << p.report();
  }
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = "kv-through-gate-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(ts::wait_until([&] { return far.received().find("echo " + mark) != std::string::npos; }, 20s, 100ms));
  EXPECT_NE(jump.log_once(jump_from, "Accepted keyboard-interactive/pam for " + far.name()).find("Accepted"),
            std::string::npos);

  // The same hosts with inner's address moved: nothing new, inner marked with
  // the field, no Apply until the change is taken.
  ASSERT_EQ(exported("localhost"), "");
  p.click(*p.look(), "hosts");
  auto again = review_file(p, file, "import-hint");
  ASSERT_TRUE(again) << p.report();
  auto changed = review_lines(*again);
  auto has = [&](const std::string& t, const std::string& d) {
    return std::find(changed.begin(), changed.end(), std::pair{t, d}) != changed.end();
  };
  EXPECT_TRUE(has("inner", "Existing · Changed: Address · " + endpoint + " · ProxyJump gate")) << p.report();
  EXPECT_TRUE(has("gate", "Existing · " + far.name() + "@127.0.0.1:" + std::to_string(jump.port()))) << p.report();
  EXPECT_EQ(again->text("import-hint"),
            "This file only changes records saved here. Take a change with “Use imported value”; the rest stays as saved.");
  EXPECT_FALSE(again->shown("apply-import"));
  p.screenshot("import-changed-marked");
  const Item* take = line_button(*again, "inner · Address", "choose-field");
  ASSERT_TRUE(take) << p.report();
  p.click(*take);
  auto taken = p.wait([](const Look& l) { return l.shown("apply-import") && !l.shown("import-hint"); }, "the change taken");
  ASSERT_TRUE(taken) << p.report();
  p.click(*taken, "apply-import");
  auto moved = saved_notice(p, "inner saved");
  ASSERT_TRUE(moved) << p.report();
  EXPECT_NE(moved->text("host-endpoint-" + inner).find("localhost"), std::string::npos) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A public key imported first, then an export with its secrets that holds
// the same key pair under another id: the review offers the key here as the
// one it becomes and waits for that choice; taken with the file's private
// key, the recovery words are asked on the page, and once confirmed the same
// import is applied: one key, now whole, and the host signs in with it.
// A review of hosts whose long addresses wrap over several lines: taller than
// the window, yet the dialog fits it, its lines scroll and Cancel and Apply
// stay in view; Apply saves them all.
TEST_F(ImportReview, AReviewTallerThanTheWindowKeepsItsButtonsInView) {
  Program p(World::get(), "import-tall");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s))
      << p.report();
  std::string config;
  for (int i = 0; i < 8; ++i) {
    std::string host;
    for (int label = 0; label < 4; ++label) host += std::string(60, char('a' + i)) + ".";
    config += "Host tall-" + std::to_string(i) + "\n  HostName " + host + "example\n  User someone\n";
  }
  const auto file = p.home()->path() / "tall config";
  ts::write_file(file, config);
  auto review = import_path(p, file, [](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); });
  ASSERT_TRUE(review) << p.report();
  p.screenshot("import-tall");
  const Item* dialog = review->find("import-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_LE(dialog->y + dialog->h, review->wh) << "the dialog is " << dialog->h << " px in a window of " << review->wh;
  for (const char* button : {"apply-import", "cancel-import"}) {
    const Item* b = review->find(button);
    ASSERT_TRUE(b && b->visible) << button;
    EXPECT_LE(b->y + b->h, review->wh) << button << " below the window's edge";
  }
  p.click(*review, "apply-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("import-dialog"); }, "the hosts saved",
                     30s))
      << p.report();
}

TEST_F(ImportReview, AKeyHeldHereBecomesTheTargetAndItsPrivatePartWaitsForTheWordsOnThePage) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  RemoteUser far;
  auto& sshd = World::get().sshd();
  Program p(World::get(), "import-held-key");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s))
      << p.report();
  const auto dir = p.home()->path() / "keys";
  fs::create_directories(dir);
  const auto pair = ts::generate_key(dir, "laptop");
  sshd.authorize(far.name(), ts::read_file(pair.public_key));
  const auto fp = ts::key_fingerprint(pair.public_key);

  // The public part alone, as from another machine.
  auto pub = import_path(p, pair.public_key, [](const Look& l) { return l.shown("apply-import"); });
  ASSERT_TRUE(pub) << p.report();
  p.click(*pub, "apply-import");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("workspace-notice-text") == "Imported 1 record."; }, "the key stored"))
      << p.report();

  const std::string vault = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4c00", key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4c01",
                    host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4c02";
  const auto file = p.home()->path() / "with the key.json";
  const Json d = {{"vault_id", vault},
                  {"secrets", true},
                  {"keys", {{{"id", key}, {"name", "json key"}, {"private_key_file", pair.private_key.string()}}}},
                  {"hosts", {{{"id", host}, {"name", "held-key-host"}, {"address", "127.0.0.1"}, {"port", sshd.port()},
                              {"user", far.name()}, {"keys", {key}}}}}};
  ASSERT_EQ(write_export(file, d), "");
  p.click(*p.look(), "hosts");
  auto review = review_file(p, file, "use-existing-key");
  ASSERT_TRUE(review) << p.report();
  const std::string target_line = "json key → laptop";
  EXPECT_EQ(review->text("import-blocked"), "Resolve the indicated options before importing this file.");
  EXPECT_FALSE(review->shown("apply-import"));
  bool said = false;
  for (const auto& [t, detail] : review_lines(*review))
    said |= t == target_line && detail.starts_with("This vault holds this key already · " + fp + " · ");
  EXPECT_TRUE(said) << p.report();
  p.screenshot("import-held-key");
  const Item* use = line_button(*review, target_line, "use-existing-key");
  ASSERT_TRUE(use) << p.report();
  EXPECT_EQ(use->text, "Use existing key");
  p.click(*use);
  // Made again with that key: its private part is offered for it.
  auto picked = p.wait([&](const Look& l) {
    const Item* u = line_button(l, target_line, "use-existing-key");
    return u && u->text == "Using this key" && line_button(l, "json key", "choose-field") && !l.shown("import-blocked");
  }, "the key here picked", 30s);
  ASSERT_TRUE(picked) << p.report();
  p.click(*line_button(*picked, "json key", "choose-field"));
  auto taken = p.wait([](const Look& l) { return l.shown("apply-import"); }, "the private key taken");
  ASSERT_TRUE(taken) << p.report();
  p.click(*taken, "apply-import");
  auto asking = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("show-recovery"); },
                       "the recovery words asked on the review", 30s);
  ASSERT_TRUE(asking) << p.report();
  // With the words asked above the lines, the dialog still fits the window
  // and its buttons are in view without scrolling.
  const Item* dialog = asking->find("import-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_LE(dialog->y + dialog->h, asking->wh) << "the dialog is " << dialog->h << " px in a window of " << asking->wh;
  const Item* cancel = asking->find("cancel-import");
  ASSERT_TRUE(cancel && cancel->visible) << p.report();
  EXPECT_GE(cancel->y, 0);
  EXPECT_LE(cancel->y + cancel->h, asking->wh) << "Cancel below the window's edge";
  p.screenshot("import-recovery-on-the-page");
  ASSERT_TRUE(answer_keys_recovery(p, *asking)) << p.report();
  auto told = saved_notice(p, "held-key-host saved");
  ASSERT_TRUE(told) << p.report();

  // One key, whole now, the host's.
  p.click(*told, "nav-keys");
  auto keys_page = p.wait([](const Look& l) { return key_row(l, "laptop") != nullptr; }, "the keys page");
  ASSERT_TRUE(keys_page) << p.report();
  EXPECT_EQ(keys_page->starting("key-row-").size(), 1u) << p.report();
  p.click(*key_row(*keys_page, "laptop"));
  auto whole = p.wait([](const Look& l) { return l.text("key-detail-name") == "laptop" && l.shown("replace-private-key"); },
                      "the key whole");
  ASSERT_TRUE(whole) << p.report();
  EXPECT_FALSE(whole->shown("complete-key"));

  // The far side: the host signs in with that key, no password asked.
  p.click(*whole, "hosts");
  auto listed = p.wait([&](const Look& l) { return l.shown("connect-" + host); }, "the host listed");
  ASSERT_TRUE(listed) << p.report();
  const auto from = sshd.log().size();
  p.click(*listed, "connect-" + host);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find(fp), std::string::npos) << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
