// The host editor as a user finds it: its sections by name, the choice of what
// follows a connection in its order, and the hint of an empty search.
#include <cstdlib>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

TEST(HostEditorPage, SectionsAndTheStartChoiceInOrder) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "editor-page");
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.screenshot("editor");
  // Resting the pointer on the route button tells the route in words.
  const auto* route = editor->find("choose-route");
  ASSERT_TRUE(route);
  World::get().input().move(editor->wx + route->cx(), editor->wy + route->cy());
  auto tip = p.wait([](const Look& l) { return l.shown("host-editor-tip"); }, "the route's hint", 10s);
  ASSERT_TRUE(tip) << p.report();
  // A new host in no group takes the vault default: here the built-in direct route.
  EXPECT_EQ(tip->text("host-editor-tip"), "Connection route: Connect directly (vault default)");
  EXPECT_TRUE(editor->shown("host-connection"));
  EXPECT_TRUE(editor->shown("host-after-connect"));
  EXPECT_EQ(editor->text("host-connection"), "Connection");
  const auto* connection = editor->find("host-connection");
  const auto* after = editor->find("host-after-connect");
  ASSERT_TRUE(connection && after);
  EXPECT_LT(connection->y, after->y);
  // The four start choices, one above the other in this order, under the section.
  const std::vector<std::string> order{"host_edit.after.reopen_or_ask", "host_edit.after.new_shell",
                                       "host_edit.after.ask", "host_edit.after.inherit"};
  double last = after->y;
  for (const auto& key : order) {
    const auto* option = editor->find(key, "session-start-mode");
    ASSERT_TRUE(option) << key;
    EXPECT_TRUE(option->visible) << key;
    EXPECT_GT(option->y, last) << key;
    last = option->y;
  }
  // Cancel leaves the editor for the host list it came from.
  p.click(*editor, "cancel-edit");
  ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("host-address") && l.shown("add-host"); }, "back to the list"))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Leaving an editor with a change asks: the question says what leaving does,
