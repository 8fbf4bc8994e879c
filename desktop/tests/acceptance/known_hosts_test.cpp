// The known hosts through the window: a server whose host key was made anew
// is refused with its old and new fingerprints shown and copied, its key is
// replaced on the known hosts view by pasting the server's line, and the
// next connect signs in.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"

namespace korvane::acceptance {
namespace {

class KnownHostsView : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
    KORVANE_REQUIRE_PEER(ts::find_program("xclip").has_value(), "xclip");
  }
};

// The host row's own Connect button (headings carry a hidden one).
const Item* connect_button(const Look& l) { return first_row_button(l, "connect-"); }

// Clicks the row's Connect (the first row's, or the one named) once the list
// stopped moving: notices above it come and go, and a click aimed at a button
// that moved since lands elsewhere.
bool connect_when_settled(Program& p, const std::string& name = {}) {
  std::optional<std::pair<int, int>> last;
  for (int i = 0; i < 40; ++i) {
    auto l = p.look();
    const Item* b = !l ? nullptr : name.empty() ? connect_button(*l) : l->find(name);
    if (b && !b->visible) b = nullptr;
    if (b && last && *last == std::pair{b->cx(), b->cy()}) {
      p.click(*b);
      return true;
    }
    if (b) last = std::pair{b->cx(), b->cy()};
    std::this_thread::sleep_for(400ms);
  }
  return false;
}

