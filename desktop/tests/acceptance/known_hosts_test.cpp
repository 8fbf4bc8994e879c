// The known hosts through the window: a server whose host key was made anew
// is refused with its old and new fingerprints shown and copied, its key is
// replaced on the known hosts view by pasting the server's line, and the
// next connect signs in.
#include <sstream>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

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
const Item* connect_button(const Look& l) {
  for (const auto* it : l.starting("connect-"))
    if (it->visible && it->name.size() > 8) return it;
  return nullptr;
}

// Clicks the row's Connect once the list stopped moving: notices above it come
// and go, and a click aimed at a button that moved since lands elsewhere.
bool connect_when_settled(Program& p) {
  std::optional<std::pair<int, int>> last;
  for (int i = 0; i < 40; ++i) {
    auto l = p.look();
    const Item* b = l ? connect_button(*l) : nullptr;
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

TEST_F(KnownHostsView, AChangedServerKeyIsRefusedShownCopiedAndReplacedOnTheKnownHostsView) {
  RemoteUser far;
  ts::SshdOptions o;
  o.host_key_types = {"ed25519"};
  o.fresh_host_keys = true;
  ts::Sshd server(o);
  const auto pub = server.host_public_key("ed25519");
  const std::string old_fp = fingerprint_of(pub);
  const std::string name = "[127.0.0.1]:" + std::to_string(server.port());

  Program p(World::get(), "known-hosts");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("rekeyed", server.port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live) << p.report();
  ASSERT_EQ(live->starting("tab-strip-").size(), 1u) << p.report();
  const std::string key = live->starting("tab-strip-").front()->name.substr(10);
  const std::string running = live->text("tab-" + key + "-status");
  // The remote shell ends; its tab closes without a question.
  p.type("exit\n");
  auto ended = p.wait([&](const Look& l) { return l.text("tab-" + key + "-status") != running; }, "the shell ended");
  ASSERT_TRUE(ended) << p.report();
  p.click(*ended, "tab-close-" + key);
  ASSERT_TRUE(p.wait([&](const Look& l) { return !l.find("tab-strip-" + key); }, "the tab closed")) << p.report();

  // The server gets a new host key.
  server.stop();
  for (const auto* f : {"ssh_host_ed25519_key", "ssh_host_ed25519_key.pub"}) fs::remove(server.dir() / f);
  auto made = ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "renewed",
                       "-f", (server.dir() / "ssh_host_ed25519_key").string()});
  ASSERT_EQ(made.status, 0) << made.output;
  server.restart();
  const std::string new_fp = fingerprint_of(pub);
  ASSERT_NE(new_fp, old_fp);

  auto list = p.wait([](const Look& l) { return l.shown("host-list-page") && connect_button(l); }, "the host list");
  ASSERT_TRUE(list) << p.report();
  ASSERT_TRUE(connect_when_settled(p)) << p.report();
  auto refused = p.wait([](const Look& l) { return l.shown("connection-error") && l.shown("presented-key"); },
                        "the refusal panel");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_FALSE(refused->shown("prompt-dialog"));  // a changed key is never a click-through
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

  p.click(*view, "replace-known-host");
  auto editor = p.wait([](const Look& l) { return l.shown("known-hosts-paste") && l.focused("known-hosts-paste"); },
                       "the replace editor");
  ASSERT_TRUE(editor) << p.report();
  std::string line = server.known_hosts();
  while (!line.empty() && line.back() == '\n') line.pop_back();
  p.type(line);
  p.click(*editor, "known-hosts-editor-continue");
  auto ask = p.wait([](const Look& l) { return l.shown("replace-host-key") && l.shown("dialog.host_key_changed.accept"); },
                    "the replace question");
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
  list = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("connection-error") && connect_button(l); },
                "back at the host list");
  ASSERT_TRUE(list) << p.report();
  ASSERT_TRUE(connect_when_settled(p)) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = far.file("rekeyed");
  p.type("echo rekeyed > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "rekeyed\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