// its buttons stand in the order keep editing, discard, save; Escape keeps the
// edits, Discard leaves for where the user went.
TEST(HostEditorPage, LeavingWithChangesAsksWhatToDo) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "editor-draft");
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "host-name");
  p.type("draft-host");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("host-name-input") == "draft-host"; }, "the name typed"))
      << p.report();
  p.new_local_tab(*p.look());
  auto ask = p.wait([](const Look& l) { return l.shown("draft.discard"); }, "the draft question");
  ASSERT_TRUE(ask) << p.report();
  p.screenshot("draft-question");
  EXPECT_EQ(ask->text("dialog-title"), "Unsaved changes");
  EXPECT_EQ(ask->text("prompt-detail-0", "workspace-dialog"),
            "You have unsaved changes. If you leave now, Korvane discards them.");
  const auto* keep = ask->find("draft.continue");
  const auto* discard = ask->find("draft.discard");
  const auto* save = ask->find("action.save", "workspace-dialog");
  ASSERT_TRUE(keep && discard && save);
  EXPECT_LT(keep->x, discard->x);
  EXPECT_LT(discard->x, save->x);
  EXPECT_TRUE(p.wait([](const Look& l) { return l.focused("draft.continue"); }, "keep editing focused", 5s));
  p.key("Escape");
  auto kept = p.wait([](const Look& l) { return !l.shown("draft.discard") && l.shown("host-address"); }, "kept");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(kept->text("host-name-input"), "draft-host");
  // Asked again; Discard (reached with Tab) leaves for a new local tab.
  p.new_local_tab(*kept);
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.continue"); }, "asked again")) << p.report();
  p.key("Tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.discard"); }, "discard focused", 5s)) << p.report();
  p.key("Return");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  EXPECT_FALSE(p.look()->shown("host-address"));
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Escape leaves a new host's editor: at once when nothing was typed, through
// the draft question when something was. The question's Escape keeps the
// edits, its Discard drops them, its Save keeps the host: after a restart the
// list still holds it, and nothing of the discarded draft.
TEST(HostEditorPage, EscapeLeavesANewHostsEditorAndAsksFirstWhenSomethingWasTyped) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  auto home = std::make_shared<Home>();
  auto rows = [](const Look& l) {
    std::vector<std::string> out;
    // The list's rows name their host in "host-name-<id>".
    for (const auto* it : l.starting("host-name-"))
      if (it->visible && it->name != "host-name-input" && l.shown("host-list-page")) out.push_back(it->text);
    return out;
  };
  {
    Program p(World::get(), "editor-escape", {.home = home});
    auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
    ASSERT_TRUE(start) << p.report();
    auto open_editor = [&] {
      p.click(*p.look(), "add-host");
      return p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
    };
    auto editor = open_editor();
    ASSERT_TRUE(editor) << p.report();
    p.key("Escape");
    auto back = p.wait([](const Look& l) { return l.shown("add-host") && !l.shown("host-address"); }, "the list");
    ASSERT_TRUE(back) << p.report();
    EXPECT_FALSE(back->shown("draft.discard"));
    // Something typed: asked first; the question's Escape keeps the editor and its text.
    editor = open_editor();
    ASSERT_TRUE(editor) << p.report();
    p.click(*editor, "host-name");
    p.type("dropped-host");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.text("host-name-input") == "dropped-host"; }, "the name typed"))
        << p.report();
    p.key("Escape");
    auto ask = p.wait([](const Look& l) { return l.focused("draft.continue"); }, "the draft question");
    ASSERT_TRUE(ask) << p.report();
    EXPECT_EQ(ask->text("dialog-title"), "Unsaved changes");
    p.key("Escape");
    auto kept = p.wait([](const Look& l) { return !l.shown("draft.discard") && l.shown("host-address"); }, "kept");
    ASSERT_TRUE(kept) << p.report();
    EXPECT_EQ(kept->text("host-name-input"), "dropped-host");
    // Escape again, then Discard: the list, without the host.
    p.key("Escape");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.continue"); }, "asked again")) << p.report();
    p.key("Tab");
    ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("draft.discard"); }, "discard focused", 5s)) << p.report();
    p.key("Return");
    back = p.wait([](const Look& l) { return l.shown("add-host") && !l.shown("host-address"); }, "the list again");
    ASSERT_TRUE(back) << p.report();
    EXPECT_TRUE(rows(*back).empty());
    // A whole host typed, Escape, then the question's Save: saved and listed.
    editor = open_editor();
    ASSERT_TRUE(editor) << p.report();
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"host-name", "kept-host"}, {"host-address", "127.0.0.1"}, {"host-user", "me"}}) {
      p.click(*editor, field);
      p.type(text);
    }
    ASSERT_TRUE(p.wait([](const Look& l) { return l.text("host-user-input") == "me"; }, "the user typed")) << p.report();
    p.key("Escape");
    ask = p.wait([](const Look& l) { return l.focused("draft.continue"); }, "the draft question");
    ASSERT_TRUE(ask) << p.report();
    p.click(*ask, "action.save");
    auto saved = p.wait([&](const Look& l) { return !l.shown("host-address") && rows(l).size() == 1; }, "the host saved");
    ASSERT_TRUE(saved) << p.report();
    EXPECT_EQ(rows(*saved), std::vector<std::string>{"kept-host"});
    EXPECT_EQ(p.qml_warnings(), "");
    EXPECT_EQ(p.quit(), 0) << p.report();
  }
  Program again(World::get(), "editor-escape-again", {.home = home});
  auto listed = again.wait([&](const Look& l) { return !rows(l).empty(); }, "the saved host after a restart", 60s);
  ASSERT_TRUE(listed) << again.report();
  EXPECT_EQ(rows(*listed), std::vector<std::string>{"kept-host"});
  EXPECT_EQ(again.quit(), 0) << again.report();
}