std::string fingerprint_of(const fs::path& pub) {
  auto r = ts::run_stdout({"ssh-keygen", "-l", "-E", "sha256", "-f", pub.string()});
  std::istringstream in(r.output);
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

std::string clipboard() {
  auto r = ts::run_stdout({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, World::get().x().env(),
                          std::chrono::seconds(10));
  return r.status == 0 ? r.output : "(xclip failed: " + r.errors + ")";
}

// Strict host key checking chosen on the security page of a fresh vault
// (asking is its default), then back to the host list.
bool choose_strict(Program& p) {
  auto page = open_security(p);
  if (!page || !page->shown("host-key-ask-on") || !click_on_page(p, "host-key-strict")) return false;
  auto stored = p.wait([](const Look& l) {
    return l.shown("host-key-strict-on") && !l.shown("host-key-ask-on") && !l.shown("wait-layer");
  }, "strict checking stored");
  if (!stored) return false;
  p.click(*stored, "hosts");
  return p.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list").has_value();
}

// A server of its own whose host key is made anew once the program trusts it.
struct Rekeyed {
  ts::Sshd server;
  std::string name, old_fp, new_fp, old_line;

  static ts::SshdOptions options() {
    ts::SshdOptions o;
    o.host_key_types = {"ed25519"};
    o.fresh_host_keys = true;
    return o;
  }
  Rekeyed() : server(options()), name("[127.0.0.1]:" + std::to_string(server.port())),
              old_fp(fingerprint_of(server.host_public_key("ed25519"))), old_line(line()) {}

  // Connect, trust and sign in; the shell ends and its tab closes; the server
  // gets a new key; Connect again: the changed key's question (none under
  // strict checking), answered with Don't connect: the refusal panel. Its
  // look, or nothing.
  std::optional<Look> refused_after_rekey(Program& p, HostSteps& steps, bool strict = false) {
    if (!changed_question(p, steps, strict)) return {};
    if (!strict) {
      auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-0"); },
                      "the changed key's question");
      if (!q) return {};
      p.click(*q, "dialog-button-0");  // Don't connect
    }
    return p.wait([](const Look& l) {
      return !l.shown("prompt-dialog") && l.shown("connection-error") && l.shown("presented-key");
    }, "the refusal panel");
  }

  // The steps up to the new Connect; true once it was clicked.
  bool changed_question(Program& p, HostSteps& steps, bool strict = false) {
    if (!steps.add_host("rekeyed", server.port()) || !steps.trust_key() || !steps.give_password()) return {};
    auto live = p.wait_prompt(60s);
    if (!live || live->starting("tab-strip-").size() != 1) return {};
    const std::string key = live->starting("tab-strip-").front()->name.substr(10);
    const std::string running = live->text("tab-" + key + "-status");
    p.type("exit\n");
    auto ended = p.wait([&](const Look& l) { return l.text("tab-" + key + "-status") != running; }, "the shell ended");
    if (!ended) return {};
    p.click(*ended, "tab-close-" + key);
    if (!p.wait([&](const Look& l) { return !l.find("tab-strip-" + key); }, "the tab closed")) return {};
    if (strict && !choose_strict(p)) return {};

    if (!rekey()) return false;
    if (!p.wait([](const Look& l) { return l.shown("host-list-page") && connect_button(l); }, "the host list") ||
        !connect_when_settled(p))
      return false;
    return true;
  }

  // The server stops (its connections with it) and comes back with a new key; true once it did.
  bool rekey() {
    server.stop();
    for (const auto* f : {"ssh_host_ed25519_key", "ssh_host_ed25519_key.pub"}) fs::remove(server.dir() / f);
    auto made = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "renewed", "-f",
                         (server.dir() / "ssh_host_ed25519_key").string()});
    if (made.status != 0) return false;
    server.restart();
    new_fp = fingerprint_of(server.host_public_key("ed25519"));
    return new_fp != old_fp;
  }

  // On the known hosts view: Replace, the server's own line pasted, Continue;
  // the replace question's look, or nothing.
  std::optional<Look> ask_replace(Program& p, const Look& view) {
    p.click(view, "replace-known-host");
    auto editor = p.wait([](const Look& l) { return l.shown("known-hosts-paste") && l.focused("known-hosts-paste"); },
                         "the replace editor");
    if (!editor) return {};
    EXPECT_EQ(editor->text("known-hosts-editor-title"), "Replace host key");
    p.type(line());
    p.click(*editor, "known-hosts-editor-continue");
    return p.wait([](const Look& l) { return l.shown("replace-host-key") && l.shown("dialog.host_key_changed.accept"); },
                  "the replace question");
  }

  // The server's own known_hosts line.
  std::string line() const {
    std::string l = server.known_hosts();
    while (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
};

TEST_F(KnownHostsView, AChangedServerKeyIsRefusedShownCopiedAndReplacedOnTheKnownHostsView) {
  RemoteUser far;
  Rekeyed rk;
  const std::string& name = rk.name;
  const std::string& old_fp = rk.old_fp;
  Program p(World::get(), "known-hosts");
  HostSteps steps{p, far};
  auto refused = rk.refused_after_rekey(p, steps);
  ASSERT_TRUE(refused) << p.report();
  const std::string& new_fp = rk.new_fp;
  EXPECT_FALSE(refused->shown("prompt-dialog"));  // the question answered, the panel stays
  EXPECT_NE(refused->text("presented-key").find(new_fp), std::string::npos) << refused->text("presented-key");
  EXPECT_NE(refused->text("previous-key").find(old_fp), std::string::npos) << refused->text("previous-key");
  p.screenshot("refused");

  p.click(*refused, "copy-connection-error");
  const std::string copied = refused->text("connection-error-title") + "\n" + refused->text("connection-error-endpoint") +
                             "\n" + refused->text("connection-error-detail");
  EXPECT_TRUE(ts::wait_until([&] { return clipboard() == copied; }, 10s)) << clipboard() << "\nwanted:\n" << copied;

  // Review: the known hosts, filtered to the server as it was named.
  p.click(*refused, "review-host-key");
  auto view = p.wait([](const Look& l) { return l.shown("known-hosts") && l.shown("known-host-entry-0"); },
                     "the known hosts view");
  ASSERT_TRUE(view) << p.report();
  EXPECT_EQ(view->text("known-hosts-search"), name);
  EXPECT_EQ(view->text("known-key-fingerprint-0"), old_fp);
  EXPECT_FALSE(view->shown("known-host-entry-1"));

  auto ask = rk.ask_replace(p, *view);
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("replace-previous-0-fingerprint"), old_fp);
  EXPECT_EQ(ask->text("replace-new-fingerprint"), new_fp);
  EXPECT_EQ(ask->text("known-hosts-dialog-title"), "Replace the trusted key for " + name + "?");
  p.screenshot("replace-question");
  p.click(*ask, "dialog.host_key_changed.accept");
  auto replaced = p.wait([&](const Look& l) {
    return !l.shown("replace-host-key") && l.text("known-key-fingerprint-0") == new_fp;
  }, "the new key stored");
  ASSERT_TRUE(replaced) << p.report();
  EXPECT_EQ(replaced->text("known-hosts-status"), "The key of " + name + " was replaced.");
  EXPECT_FALSE(replaced->shown("known-host-entry-1"));

  // Connect again: no question about the key, the password, the remote shell.
  p.click(*replaced, "hosts");
  // The refusal stays above the list until the next dial: the row is where it shows.
  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("connection-error") && connect_button(l); },
                     "back at the host list");
  ASSERT_TRUE(list) << p.report();
  const auto log_from = rk.server.log().size();
  ASSERT_TRUE(connect_when_settled(p)) << p.report();
  // The server's side tells a click that never dialled from a key refused again.
  ASSERT_TRUE(steps.give_password()) << p.report() << "\nserver:\n" << rk.server.log().substr(log_from);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = far.file("rekeyed");
  p.type("echo rekeyed > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "rekeyed\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// A tab whose connection drops and whose server comes back with a new key: the
// tab's own reconnect meets the changed key. The tab shows both fingerprints
// and the way to the known hosts; once the key is replaced there, the tab
// reconnects by itself and its shell takes commands again.
TEST_F(KnownHostsView, ATabsReconnectMeetingAChangedKeyShowsBothKeysAndReconnectsOnceReplaced) {
  RemoteUser far;
  Rekeyed rk;
  Program p(World::get(), "changed-key-tab");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("rekeyed", rk.server.port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live) << p.report();
  ASSERT_EQ(live->starting("tab-strip-").size(), 1u) << p.report();
  const std::string key = live->starting("tab-strip-").front()->name.substr(10);
  const auto log_from = rk.server.log().size();
  ASSERT_TRUE(rk.rekey());

  auto panel = p.wait([](const Look& l) {
    return l.shown("tab-connection-error") && l.shown("tab-presented-key") && l.shown("tab-previous-key");
  }, "the changed key in the tab", 120s);
  ASSERT_TRUE(panel) << p.report() << "\nserver:\n" << rk.server.log().substr(log_from);
  EXPECT_TRUE(panel->shown("terminal-area"));
  EXPECT_NE(panel->text("tab-presented-key").find(rk.new_fp), std::string::npos) << panel->text("tab-presented-key");
  EXPECT_NE(panel->text("tab-previous-key").find(rk.old_fp), std::string::npos) << panel->text("tab-previous-key");
  EXPECT_EQ(panel->text("tab-connection-error-title"), "Host key changed");
  EXPECT_TRUE(panel->shown("tab-retry-host-key"));
  EXPECT_EQ(panel->text("terminal-connection-status"), "Not connected");
  p.screenshot("tab-changed-key");

  p.click(*panel, "tab-review-host-key");
  auto view = p.wait([](const Look& l) { return l.shown("known-hosts") && l.shown("known-host-entry-0"); },
                     "the known hosts view");
  ASSERT_TRUE(view) << p.report();
  EXPECT_EQ(view->text("known-hosts-search"), rk.name);
  auto ask = rk.ask_replace(p, *view);
  ASSERT_TRUE(ask) << p.report();
  p.click(*ask, "dialog.host_key_changed.accept");
  auto replaced = p.wait([&](const Look& l) {
    return !l.shown("replace-host-key") && l.text("known-key-fingerprint-0") == rk.new_fp;
  }, "the new key stored");
  ASSERT_TRUE(replaced) << p.report();

  // Back on the tab (the view stood in the security settings): it reconnected
  // by itself (the password asked again only when the host keeps none in
  // memory); no key question came.
  if (replaced->shown("settings-page")) {
    p.click(*replaced, "close-settings");
    ASSERT_TRUE(p.wait([](const Look& l) { return !l.shown("settings-page"); }, "the settings closed")) << p.report();
  }
  auto strip = p.wait([&](const Look& l) { return l.shown("tab-strip-" + key); }, "the tab strip");
  ASSERT_TRUE(strip) << p.report();
  p.click(*strip, "tab-strip-" + key);
  auto back = p.wait([](const Look& l) {
    return (l.shown("prompt-dialog") && l.focused("credential")) ||
           (l.shown("terminal-area") && l.text("terminal-connection-status") == "Connected");
  }, "the tab reconnected", 60s);
  ASSERT_TRUE(back) << p.report() << "\nserver:\n" << rk.server.log().substr(log_from);
  EXPECT_FALSE(back->shown("dialog.host_key_changed.accept"));
  if (back->shown("prompt-dialog")) ASSERT_TRUE(steps.give_password()) << p.report();
  auto settled = p.wait([](const Look& l) {
    return !l.shown("tab-connection-error") && l.text("terminal-connection-status") == "Connected";
  }, "connected, the panel gone", 60s);
  ASSERT_TRUE(settled) << p.report();
  p.screenshot("tab-reconnected");
  const auto mark = far.file("reconnected");
  p.type("echo reconnected > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "reconnected\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

// "algorithm base64" of a fresh key.
std::string fresh_key(const fs::path& dir, const std::string& name) {
  const auto path = dir / name;
  ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path.string()});
  std::istringstream in(ts::read_file(path.string() + ".pub"));
  std::string alg, b64;
  in >> alg >> b64;
  return alg + " " + b64;
}

// Pasted lines become a preview of new, stored and unreadable ones (a lost
// revocation said apart); adding them trusts the server's new key beside the
// old one, the old one is removed, and the next connect asks nothing about the key.
// Asking (the default) asks about a changed key, both keys' fingerprints in
// the monospace font; accepted and the replacement confirmed, the connection
// signs in and the new key is the trusted one.
TEST_F(KnownHostsView, AskingAsksAboutAChangedKeyAndAcceptingReplacesIt) {
  RemoteUser far;
  Rekeyed rk;
  Program p(World::get(), "known-hosts-ask");
  HostSteps steps{p, far};
  ASSERT_TRUE(rk.changed_question(p, steps)) << p.report();
  auto q = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.shown("dialog-button-1"); },
                  "the changed key's question");
  ASSERT_TRUE(q) << p.report();
  std::vector<std::string> fps;
  for (const auto* it : q->all("dialog-paragraph"))
    if (it->visible && it->text.find("SHA256:") != std::string::npos) {
      fps.push_back(it->text);
      EXPECT_NE(it->line.find("font=JetBrains Mono"), std::string::npos) << it->line;
    }
  ASSERT_EQ(fps.size(), 2u) << p.report();
  EXPECT_NE(fps[0].find(rk.old_fp), std::string::npos) << fps[0];
  EXPECT_NE(fps[1].find(rk.new_fp), std::string::npos) << fps[1];
  p.screenshot("changed-question");
  p.click(*q, "dialog-button-1");  // Accept the new key
  auto replace = p.wait([&](const Look& l) {
    return l.shown("prompt-dialog") && l.shown("dialog-button-1") && l.text("dialog-title") != q->text("dialog-title");
  }, "the replacement's confirmation");
  ASSERT_TRUE(replace) << p.report();
  p.click(*replace, "dialog-button-1");
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto f = far.file("after-replace");
  p.type("echo replaced > " + f.string() + "\n");
  EXPECT_EQ(read_when_ends_with(f, "\n"), "replaced\n");
  EXPECT_EQ(p.qml_warnings(), "");
}