// The key-file chooser: the private keys of ~/.ssh (made by ssh-keygen) are
// offered by name, public keys and known_hosts are not; one click fills the
// field and closes the list.
TEST(HostEditorPage, TheKeyFileChooserOffersThePrivateKeys) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  auto home = std::make_shared<Home>();
  const auto ssh = home->path() / ".ssh";
  fs::create_directories(ssh);
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C picker -f " + (ssh / "id_pick").string()).c_str()), 0);
  ts::write_file_atomic(ssh / "known_hosts", "host ssh-ed25519 AAAA\n", 0600);
  Program p(World::get(), "editor-key-file", {.home = home});
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  p.click(*editor, "host-address");
  p.type("picker.example");
  p.click(*editor, "host-user");
  p.type("me");
  // The summary lists the route's one step apart from the rest.
  ASSERT_TRUE(p.wait([](const Look& l) { return l.find("summary-step0", "summary-route") && l.shown("summary-route"); },
                     "the route in the summary"))
      << p.report();
  EXPECT_FALSE(p.look()->find("summary-config", "summary-route"));
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "use-key");
  auto keyed = p.wait([](const Look& l) { return l.shown("choose-key"); }, "the key file row");
  ASSERT_TRUE(keyed) << p.report();
  p.click(*keyed, "choose-key");
  auto offered = p.wait([](const Look& l) { return l.shown("key-file-id_pick"); }, "the key files");
  ASSERT_TRUE(offered) << p.report();
  p.screenshot("key-files");
  EXPECT_FALSE(offered->find("key-file-id_pick.pub"));
  EXPECT_FALSE(offered->find("key-file-known_hosts"));
  p.click(*offered, "key-file-id_pick");
  const auto path = (ssh / "id_pick").string();
  auto filled = p.wait([&](const Look& l) { return l.text("host-key-file-input") == path && !l.shown("key-file-id_pick"); },
                       "the field filled");
  ASSERT_TRUE(filled) << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// A key file kept outside ~/.ssh: the chooser opens in ~/.ssh, ".." and a
// folder's button browse to it, one click fills the field, and the server
// takes that very key.
TEST(HostEditorPage, AKeyFileOutsideSshIsFoundByBrowsingAndSignsIn) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  KORVANE_REQUIRE_PEER(ts::find_program("ssh-keygen").has_value(), "ssh-keygen");
  RemoteUser far;
  auto home = std::make_shared<Home>();
  fs::create_directories(home->path() / ".ssh");
  const auto folder = home->path() / "deploy_keys";
  fs::create_directories(folder);
  const auto key = folder / "id_far";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C far -f '" + key.string() + "'").c_str()), 0);
  auto& sshd = World::get().sshd();
  sshd.authorize(far.name(), ts::read_file(fs::path(key.string() + ".pub")));
  Program p(World::get(), "editor-key-browse", {.home = home});
  auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
           {"host-name", "far-key"}, {"host-address", "127.0.0.1"}, {"host-user", far.name()},
           {"host-port", std::to_string(sshd.port())}}) {
    p.click(*editor, field);
    p.type(text);
  }
  p.click(*editor, "choose-sign-in");
  auto chooser = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in chooser");
  ASSERT_TRUE(chooser) << p.report();
  p.click(*chooser, "use-key");
  auto keyed = p.wait([](const Look& l) { return l.shown("choose-key"); }, "the key file row");
  ASSERT_TRUE(keyed) << p.report();
  p.click(*keyed, "choose-key");
  const auto ssh = (home->path() / ".ssh").string();
  auto in_ssh = p.wait([&](const Look& l) { return l.text("key-file-folder") == ssh && l.shown("key-file-up"); },
                       "the chooser in ~/.ssh");
  ASSERT_TRUE(in_ssh) << p.report();
  EXPECT_FALSE(in_ssh->find("key-file-id_far"));
  p.click(*in_ssh, "key-file-up");
  auto in_home = p.wait([&](const Look& l) {
    return l.text("key-file-folder") == home->path().string() && l.shown("key-folder-deploy_keys");
  }, "the home folder and its folders");
  ASSERT_TRUE(in_home) << p.report();
  EXPECT_FALSE(in_home->find("key-folder-.ssh"));  // hidden folders are not offered
  p.click(*in_home, "key-folder-deploy_keys");
  auto offered = p.wait([](const Look& l) { return l.shown("key-file-id_far"); }, "the key in its folder");
  ASSERT_TRUE(offered) << p.report();
  EXPECT_FALSE(offered->find("key-file-id_far.pub"));
  p.screenshot("key-browse");
  p.click(*offered, "key-file-id_far");
  auto filled = p.wait([&](const Look& l) {
    return l.text("host-key-file-input") == key.string() && !l.shown("key-file-id_far");
  }, "the field filled");
  ASSERT_TRUE(filled) << p.report();
  // The sign-in chooser closed: the form's buttons come back into the window.
  p.click(*filled, "choose-sign-in");
  auto ready = p.wait([](const Look& l) {
    const auto* b = l.find("save-connect");
    return b && b->visible && !l.shown("use-key") && b->y + b->h <= l.wh;
  }, "the form's buttons");
  ASSERT_TRUE(ready) << p.report();
  EXPECT_EQ(ready->text("host-key-file-input"), key.string());
  const auto log_from = sshd.log().size();
  p.click(*ready, "save-connect");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto accepted = sshd.log_once(log_from, "Accepted publickey for " + far.name());
  EXPECT_NE(accepted.find("Accepted publickey for " + far.name()), std::string::npos) << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

// Tags typed in the editor: each added one stands as a button until it is
// clicked away, the saved host's row lists what stayed, and a second host
// typing a saved tag's name in other letters takes that tag, not a new one.
TEST(HostEditorPage, TagsTypedAreSavedAndASavedTagIsTakenByItsName) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  RemoteUser far;
  Program p(World::get(), "editor-tags");
  HostSteps steps{p, far};
  // The tags line of the row of the host named `name`, once it is listed.
  auto tags_of = [](const Look& l, const std::string& name) -> std::optional<std::string> {
    for (const auto* n : l.starting("host-name-"))
      if (n->text == name) return l.text("host-tags-" + n->name.substr(std::string("host-name-").size()));
    return std::nullopt;
  };
  auto new_host = [&](const std::string& name) {
    auto start = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list", 60s);
    if (!start) return false;
    p.click(*start, "add-host");
    auto editor = p.wait([](const Look& l) { return l.shown("host-address"); }, "the host editor");
    if (!editor) return false;
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"host-name", name}, {"host-address", "127.0.0.1"}, {"host-user", far.name()}}) {
      p.click(*editor, field);
      p.type(text);
    }
    return true;
  };
  auto add_tag = [&](const std::string& tag) {
    if (!steps.click_in_editor("host-tag-input")) return false;
    p.type(tag);
    return steps.click_in_editor("host-add-tag");
  };

  ASSERT_TRUE(new_host("tagged-1")) << p.report();
  for (const char* tag : {"web", "db", "eu"}) ASSERT_TRUE(add_tag(tag)) << tag << "\n" << p.report();
  auto three = p.wait([](const Look& l) {
    return l.text("pending-tag-0") == "web" && l.text("pending-tag-1") == "db" && l.text("pending-tag-2") == "eu";
  }, "three tags waiting");
  ASSERT_TRUE(three) << p.report();
  EXPECT_TRUE(three->text("host-tag-input-input").empty()) << "the field is emptied for the next one";
  // "db" clicked away: the one after it takes its place.
  ASSERT_TRUE(steps.click_in_editor("pending-tag-1")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) {
    return l.text("pending-tag-0") == "web" && l.text("pending-tag-1") == "eu" && !l.shown("pending-tag-2");
  }, "db removed")) << p.report();
  p.screenshot("editor-tags");
  ASSERT_TRUE(steps.click_in_editor("save")) << p.report();
  auto listed = p.wait([&](const Look& l) { return l.shown("host-list-page") && tags_of(l, "tagged-1"); },
                       "the saved host's row");
  ASSERT_TRUE(listed) << p.report();
  EXPECT_EQ(*tags_of(*listed, "tagged-1"), "eu · web");

  // The second host: "WEB" is the saved tag "web"; no new name waits.
  ASSERT_TRUE(new_host("tagged-2")) << p.report();
  auto chips = p.wait([](const Look& l) { return l.shown("host-tag-choices"); }, "the saved tags offered");
  ASSERT_TRUE(chips) << p.report();
  ASSERT_TRUE(add_tag("WEB")) << p.report();
  auto taken = p.wait([](const Look& l) { return l.text("host-tag-input-input").empty(); }, "the name taken");
  ASSERT_TRUE(taken) << p.report();
  EXPECT_FALSE(taken->shown("pending-tag-0")) << "a second tag named like the first";
  ASSERT_TRUE(steps.click_in_editor("save")) << p.report();
  auto both = p.wait([&](const Look& l) { return tags_of(l, "tagged-1") && tags_of(l, "tagged-2"); }, "both rows");
  ASSERT_TRUE(both) << p.report();
  EXPECT_EQ(*tags_of(*both, "tagged-2"), "web");
  EXPECT_EQ(*tags_of(*both, "tagged-1"), "eu · web");
  EXPECT_EQ(p.qml_warnings(), "");
  EXPECT_EQ(p.quit(), 0) << p.report();
}

}  // namespace
}  // namespace korvane::acceptance