// Strict checking (chosen before the key changed) asks the same; only the
// removal's question words it differently.
void pasted_lines_are_added_and_a_key_removed(bool strict) {
  RemoteUser far;
  Rekeyed rk;
  Program p(World::get(), strict ? "known-hosts-add-strict" : "known-hosts-add");
  HostSteps steps{p, far};
  auto refused = rk.refused_after_rekey(p, steps, strict);
  ASSERT_TRUE(refused) << p.report();
  p.click(*refused, "review-host-key");
  auto view = p.wait([](const Look& l) { return l.shown("known-hosts") && l.shown("known-host-entry-0"); },
                     "the known hosts view");
  ASSERT_TRUE(view) << p.report();

  ts::TempDir keys;
  const auto hashed_file = keys / "hashed";
  ts::write_file(hashed_file, "other.example " + fresh_key(keys.path(), "c") + "\n");
  ASSERT_EQ(ts::run({"ssh-keygen", "-H", "-f", hashed_file.string()}).status, 0);
  std::string hashed = ts::read_file(hashed_file);
  hashed = hashed.substr(0, hashed.find('\n'));
  const std::vector<std::string> lines{rk.line(),
                                       "@revoked * " + fresh_key(keys.path(), "a"),
                                       "@cert-authority *.corp " + fresh_key(keys.path(), "b"),
                                       hashed,
                                       "not a known_hosts line",
                                       "@revoked * ssh-ed25519 AAAAbroken",
                                       rk.old_line};
  p.click(*view, "add-known-host");
  auto editor = p.wait([](const Look& l) { return l.focused("known-hosts-paste"); }, "the add editor");
  ASSERT_TRUE(editor) << p.report();
  // The editor says what it is for and what goes into the box.
  EXPECT_EQ(editor->text("known-hosts-editor-title"), "Add host keys");
  EXPECT_EQ(editor->text("known-hosts-paste-label"), "Lines in known_hosts format");
  for (std::size_t i = 0; i < lines.size(); ++i) p.type(lines[i] + (i + 1 < lines.size() ? "\n" : ""));
  // The input grew with the text: the buttons under it moved.
  auto typed = p.wait([&](const Look& l) { return l.shown("known-hosts-editor-continue") &&
                                                  l.text("known-hosts-paste").find("AAAAbroken") != std::string::npos; },
                      "the lines typed");
  p.screenshot("add-typed");
  ASSERT_TRUE(typed) << p.report();
  p.click(*typed, "known-hosts-editor-continue");
  auto ask = p.wait([](const Look& l) { return l.shown("add-host-keys") && l.shown("preview-stored-0"); },
                    "the add question");
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("known-hosts-dialog-title"), "Add these host keys?");
  EXPECT_EQ(ask->text("preview-new-0-fingerprint"), rk.new_fp);
  EXPECT_EQ(ask->text("preview-stored-0-fingerprint"), rk.old_fp);
  EXPECT_TRUE(ask->shown("preview-new-3"));
  EXPECT_FALSE(ask->shown("preview-new-4"));
  EXPECT_EQ(ask->text("security.known_hosts.add_confirm.other"), "Add 4 keys");
  EXPECT_NE(ask->text("preview-unreadable").find(": 5, 6"), std::string::npos) << ask->text("preview-unreadable");
  EXPECT_NE(ask->text("preview-unreadable-revoked").find(": 6"), std::string::npos)
      << ask->text("preview-unreadable-revoked");
  p.screenshot("add-question");
  p.click(*ask, "security.known_hosts.add_confirm.other");
  auto added = p.wait([](const Look& l) { return !l.shown("add-host-keys") && l.shown("known-host-entry-1"); },
                      "the keys added");
  ASSERT_TRUE(added) << p.report();
  EXPECT_EQ(added->text("known-hosts-status"), "4 keys added");
  EXPECT_TRUE(added->shown("security.known_hosts.not_removable_hint"));

  // The old key's row (the list is filtered to the server), removed after its question.
  std::string old_row;
  for (const auto* it : added->starting("known-key-fingerprint-"))
    if (it->visible && it->text == rk.old_fp) old_row = it->name.substr(std::string("known-key-fingerprint-").size());
  ASSERT_FALSE(old_row.empty()) << p.report();
  p.click(*added, "remove-known-host-" + old_row);
  auto remove = p.wait([](const Look& l) { return l.shown("remove-host-key"); }, "the remove question");
  ASSERT_TRUE(remove) << p.report();
  EXPECT_NE(remove->text("remove-host-key-body").find(rk.old_fp), std::string::npos);
  p.click(*remove, "dialog.remove_host_key.confirm");
  auto removed = p.wait([&](const Look& l) {
    return !l.shown("remove-host-key") && !l.shown("known-host-entry-1") && l.text("known-key-fingerprint-0") == rk.new_fp;
  }, "the old key gone");
  ASSERT_TRUE(removed) << p.report();
  EXPECT_EQ(removed->text("known-hosts-status"), "The ssh-ed25519 key of " + rk.name + " was removed.");

  p.click(*removed, "hosts");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("host-list-page") && connect_button(l); }, "the host list"))
      << p.report();
  const auto log_from = rk.server.log().size();
  ASSERT_TRUE(connect_when_settled(p)) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report() << "\nserver:\n" << rk.server.log().substr(log_from);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = far.file("added");
  p.type("echo added > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "added\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(KnownHostsView, PastedLinesArePreviewedAddedAndAPlainKeyRemoved) { pasted_lines_are_added_and_a_key_removed(false); }

TEST_F(KnownHostsView, PastedLinesArePreviewedAddedAndAPlainKeyRemovedUnderStrictChecking) {
  pasted_lines_are_added_and_a_key_removed(true);
}

// The security settings show the same view as their known hosts, loaded
// when it opens: a fresh vault has no stored keys, and adding is offered.
TEST_F(KnownHostsView, TheSecuritySettingsShowTheView) {
  Program p(World::get(), "known-hosts-security");
  auto hosts = p.wait([](const Look& l) { return l.shown("sidebar-settings") && !l.shown("lock-screen"); },
                      "the workspace", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "sidebar-settings");
  // The general page asks the core for its values first; its wait takes clicks.
  auto s = p.wait([](const Look& l) { return l.shown("settings.nav.security") && !l.shown("wait-layer"); },
                  "the settings");
  ASSERT_TRUE(s) << p.report();
  p.click(*s, "settings.nav.security");
  std::optional<Look> shown;
  for (int i = 0; i < 12 && !shown; ++i) {
    auto l = p.wait([](const Look& k) { return k.shown("security-settings") && !k.shown("wait-layer"); },
                    "the security page");
    ASSERT_TRUE(l) << p.report();
    const Item* button = l->find("review-known-hosts");
    const Item* page = l->find("security-settings");
    if (button && button->visible && page && button->y >= page->y && button->y + button->h <= page->y + page->h) {
      p.click(*button);
      shown = p.wait([](const Look& k) { return k.shown("known-hosts") && k.shown("known-hosts-empty"); },
                     "the known hosts view");
      // A click while the page still glides after the wheel misses the button: look again.
      if (shown) break;
      continue;
    }
    if (page) p.wheel(*page, -3);
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(shown) << p.report();
  EXPECT_EQ(shown->text("known-hosts-empty"), "No stored host keys");
  EXPECT_EQ(shown->text("known-hosts-entries"), "Stored key records · 0");
  EXPECT_FALSE(shown->shown("known-hosts-unsupported"));
  const Item* add = shown->find("add-known-host");
  ASSERT_TRUE(add);
  EXPECT_TRUE(add->enabled);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A route through a jump host in strict mode: host key checking switched to
// strict on the security page, the jump host's key made anew, and the
// connect to the host behind it is refused at the jump host: the panel says
// where it stopped, names the jump host's new key, and copies that line; its
// review opens the security settings' known hosts filtered to the jump
// host, where its key is replaced, and the route signs in again.
TEST_F(KnownHostsView, StrictCheckingRefusesAChangedKeyAtAJumpHostAndSaysWhereItStopped) {
  RemoteUser far;
  ts::SshdOptions jo;
  jo.host_key_types = {"ed25519"};
  jo.fresh_host_keys = true;
  ts::Sshd gate(jo);
  const std::string gate_name = "[127.0.0.1]:" + std::to_string(gate.port());
  const std::string old_fp = fingerprint_of(gate.host_public_key("ed25519"));
  // The route comes from the user's OpenSSH config, imported on the first start.
  auto home = std::make_shared<Home>(/*first_run=*/true);
  const auto ssh = home->path() / ".ssh";
  fs::create_directories(ssh);
  const std::string inner_port = std::to_string(World::get().sshd().port());
  ts::write_file(ssh / "config", "Host far-gate\n  HostName 127.0.0.1\n  Port " + std::to_string(gate.port()) +
                                     "\n  User " + far.name() + "\nHost far-inner\n  HostName 127.0.0.1\n  Port " +
                                     inner_port + "\n  User " + far.name() + "\n  ProxyJump far-gate\n");
  Program p(World::get(), "known-hosts-route", {.home = home});
  auto setup = p.wait([](const Look& l) { return l.text("setup-import") == "Review 2 hosts"; }, "the import offered", 60s);
  ASSERT_TRUE(setup) << p.report();
  p.click(*setup, "setup-import");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review");
  ASSERT_TRUE(review) << p.report();
  p.click(*review, "apply-import");
  auto listed = p.wait([](const Look& l) {
    return l.shown("host-list-page") && l.text("workspace-notice-text") == "Imported 2 records.";
  }, "the imported hosts");
  ASSERT_TRUE(listed) << p.report();
  std::string inner_id;
  for (const auto* n : listed->starting("host-name-"))
    if (n->text == "far-inner") inner_id = n->name.substr(std::string("host-name-").size());
  ASSERT_FALSE(inner_id.empty()) << p.report();

  // Both keys trusted on the first connect (the default asks), then the tab closed.
  HostSteps steps{p, far};
  p.click(*listed, "connect-" + inner_id);
  for (int hop = 0; hop < 2; ++hop) {
    ASSERT_TRUE(steps.trust_key()) << "hop " << hop << "\n" << p.report();
    ASSERT_TRUE(steps.give_password()) << "hop " << hop << "\n" << p.report();
  }
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live && live->starting("tab-strip-").size() == 1) << p.report();
  const std::string key = live->starting("tab-strip-").front()->name.substr(10);
  const std::string running = live->text("tab-" + key + "-status");
  p.type("exit\n");
  auto ended = p.wait([&](const Look& l) { return l.text("tab-" + key + "-status") != running; }, "the shell ended");
  ASSERT_TRUE(ended) << p.report();
  p.click(*ended, "tab-close-" + key);
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.find("tab-strip-" + key); }, "the tab closed")) << p.report();

  // Strict checking, chosen on the security page.
  ASSERT_TRUE(choose_strict(p)) << p.report();

  gate.stop();
  for (const auto* f : {"ssh_host_ed25519_key", "ssh_host_ed25519_key.pub"}) fs::remove(gate.dir() / f);
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (gate.dir() / "ssh_host_ed25519_key").string()})
                .status, 0);
  gate.restart();
  const std::string new_fp = fingerprint_of(gate.host_public_key("ed25519"));
  ASSERT_NE(new_fp, old_fp);

  ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown("host-list-page") && l.shown("connect-" + inner_id); },
                     "the host list")) << p.report();
  const auto gate_log_from = gate.log().size();
  ASSERT_TRUE(connect_when_settled(p, "connect-" + inner_id)) << p.report();
  auto refused = p.wait([](const Look& l) { return l.shown("connection-error") && l.shown("presented-key"); },
                        "the refusal panel");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_FALSE(refused->shown("prompt-dialog"));  // strict: nothing is asked
  EXPECT_EQ(refused->text("connection-error-title"), "Host key does not match");
  EXPECT_EQ(refused->text("connection-error-station"), "Stopped at far-gate");
  EXPECT_NE(refused->text("presented-key").find(new_fp), std::string::npos) << refused->text("presented-key");
  EXPECT_NE(refused->text("previous-key").find(old_fp), std::string::npos) << refused->text("previous-key");
  // The far side: the jump server saw the key exchange and no sign-in.
  EXPECT_EQ(gate.log().substr(gate_log_from).find("Accepted"), std::string::npos) << gate.log().substr(gate_log_from);
  p.screenshot("refused-at-jump");

  p.click(*refused, "copy-connection-error");
  const std::string copied = refused->text("connection-error-title") + "\n" + refused->text("connection-error-endpoint") +
                             "\nStopped at far-gate\n" + refused->text("connection-error-detail");
  EXPECT_TRUE(ts::wait_until([&] { return clipboard() == copied; }, 10s)) << clipboard() << "\nwanted:\n" << copied;

  // Review: the security settings, their known hosts filtered to the jump host.
  p.click(*refused, "review-host-key");
  auto view = p.wait([&](const Look& l) {
    return l.find("known-hosts-search", "known-hosts-slot") && l.shown("known-host-entry-0") &&
           l.text("known-hosts-search") == gate_name;
  }, "the security settings' known hosts");
  ASSERT_TRUE(view) << p.report();
  EXPECT_TRUE(view->shown("settings-page"));
  EXPECT_EQ(view->text("known-key-fingerprint-0"), old_fp);
  EXPECT_FALSE(view->shown("known-host-entry-1"));

  p.click(*view, "replace-known-host");
  auto editor = p.wait([](const Look& l) { return l.shown("known-hosts-paste") && l.focused("known-hosts-paste"); },
                       "the replace editor");
  ASSERT_TRUE(editor) << p.report();
  std::string line = gate.known_hosts();
  while (!line.empty() && line.back() == '\n') line.pop_back();
  p.type(line);
  p.click(*editor, "known-hosts-editor-continue");
  auto ask = p.wait([](const Look& l) { return l.shown("replace-host-key") && l.shown("dialog.host_key_changed.accept"); },
                    "the replace question");
  ASSERT_TRUE(ask) << p.report();
  EXPECT_EQ(ask->text("replace-new-fingerprint"), new_fp);
  p.click(*ask, "dialog.host_key_changed.accept");
  auto replaced = p.wait([&](const Look& l) {
    return !l.shown("replace-host-key") && l.text("known-key-fingerprint-0") == new_fp;
  }, "the new key stored");
  ASSERT_TRUE(replaced) << p.report();

  // The route again, still strict: no key question, both passwords, the inner shell.
  p.click(*replaced, "hosts");
  ASSERT_TRUE(p.wait([&](const Look& l) { return l.shown("host-list-page") && l.shown("connect-" + inner_id); },
                     "back at the host list")) << p.report();
  ASSERT_TRUE(connect_when_settled(p, "connect-" + inner_id)) << p.report();
  for (int hop = 0; hop < 2; ++hop) ASSERT_TRUE(steps.give_password()) << "hop " << hop << "\n" << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = far.file("behind-the-gate");
  p.type("echo strict > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "strict\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
