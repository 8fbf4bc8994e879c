// The first start of a new user: the first-run screen in place of the host
// list, what it tells of ~/.ssh/config at the size limit, beyond it and for a
// FIFO, its layout at three window widths, and the skip that holds across a
// restart.
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "desktop/tests/acceptance/import_steps.h"
#include "desktop/tests/acceptance/key_steps.h"
#include "desktop/tests/acceptance/far_side.h"
#include "testsupport/swtpm.h"

namespace korvane::acceptance {
namespace {

class Onboarding : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

std::shared_ptr<Home> first_run_home() { return std::make_shared<Home>(/*first_run=*/true); }

// A config of exactly `size` bytes: three hosts, two of them behind the first.
std::string config_of_size(std::size_t size) {
  std::string text = "Host gate\n  HostName 127.0.0.1\nHost one\n  ProxyJump gate\nHost two\n  ProxyJump gate\n";
  const std::string pad = "# kept for later\n";
  while (text.size() + pad.size() <= size) text += pad;
  text += std::string(size - text.size() - 1, '#') + "\n";
  return text;
}

std::optional<Look> wait_setup(Program& p) {
  return p.wait([](const Look& l) { return l.shown("first-time-setup") && l.shown("setup-skip"); }, "the first-run screen",
                60s);
}

// The number of pixels of that colour in a rectangle of the screen.
int pixels_of(unsigned colour, int x, int y, int w, int h) {
  auto px = World::get().input().pixels(x, y, w, h);
  return int(std::count(px.begin(), px.end(), colour));
}

TEST_F(Onboarding, TheScreenAtThreeWidthsForConfigsAtTheLimitBeyondItAndAFifo) {
  struct Case {
    std::string name;
    std::optional<std::size_t> size;  // none: a FIFO
    bool preview;
  };
  for (const Case& c : {Case{"limit", 1048576, true}, Case{"over", 1048577, false}, Case{"fifo", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    auto home = first_run_home();
    const auto config = home->path() / ".ssh" / "config";
    fs::create_directories(config.parent_path());
    if (c.size) ts::write_file(config, config_of_size(*c.size));
    else ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    Program p(World::get(), "onboarding-" + c.name, {.home = home});
    // The probe's answer comes after the first frame: wait for what it decides.
    auto l = p.wait([&](const Look& l) {
      return l.shown("first-time-setup") &&
             (c.preview ? l.text("setup-import").find("Review 3 hosts") != std::string::npos : l.shown("setup-add-host"));
    }, "the first card", 60s);
    ASSERT_TRUE(l) << p.report();
    if (c.preview) {
      EXPECT_EQ(l->text("setup-description-0"),
                "Your ~/.ssh/config lists 3 hosts and 1 jump host. The file is only read, never changed.");
      EXPECT_EQ(l->text("setup-add-host"), "Add host");
    } else {
      EXPECT_EQ(l->text("setup-description-0"),
                "A server address is all you need. You can import an OpenSSH configuration later.");
      EXPECT_EQ(l->text("setup-import"), "Import OpenSSH or JSON…");
    }
    EXPECT_FALSE(l->shown("host-list-page"));
    // No TPM here (TPM2TOOLS_TCTI unset, no device): the vault's key.
    EXPECT_EQ(l->text("setup-description-1").rfind("You can create a software key", 0), 0u) << l->text("setup-description-1");
    struct Width {
      int width;
      double inset;
      bool narrow;
    };
    for (const Width& w : {Width{900, 54, true}, Width{1000, 60, false}, Width{2000, 96, false}}) {
      SCOPED_TRACE(w.width);
      World::get().input().resize(l->window, w.width, l->wh);
      auto sized = p.wait([&](const Look& s) { return s.ww == w.width && s.shown("setup-steps"); }, "the new width");
      ASSERT_TRUE(sized) << p.report();
      const Item* page = sized->find("first-time-setup");
      const Item* left = sized->find("setup-welcome");
      const Item* right = sized->find("setup-steps");
      ASSERT_TRUE(page && left && right);
      EXPECT_NEAR(left->x - page->x, w.inset, 1.0);
      if (w.narrow) EXPECT_GE(right->y, left->y + left->h);  // stacked
      else EXPECT_GT(right->x, left->x + left->w);           // side by side
      // Drawn, not only laid out: the third headline's accent on the screen
      // (a window wider than the screen is checked in the part it shows).
      const auto shot = p.screenshot(c.name + "-" + std::to_string(w.width));
      ASSERT_TRUE(fs::exists(shot));
      const Item* heading = sized->find("welcome-heading");
      ASSERT_TRUE(heading);
      const int x0 = sized->wx + int(heading->x), y0 = sized->wy + int(heading->y);
      const int vis_w = std::min(int(heading->w), 1280 - x0);
      ASSERT_GT(vis_w, 0);
      // The dark theme's accent.
      EXPECT_GT(pixels_of(0xE6F03C, x0, y0, vis_w, int(heading->h)), 20);
    }
    EXPECT_EQ(p.qml_warnings(), "");
  }
}

TEST_F(Onboarding, SkipIsStoredAndHoldsAcrossARestart) {
  auto home = first_run_home();
  const auto marker = home->path() / ".local/share/korvane/setup-dismissed";
  {
    Program p(World::get(), "onboarding-skip", {.home = home});
    auto l = wait_setup(p);
    ASSERT_TRUE(l) << p.report();
    EXPECT_FALSE(fs::exists(marker));
    p.click(*l, "setup-skip");
    auto after = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("first-time-setup"); },
                        "the host list", 30s);
    ASSERT_TRUE(after) << p.report();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_EQ(p.quit(), 0);
  }
  Program again(World::get(), "onboarding-skip-again", {.home = home});
  auto l = again.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list", 60s);
  ASSERT_TRUE(l) << again.report();
  EXPECT_FALSE(l->shown("first-time-setup"));
}

TEST_F(Onboarding, AStepClosesTheScreenForThisRunOnly) {
  auto home = first_run_home();
  {
    Program p(World::get(), "onboarding-step", {.home = home});
    auto l = wait_setup(p);
    ASSERT_TRUE(l) << p.report();
    // Every step's page is in the program: none is dimmed.
    EXPECT_TRUE(l->find("setup-connect")->enabled);
    EXPECT_TRUE(l->find("setup-create")->enabled);
    p.click(*l, "setup-add-host");
    auto editor = p.wait([](const Look& l) { return l.shown("edit-host"); },
                         "the host editor", 30s);
    ASSERT_TRUE(editor) << p.report();
    EXPECT_FALSE(editor->shown("first-time-setup"));
    EXPECT_EQ(p.quit(), 0);
  }
  // No vault existed at that start, but one does now: no first run any more.
  Program again(World::get(), "onboarding-step-again", {.home = home});
  auto l = again.wait([](const Look& l) { return l.shown("host-list-page"); }, "the host list", 60s);
  ASSERT_TRUE(l) << again.report();
  EXPECT_FALSE(l->shown("first-time-setup"));
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// Whether process `pid` holds a TCP socket from 127.0.0.1:`local` to 127.0.0.1:`remote`.
bool holds_tcp(int pid, int local, int remote) {
  char want[64];
  std::snprintf(want, sizeof want, "0100007F:%04X 0100007F:%04X", local, remote);
  std::string inode;
  std::istringstream table(ts::read_file("/proc/net/tcp"));
  for (std::string line; std::getline(table, line);) {
    if (line.find(want) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string f;
    for (int i = 0; i < 10 && fields >> f; ++i) inode = f;
  }
  if (inode.empty()) return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(e.path(), ec).string() == "socket:[" + inode + "]") return true;
  return false;
}

// The first start of a user who has OpenSSH set up: ~/.ssh/config includes a
// file that defines a jump host (a second sshd), and a host behind it names a
// key file. The screen offers the import, the review lists both hosts with the
// route and the key file, the import stores them, and the host behind the jump
// host signs in through it.
TEST_F(Onboarding, ImportedHostsConnectThroughTheirJumpHost) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  ts::SshdOptions jo;
  jo.host_key_types = {"ed25519"};
  ts::Sshd jump(jo);
  auto home = first_run_home();
  const auto ssh = home->path() / ".ssh";
  fs::create_directories(ssh / "config.d");
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (ssh / "id_far").string()}).status, 0);
  ts::write_file(ssh / "config.d" / "gate.conf",
                 "Host far-gate\n  HostName 127.0.0.1\n  Port " + std::to_string(jump.port()) + "\n  User " + far.name() +
                     "\n");
  ts::write_file(ssh / "config", "Include config.d/*.conf\n\nHost far-inner\n  HostName 127.0.0.1\n  Port " +
                                     std::to_string(World::get().sshd().port()) + "\n  User " + far.name() +
                                     "\n  ProxyJump far-gate\n  IdentityFile ~/.ssh/id_far\n");
  Program p(World::get(), "onboarding-import", {.home = home});
  auto setup = p.wait([](const Look& l) { return l.text("setup-import") == "Review 2 hosts"; }, "the import offered", 60s);
  ASSERT_TRUE(setup) << p.report();
  EXPECT_EQ(setup->text("setup-description-0"),
            "Your ~/.ssh/config lists 2 hosts and 1 jump host. The file is only read, never changed.");
  p.click(*setup, "setup-import");

  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  EXPECT_FALSE(review->shown("first-time-setup"));
  EXPECT_EQ(review->text("import-filename"), "~/.ssh/config");
  EXPECT_EQ(review->text("import-hosts-count"), "Hosts in preview · 2");
  std::vector<std::string> titles, details;
  for (const auto* t : review->all("import-line-title")) titles.push_back(t->text);
  for (const auto* d : review->all("import-line-detail")) details.push_back(d->text);
  auto has = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  EXPECT_TRUE(has(titles, "far-gate")) << p.report();
  EXPECT_TRUE(has(titles, "far-inner")) << p.report();
  const std::string inner_port = std::to_string(World::get().sshd().port());
  EXPECT_TRUE(has(details, "Line 3  ·  New  ·  " + far.name() + "@127.0.0.1:" + inner_port + "  ·  Via far-gate"))
      << p.report();
  // "~/" is the home the config is read from (HOME, not the passwd entry's):
  // the key file made there is found, so nothing says it is missing.
  EXPECT_FALSE(has(titles, "Key file not found · far-inner")) << p.report();
  EXPECT_FALSE(has(details, std::string(::getpwuid(::getuid())->pw_dir) + "/.ssh/id_far")) << p.report();
  p.screenshot("review");
  p.click(*review, "apply-import");

  // The notice can come a moment before the list has read the new hosts.
  auto listed = p.wait([&](const Look& l) {
    bool inner = false;
    for (const auto* n : l.starting("host-name-")) inner |= n->text == "far-inner";
    return l.shown("host-list-page") && l.text("workspace-notice-text") == "Imported 2 records." && inner;
  }, "the imported hosts", 30s);
  ASSERT_TRUE(listed) << p.report();
  std::string inner_id;
  for (const auto* n : listed->starting("host-name-"))
    if (n->text == "far-inner") inner_id = n->name.substr(std::string("host-name-").size());
  ASSERT_FALSE(inner_id.empty()) << p.report();
  const auto jump_log_from = jump.log().size();
  const auto inner_log_from = World::get().sshd().log().size();
  p.click(*listed, "connect-" + inner_id);

  // The jump host's key and sign-in, then the inner host's; each question
  // says which step of the route it is, the hosts by the names they were given.
  HostSteps steps{p, far};
  for (int hop = 0; hop < 2; ++hop) {
    const std::string step = "Step " + std::to_string(hop + 1) + " of 2: far-gate \u2192 far-inner";
    ASSERT_TRUE(p.wait([&](const Look& l) { return l.text("login-route") == step; }, step)) << p.report();
    ASSERT_TRUE(steps.trust_key()) << "hop " << hop << "\n" << p.report();
    ASSERT_TRUE(steps.give_password()) << "hop " << hop << "\n" << p.report();
  }
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = "kv-behind-the-gate-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("terminal").find("\n" + mark + "\n") != std::string::npos; },
                     "the echo"))
      << p.report();
  // The far side: the inner server's shell got the line; the jump server
  // signed the user in and carried the connection on.
  EXPECT_NE(far.received().find("echo " + mark), std::string::npos);
  // The jump server signed the user in, and its session process holds the
  // connection the inner server took the login from.
  const auto jump_log = jump.log_once(jump_log_from, "User child is on pid");
  EXPECT_NE(jump_log.find("Accepted keyboard-interactive/pam for " + far.name()), std::string::npos) << jump_log;
  const auto inner_log = World::get().sshd().log_once(inner_log_from, "Accepted keyboard-interactive/pam for " + far.name());
  std::smatch child, from;
  ASSERT_TRUE(std::regex_search(jump_log, child, std::regex("User child is on pid ([0-9]+)"))) << jump_log;
  ASSERT_TRUE(std::regex_search(inner_log, from, std::regex("Accepted keyboard-interactive/pam for " + far.name() +
                                                            " from 127.0.0.1 port ([0-9]+)")))
      << inner_log;
  EXPECT_TRUE(holds_tcp(std::stoi(child[1]), std::stoi(from[1]), World::get().sshd().port()))
      << "the inner login came from port " << from[1] << ", not from the jump server's session " << child[1];
  EXPECT_EQ(p.qml_warnings(), "");
}

// A chain written the common way: the second jump host says it is reached
// through the first, and the host behind them names both ("ProxyJump j1,j2").
// The review lists the three hosts, the import stores them all, and the host
// signs in through both jump servers, one after the other.
TEST_F(Onboarding, AChainWhoseSecondHopRoutesThroughTheFirstIsImportedAndConnects) {
  KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  RemoteUser far;
  ts::SshdOptions jo;
  jo.host_key_types = {"ed25519"};
  ts::Sshd j1(jo), j2(jo);
  auto home = first_run_home();
  const auto ssh = home->path() / ".ssh";
  fs::create_directories(ssh);
  const std::string user = "\n  User " + far.name() + "\n";
  ts::write_file(ssh / "config", "Host far-j1\n  HostName 127.0.0.1\n  Port " + std::to_string(j1.port()) + user +
                                     "\nHost far-j2\n  HostName 127.0.0.1\n  Port " + std::to_string(j2.port()) + user +
                                     "  ProxyJump far-j1\n" +
                                     "\nHost far-end\n  HostName 127.0.0.1\n  Port " +
                                     std::to_string(World::get().sshd().port()) + user + "  ProxyJump far-j1,far-j2\n");
  Program p(World::get(), "import-chain", {.home = home});
  auto setup = p.wait([](const Look& l) { return l.text("setup-import") == "Review 3 hosts"; }, "the import offered", 60s);
  ASSERT_TRUE(setup) << p.report();
  p.click(*setup, "setup-import");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  EXPECT_EQ(review->text("import-hosts-count"), "Hosts in preview · 3");
  p.screenshot("chain-review");
  p.click(*review, "apply-import");

  auto listed = p.wait([&](const Look& l) {
    bool end = false;
    for (const auto* n : l.starting("host-name-")) end |= n->text == "far-end";
    return l.shown("host-list-page") && end;
  }, "the imported hosts", 30s);
  ASSERT_TRUE(listed) << p.report();
  EXPECT_EQ(listed->text("workspace-notice-text"), "Imported 3 records.");
  std::string end_id;
  for (const auto* n : listed->starting("host-name-"))
    if (n->text == "far-end") end_id = n->name.substr(std::string("host-name-").size());
  ASSERT_FALSE(end_id.empty()) << p.report();
  const auto j1_from = j1.log().size();
  const auto j2_from = j2.log().size();
  const auto end_from = World::get().sshd().log().size();
  p.click(*listed, "connect-" + end_id);

  // Each server's key and sign-in in the route's order: far-j1, far-j2, far-end.
  HostSteps steps{p, far};
  for (int hop = 0; hop < 3; ++hop) {
    ASSERT_TRUE(steps.trust_key()) << "hop " << hop << "\n" << p.report();
    ASSERT_TRUE(steps.give_password()) << "hop " << hop << "\n" << p.report();
  }
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = "kv-behind-two-gates-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("terminal").find("\n" + mark + "\n") != std::string::npos; },
                     "the echo"))
      << p.report();
  EXPECT_NE(far.received().find("echo " + mark), std::string::npos);
  // The far side: each server signed the user in once, j2 from j1's session, the end from j2's.
  const std::string accepted = "Accepted keyboard-interactive/pam for " + far.name();
  const auto j1_log = j1.log_once(j1_from, "User child is on pid");
  const auto j2_log = j2.log_once(j2_from, "User child is on pid");
  const auto end_log = World::get().sshd().log_once(end_from, accepted);
  EXPECT_NE(j1_log.find(accepted), std::string::npos) << j1_log;
  EXPECT_NE(j2_log.find(accepted), std::string::npos) << j2_log;
  const std::regex child_re("User child is on pid ([0-9]+)");
  const std::regex from_re(accepted + " from 127.0.0.1 port ([0-9]+)");
  std::smatch c1, c2, f2, fe;
  ASSERT_TRUE(std::regex_search(j1_log, c1, child_re)) << j1_log;
  ASSERT_TRUE(std::regex_search(j2_log, c2, child_re)) << j2_log;
  ASSERT_TRUE(std::regex_search(j2_log, f2, from_re)) << j2_log;
  ASSERT_TRUE(std::regex_search(end_log, fe, from_re)) << end_log;
  EXPECT_TRUE(holds_tcp(std::stoi(c1[1]), std::stoi(f2[1]), j2.port()))
      << "far-j2's login came from port " << f2[1] << ", not from far-j1's session " << c1[1];
  EXPECT_TRUE(holds_tcp(std::stoi(c2[1]), std::stoi(fe[1]), World::get().sshd().port()))
      << "far-end's login came from port " << fe[1] << ", not from far-j2's session " << c2[1];
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The host list's import: a path typed on the page, its review, and Cancel,
// which stores nothing.
TEST_F(Onboarding, TheHostListsImportReadsATypedPathAndCancelStoresNothing) {
  Program p(World::get(), "import-typed");
  const auto file = p.home()->path() / "other config";
  ts::write_file(file, "Host typed-one\n  HostName 10.1.1.1\nHost typed-two\n  ProxyCommand nc -x proxy:1080 %h %p\n");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  ASSERT_TRUE(hosts) << p.report();
  p.click(*hosts, "import-config");
  auto field = p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field", 30s);
  ASSERT_TRUE(field) << p.report();
  p.type("/no/such/file\n");
  auto refused = p.wait([](const Look& l) { return l.shown("import-error"); }, "the refusal", 30s);
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("import-error").rfind("Could not import this file.", 0), 0u);
  p.click(*refused, "import-path");
  p.key("ctrl+a");
  p.type(file.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  EXPECT_EQ(review->text("import-filename"), file.string());
  std::vector<std::string> titles;
  for (const auto* t : review->all("import-line-title")) titles.push_back(t->text);
  // The command that would run on this computer is the first line.
  ASSERT_FALSE(titles.empty()) << p.report();
  EXPECT_EQ(titles.front(), "Local proxy command · typed-two · Line 3");
  p.click(*review, "cancel-import");
  auto back = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("import-dialog"); }, "the host list");
  ASSERT_TRUE(back) << p.report();
  EXPECT_TRUE(back->starting("host-name-").empty());
  // Escape on the review does what Cancel does.
  p.click(*back, "import-config");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
  p.type(file.string() + "\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("apply-import"); }, "the review again")) << p.report();
  p.key("Escape");
  auto escaped = p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("import-dialog"); },
                        "the host list after Escape");
  ASSERT_TRUE(escaped) << p.report();
  EXPECT_TRUE(escaped->starting("host-name-").empty());
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// Importing the same file again after it changed: the review meets the saved
// host and names what changes on it; applying it changes the host in the list.
TEST_F(Onboarding, ASecondImportShowsWhatChangesOnTheSavedHost) {
  Program p(World::get(), "import-again");
  const auto file = p.home()->path() / "cfg";
  auto import = [&](const std::string& text) {
    ts::write_file(file, text);
    return review_file(p, file);
  };
  auto first = import("Host again-one\n  HostName 10.1.1.1\n  User ops\n");
  ASSERT_TRUE(first) << p.report();
  p.click(*first, "apply-import");
  auto named = [](const Look& l) -> std::string {
    for (const auto* n : l.starting("host-name-"))
      if (n->visible && n->text == "again-one") return n->name.substr(10);
    return {};
  };
  auto stored = p.wait([&](const Look& l) { return !named(l).empty(); }, "the stored host", 30s);
  ASSERT_TRUE(stored) << p.report();
  const std::string id = named(*stored);

  auto second = import("Host again-one\n  HostName 10.1.1.2\n  User ops\n  Port 2022\n");
  ASSERT_TRUE(second) << p.report();
  std::map<std::string, std::string> lines;
  const auto titles = second->all("import-line-title");
  const auto details = second->all("import-line-detail");
  ASSERT_EQ(titles.size(), details.size());
  for (std::size_t i = 0; i < titles.size(); ++i) lines[titles[i]->text] = details[i]->text;
  EXPECT_EQ(lines["again-one"], "Line 1  ·  Existing  ·  ops@10.1.1.2:2022") << p.report();
  EXPECT_EQ(lines["again-one · Address"], "10.1.1.1  →  10.1.1.2");
  EXPECT_EQ(lines["again-one · Port"], "Inherited  →  2022");
  EXPECT_EQ(lines.count("again-one · User"), 0u);
  p.click(*second, "apply-import");
  auto changed = p.wait([&](const Look& l) {
    return l.text("host-endpoint-" + id).find("10.1.1.2") != std::string::npos;
  }, "the changed host", 30s);
  ASSERT_TRUE(changed) << p.report();
  int rows = 0;
  for (const auto* n : changed->starting("host-name-")) rows += n->visible && n->text == "again-one";
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The key step opens the keys page on its form for a new key.
TEST_F(Onboarding, TheKeyStepOpensTheNewKeyForm) {
  Program p(World::get(), "onboarding-key", {.home = first_run_home()});
  auto l = p.wait([](const Look& l) { return l.shown("setup-create") && l.find("setup-create")->enabled; },
                  "the key step", 60s);
  ASSERT_TRUE(l) << p.report();
  p.click(*l, "setup-create");
  auto form = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key-panel"); }, "the new-key form",
                     30s);
  ASSERT_TRUE(form) << p.report();
  EXPECT_FALSE(form->shown("first-time-setup"));
  // Back on the default view: the host list; the first-run screen is gone for this run.
  p.click(*form, "hosts");
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") || l.shown("first-time-setup"); },
                      "the default view");
  ASSERT_TRUE(hosts) << p.report();
  EXPECT_TRUE(hosts->shown("host-list-page"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// The other-devices step opens "Sync and devices" with its target set-up.
TEST_F(Onboarding, TheDevicesStepOpensSyncAndDevices) {
  Program p(World::get(), "onboarding-devices", {.home = first_run_home()});
  auto l = p.wait([](const Look& l) { return l.shown("setup-connect") && l.find("setup-connect")->enabled; },
                  "the devices step", 60s);
  ASSERT_TRUE(l) << p.report();
  p.click(*l, "setup-connect");
  auto sync = p.wait([](const Look& l) {
    return l.shown("sync-settings") && (l.shown("sync-setup") || l.shown("sync-target")) && !l.shown("wait-layer");
  }, "the sync settings", 30s);
  ASSERT_TRUE(sync) << p.report();
  p.screenshot("onboarding-devices");
  EXPECT_FALSE(sync->shown("first-time-setup"));
  EXPECT_EQ(p.qml_warnings(), "");
}

// A first start that opens a local shell at once shows that shell, not the
// first-run screen; a German first start shows the screen in German.
TEST_F(Onboarding, ALocalShellStartSkipsItAndGermanShowsItInGerman) {
  {
    Program p(World::get(), "onboarding-local", {.args = {"--local"}, .home = first_run_home()});
    auto shell = p.wait_prompt(60s);
    ASSERT_TRUE(shell) << p.report();
    EXPECT_FALSE(shell->shown("first-time-setup"));
    // Not merely behind the tab: the default view is the host list.
    p.click(*shell, "hosts");
    auto closed = p.wait([](const Look& l) { return l.shown("host-list-page") || l.shown("first-time-setup"); },
                         "the default view");
    ASSERT_TRUE(closed) << p.report();
    EXPECT_TRUE(closed->shown("host-list-page"));
  }
  Program de(World::get(), "onboarding-de", {.args = {"--de"}, .home = first_run_home()});
  auto l = de.wait([](const Look& l) { return l.shown("first-time-setup") && l.shown("setup-skip"); }, "the screen", 60s);
  ASSERT_TRUE(l) << de.report();
  EXPECT_EQ(l->text("setup-skip"), "Überspringen und loslegen");
  EXPECT_EQ(l->text("setup-add-host"), "Host hinzufügen");
  EXPECT_EQ(l->text("setup-import"), "OpenSSH oder JSON importieren…");
  EXPECT_EQ(l->text("setup-intro"),
            "Korvane läuft vollständig auf diesem Rechner. Nichts verlässt ihn, solange du keinen Sync einrichtest. "
            "Die drei Schritte rechts kannst du alle überspringen und später nachholen.");
  de.screenshot("onboarding-de");
  EXPECT_EQ(de.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// With a TPM reachable (a software TPM named by TPM2TOOLS_TCTI) the key step
// offers a key made in the chip.
TEST_F(Onboarding, WithASoftwareTpmTheKeyStepOffersTheChip) {
  KORVANE_REQUIRE_PEER(ts::Swtpm::available(), "swtpm");
  ts::Swtpm tpm;
  Program p(World::get(), "onboarding-tpm", {.env = tpm.env(), .home = first_run_home()});
  auto l = p.wait([](const Look& l) {
    return l.text("setup-description-1").rfind("A TPM 2.0 is available.", 0) == 0;
  }, "the TPM answer", 60s);
  ASSERT_TRUE(l) << p.report();
  EXPECT_EQ(l->text("setup-description-1"),
            "A TPM 2.0 is available. The key is created in the chip and cannot leave it. Your existing keys keep working.");
}

}  // namespace
}  // namespace korvane::acceptance

#include <nlohmann/json.hpp>

namespace korvane::acceptance {
namespace {

// A JSON export written by the vault's own export, read on the host list's
// import: the review lists what comes, the hosts land in the list under their
// group and are still there after a restart (read back from the vault); a
// changed export offers its change and takes it only when chosen; the host
// then answers at the address and port the file gave it.
TEST_F(Onboarding, AJsonExportIsReviewedImportedAndItsChangeTakenOnlyWhenChosen) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  RemoteUser far;
  auto home = std::make_shared<Home>();
  const std::string vault_id = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a70", lab = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a71",
                    db = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a72", tag = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a73",
                    snippet = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a74";
  const auto file = home->path() / "korvane export.json";
  const int port = World::get().sshd().port();
  // The host has no port or user of its own: the port comes from the source's
  // defaults (carried into the host), the user from its group.
  auto write_export = [&](const std::string& address) {
    const nlohmann::ordered_json d = {
        {"vault_id", vault_id},
        {"defaults", {{"port", port}}},
        {"groups", {{{"id", lab}, {"name", "JSON Lab"}, {"user", far.name()}}}},
        {"tags", {{{"id", tag}, {"name", "json"}, {"color", "#33aa55"}}}},
        {"snippets", {{{"id", snippet}, {"name", "json uptime"}, {"body", "uptime"}}}},
        {"hosts", {{{"id", db}, {"name", "json-db"}, {"address", address}, {"group", lab}, {"tags", {tag}}}}}};
    auto r = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
    return r.status == 0 ? std::string() : r.output;
  };
  auto review_of = [&](Program& p) { return review_file(p, file, "import-hosts-count"); };
  auto lines_of = [](const Look& l) {
    std::map<std::string, std::string> lines;
    const auto titles = l.all("import-line-title");
    const auto details = l.all("import-line-detail");
    for (std::size_t i = 0; i < titles.size() && i < details.size(); ++i) lines[titles[i]->text] = details[i]->text;
    return lines;
  };
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);

  ASSERT_EQ(write_export("127.0.0.1"), "");
  {
    Program p(World::get(), "import-json", {.home = home});
    auto review = review_of(p);
    ASSERT_TRUE(review) << p.report();
    EXPECT_EQ(review->text("import-filename"), file.string());
    EXPECT_EQ(review->text("import-hosts-count"), "Hosts in preview · 1");
    auto lines = lines_of(*review);
    EXPECT_EQ(lines["Source vault"], vault_id) << p.report();
    EXPECT_EQ(lines["json-db"], "New · " + endpoint);
    EXPECT_EQ(lines["JSON Lab"], "New group · " + lab);
    EXPECT_EQ(lines["json"], "New tag · #33aa55");
    EXPECT_EQ(lines["Connection defaults"], "Source defaults apply to the imported hosts only.");
    EXPECT_EQ(lines["json uptime"], "New snippet");
    EXPECT_FALSE(review->shown("choose-field"));
    p.screenshot("json-review");
    p.click(*review, "apply-import");
    auto listed = p.wait([&](const Look& l) {
      return l.text("workspace-notice-text") == "Imported 4 records." && l.shown("host-name-" + db);
    }, "the imported host", 30s);
    ASSERT_TRUE(listed) << p.report();
    EXPECT_EQ(listed->text("host-name-" + db), "json-db");
    EXPECT_NE(listed->text("host-endpoint-" + db).find(endpoint), std::string::npos) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    EXPECT_EQ(p.quit(), 0);
  }

  // The next start reads it from the vault: the host under its group.
  ASSERT_EQ(write_export("localhost"), "");
  Program p(World::get(), "import-json-again", {.home = home});
  auto grouped = p.wait([&](const Look& l) {
    for (const auto* h : l.starting("host-group-heading-"))
      if (h->visible && h->text == "JSON LAB") return l.shown("host-name-" + db);
    return false;
  }, "the host under its group", 60s);
  ASSERT_TRUE(grouped) << p.report();

  auto review = review_of(p);
  ASSERT_TRUE(review) << p.report();
  auto lines = lines_of(*review);
  // Marked with the field the file changes, showing what it keeps until that change is taken.
  EXPECT_EQ(lines["json-db"], "Existing · Changed: Address · 127.0.0.1:" + std::to_string(port)) << p.report();
  EXPECT_EQ(lines["json-db · Address"], "\"127.0.0.1\" → \"localhost\"");
  EXPECT_FALSE(lines.contains("JSON Lab"));  // nothing new: no group line
  // Nothing is taken until chosen.
  EXPECT_FALSE(review->shown("apply-import"));
  // The change's own button, in the row of that line.
  auto choice_in = [](const Look& l) -> const Item* {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == "json-db · Address")
        return l.find("choose-field", row->name);
    return nullptr;
  };
  const Item* choice = choice_in(*review);
  ASSERT_TRUE(choice) << p.report();
  EXPECT_EQ(choice->text, "Use imported value");
  p.click(*choice);
  auto chosen = p.wait([](const Look& l) { return l.shown("apply-import"); }, "the apply", 20s);
  ASSERT_TRUE(chosen) << p.report();
  ASSERT_TRUE(choice_in(*chosen));
  EXPECT_EQ(choice_in(*chosen)->text, "Keep current value");
  p.click(*chosen, "apply-import");
  auto changed = p.wait([&](const Look& l) {
    return l.text("workspace-notice-text") == "Imported 1 record." &&
           l.text("host-endpoint-" + db).find("localhost") != std::string::npos;
  }, "the changed host", 30s);
  ASSERT_TRUE(changed) << p.report();

  // The far side: the host answers where the file said, as the group's user.
  p.click(*changed, "connect-" + db);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = "kv-from-the-export-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("terminal").find("\n" + mark + "\n") != std::string::npos; },
                     "the echo"))
      << p.report();
  EXPECT_NE(far.received().find("echo " + mark), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// Where each alias of a file goes, chosen on the review: one left out, one
// sent to a saved host through the host picker; only that host changes.
TEST_F(Onboarding, EachAliasGoesWhereTheReviewSendsIt) {
  Program p(World::get(), "import-destinations");
  const auto file = p.home()->path() / "cfg";
  auto review_of = [&](const std::string& text) {
    ts::write_file(file, text);
    return review_file(p, file);
  };
  auto first = review_of("Host legacy\n  HostName 10.9.9.9\n");
  ASSERT_TRUE(first) << p.report();
  p.click(*first, "apply-import");
  auto id_of = [](const Look& l, const std::string& name) -> std::string {
    for (const auto* n : l.starting("host-name-"))
      if (n->visible && n->text == name) return n->name.substr(10);
    return {};
  };
  auto saved = p.wait([&](const Look& l) { return !id_of(l, "legacy").empty(); }, "the saved host", 30s);
  ASSERT_TRUE(saved) << p.report();
  const std::string legacy = id_of(*saved, "legacy");

  auto review = review_of("Host gw\n  HostName 10.2.2.2\nHost app\n  HostName 10.3.3.3\n  User ops\n");
  ASSERT_TRUE(review) << p.report();
  EXPECT_EQ(review->text("import-hosts-count"), "Hosts in preview · 2");
  EXPECT_EQ(review->text("alias-status-gw"), "New");
  EXPECT_TRUE(review->find("gw-import.skip")->enabled);
  p.click(*review, "gw-import.skip");
  auto skipped = p.wait([](const Look& l) {
    return l.text("alias-status-gw") == "Skipped" && l.text("import-hosts-count") == "Hosts in preview · 1";
  }, "gw left out", 30s);
  ASSERT_TRUE(skipped) << p.report();

  p.click(*skipped, "assign-app");
  auto picker = p.wait([&](const Look& l) { return l.shown("target-" + legacy); }, "the saved hosts", 20s);
  ASSERT_TRUE(picker) << p.report();
  EXPECT_EQ(picker->text("import-filename"), "app");
  EXPECT_FALSE(picker->shown("apply-import"));
  p.click(*picker, "target-" + legacy);
  auto assigned = p.wait([&](const Look& l) {
    return l.text("alias-status-app") == "legacy · 10.9.9.9 · " + legacy && l.shown("apply-import");
  }, "app sent to the saved host", 30s);
  ASSERT_TRUE(assigned) << p.report();
  p.click(*assigned, "apply-import");
  auto changed = p.wait([&](const Look& l) {
    return l.text("workspace-notice-text") == "Imported 1 record." &&
           l.text("host-endpoint-" + legacy).find("10.3.3.3") != std::string::npos;
  }, "the saved host changed", 30s);
  ASSERT_TRUE(changed) << p.report();
  EXPECT_TRUE(id_of(*changed, "gw").empty());
  EXPECT_TRUE(id_of(*changed, "app").empty());
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance

namespace korvane::acceptance {
namespace {

// The recovery words of a fresh vault confirmed the way the keys page asks
// for them: a first key made, the 24 words shown, three typed back.
bool confirm_words_with_a_new_key(Program& p) {
  auto shell = p.look();
  if (!shell) return false;
  p.click(*shell, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("new-key"); }, "the keys page");
  if (!page) return false;
  p.click(*page, "new-key");
  if (!p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field")) return false;
  p.type("first key");
  auto form = p.look();
  if (!form) return false;
  p.click(*form, "generate-key");
  auto ask = p.wait([](const Look& l) { return l.shown("show-recovery"); }, "the recovery words asked for");
  if (!ask) return false;
  if (!answer_keys_recovery(p, *ask)) return false;
  return p.wait([](const Look& l) { return l.text("key-detail-name") == "first key"; }, "the first key made").has_value();
}

// The imported host connected from the list: its host key trusted, the
// shell's prompt; what sshd logged of the key it accepted (empty when the
// shell did not come).
std::string signed_in_with_key(Program& p, const RemoteUser& far, const Look& listed, const std::string& host) {
  auto& sshd = World::get().sshd();
  const auto log_from = sshd.log().size();
  p.click(listed, "connect-" + host);
  HostSteps steps{p, far};
  if (!steps.trust_key() || !p.wait_prompt(60s)) return {};
  return sshd.log_once(log_from, "Accepted publickey for " + far.name());
}

// An export with its secrets: the key's private part is offered on the
// review, taken, and the imported host signs in with it (the far side
// accepted that key, no password asked).
TEST_F(Onboarding, AKeyTakenFromAnExportWithItsSecretsSignsIn) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  RemoteUser far;
  auto home = std::make_shared<Home>();
  ts::TempDir keys_dir{"kv-json-key"};
  const auto key_file = keys_dir.path() / "id_json";
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key_file.string()}).status, 0);
  auto& sshd = World::get().sshd();
  sshd.authorize(far.name(), ts::read_file(key_file.string() + ".pub"));
  const auto fingerprint = ts::key_fingerprint(key_file.string() + ".pub");
  const std::string vault_id = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a80", key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a81",
                    host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a82";
  const auto file = home->path() / "with secrets.json";
  const nlohmann::ordered_json d = {
      {"vault_id", vault_id},
      {"secrets", true},
      {"keys", {{{"id", key}, {"name", "json key"}, {"private_key_file", key_file.string()}}}},
      {"hosts", {{{"id", host}, {"name", "json-keyed"}, {"address", "127.0.0.1"}, {"port", sshd.port()},
                  {"user", far.name()}, {"keys", {key}}}}}};
  auto written = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
  ASSERT_EQ(written.status, 0) << written.output;

  Program p(World::get(), "import-json-key", {.home = home});
  auto choice_in = [](const Look& l) -> const Item* {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == "json key")
        return l.find("choose-field", row->name);
    return nullptr;
  };
  // The review with the private key taken, applied.
  auto take_and_apply = [&]() -> bool {
    auto review = review_file(p, file, "import-hosts-count");
    if (!review) return false;
    bool offered = false;
    for (const auto* row : review->starting("import-detail-"))
      offered |= review->text("import-line-title", row->name) == "json key" &&
                 review->text("import-line-detail", row->name) == "Import matching private key · " + fingerprint;
    EXPECT_TRUE(offered) << p.report();
    const Item* choice = choice_in(*review);
    if (!choice) return false;
    EXPECT_EQ(choice->text, "Use imported value");
    p.click(*choice);
    auto taken = p.wait([&](const Look& l) {
      const auto* c = choice_in(l);
      return c && c->text == "Keep current value" && l.shown("apply-import");
    }, "the key taken", 20s);
    if (!taken) return false;
    p.screenshot("json-key-review");
    p.click(*taken, "apply-import");
    return true;
  };

  // A fresh vault keeps no secret before its recovery words are confirmed:
  // the review comes back asking them itself, its choice still taken and
  // nothing applied; once they are confirmed the same import is applied.
  ASSERT_TRUE(take_and_apply()) << p.report();
  auto asking = p.wait([&](const Look& l) { return l.shown("import-dialog") && l.shown("show-recovery"); },
                       "the recovery words asked on the review", 30s);
  ASSERT_TRUE(asking) << p.report();
  p.screenshot("json-key-recovery");
  EXPECT_EQ(asking->text("import-filename"), file.string());
  EXPECT_FALSE(asking->shown("apply-import"));
  ASSERT_TRUE(choice_in(*asking));
  EXPECT_EQ(choice_in(*asking)->text, "Keep current value");
  ASSERT_TRUE(answer_keys_recovery(p, *asking)) << p.report();
  auto listed = p.wait([&](const Look& l) {
    return l.text("workspace-notice-text") == "Imported 2 records." && l.shown("host-name-" + host);
  }, "the imported host", 30s);
  ASSERT_TRUE(listed) << p.report();

  const auto accepted = signed_in_with_key(p, far, *listed, host);
  ASSERT_FALSE(accepted.empty()) << p.report();
  EXPECT_NE(accepted.find("Accepted publickey for " + far.name()), std::string::npos) << accepted;
  EXPECT_NE(accepted.find(fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  const auto mark = "kv-signed-with-the-imported-key-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(p.wait([&](const Look& l) { return l.text("terminal").find("\n" + mark + "\n") != std::string::npos; },
                     "the echo"))
      << p.report();
  EXPECT_NE(far.received().find("echo " + mark), std::string::npos);
  EXPECT_EQ(p.qml_warnings(), "");
}

// A key that came under its passphrase: its line offers the passphrase, two
// wrong ones are refused (one try fewer each, the page says so), the right
// one turns the line into the private key's choice; taken and applied, the
// imported host signs in with that key.
class ImportUnlock : public Onboarding {};

TEST_F(ImportUnlock, ALockedKeyOpensOnTheThirdTryAndSignsIn) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  RemoteUser far("kvunlock");
  auto home = std::make_shared<Home>();
  ts::TempDir keys_dir{"kv-locked-key"};
  const auto key_file = keys_dir.path() / "id_locked";
  const std::string right = "right horse battery";
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", right, "-f", key_file.string()}).status, 0);
  auto& sshd = World::get().sshd();
  sshd.authorize(far.name(), ts::read_file(key_file.string() + ".pub"));
  const auto fingerprint = ts::key_fingerprint(key_file.string() + ".pub");
  const std::string key = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ab1", host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ab2";
  const auto file = home->path() / "locked.json";
  const nlohmann::ordered_json d = {
      {"vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ab0"},
      {"secrets", true},
      {"keys", {{{"id", key}, {"name", "locked key"}, {"private_key_file", key_file.string()}, {"passphrase", right}}}},
      {"hosts", {{{"id", host}, {"name", "unlocked-host"}, {"address", "127.0.0.1"}, {"port", sshd.port()},
                  {"user", far.name()}, {"keys", {key}}}}}};
  auto written = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
  ASSERT_EQ(written.status, 0) << written.output;

  Program p(World::get(), "import-locked-key", {.home = home});
  // Secrets are kept once the recovery words are confirmed.
  ASSERT_TRUE(confirm_words_with_a_new_key(p)) << p.report();
  auto made = p.look();
  ASSERT_TRUE(made);
  p.click(*made, "hosts");
  auto review = review_file(p, file, "import-hosts-count");
  ASSERT_TRUE(review) << p.report();
  // The key's line, wherever it stands on the page.
  auto row_of = [](const Look& l) -> std::string {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == "locked key") return row->name;
    return {};
  };
  const std::string row = row_of(*review);
  ASSERT_FALSE(row.empty()) << p.report();
  EXPECT_EQ(review->text("import-line-detail", row),
            "Private key locked · import public key and host assignments only · " + fingerprint);
  auto try_passphrase = [&](const std::string& pass) -> std::optional<Look> {
    auto l = p.wait([&](const Look& k) { return k.shown("unlock-input") && !k.shown("wait-layer"); }, "the unlock button");
    if (!l) return std::nullopt;
    p.click(*l, "unlock-input");
    if (!p.wait([](const Look& k) { return k.focused("unlock-passphrase"); }, "the passphrase field")) return std::nullopt;
    p.type(pass + "\n");
    return p.wait([&](const Look& k) {
      return !k.shown("wait-layer") && !k.shown("unlock-passphrase") &&
             (k.shown("import-error") || k.text("import-line-detail", row).starts_with("Import matching"));
    }, "the try's answer", 60s);
  };
  for (const char* wrong : {"wrong one", "wrong two"}) {
    SCOPED_TRACE(wrong);
    auto answered = try_passphrase(wrong);
    ASSERT_TRUE(answered) << p.report();
    EXPECT_EQ(answered->text("import-error"), "The key could not be unlocked. You can still import its public identity.");
    EXPECT_TRUE(answered->shown("unlock-input"));
  }
  p.screenshot("import-unlock-refused");
  auto opened = try_passphrase(right);
  ASSERT_TRUE(opened) << p.report();
  EXPECT_FALSE(opened->shown("import-error"));
  EXPECT_FALSE(opened->shown("unlock-input"));
  EXPECT_EQ(opened->text("import-line-detail", row), "Import matching private key · " + fingerprint);
  const Item* choice = opened->find("choose-field", row);
  ASSERT_TRUE(choice) << p.report();
  p.click(*choice);
  auto taken = p.wait([&](const Look& l) {
    const auto* c = l.find("choose-field", row);
    return c && c->text == "Keep current value" && l.shown("apply-import");
  }, "the key taken", 20s);
  ASSERT_TRUE(taken) << p.report();
  p.screenshot("import-unlocked-key");
  p.click(*taken, "apply-import");
  auto listed = p.wait([&](const Look& l) {
    return l.text("workspace-notice-text").starts_with("Imported ") && l.shown("host-name-" + host);
  }, "the imported host", 30s);
  ASSERT_TRUE(listed) << p.report();

  const auto accepted = signed_in_with_key(p, far, *listed, host);
  ASSERT_FALSE(accepted.empty()) << p.report();
  EXPECT_NE(accepted.find(fingerprint), std::string::npos) << fingerprint << "\n" << accepted;
  EXPECT_EQ(p.qml_warnings(), "");
}

// A file with a TPM-bound key of another device and a security key with its
// handle: the review names the device the key stays on and offers the handle;
// taken and applied, the same file again finds both here, the handle with
// nothing left to take.
class ImportDeviceKeys : public Onboarding {};

TEST_F(ImportDeviceKeys, AHardwareKeyIsNamedWithItsDeviceAndTheTakenHandleIsKept) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  ts::TempDir keys_dir{"kv-device-keys"};
  for (const char* name : {"tpm", "fido"})
    ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", (keys_dir.path() / name).string()}).status, 0);
  const std::string hw = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ac1", sk = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ac2",
                    device = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ac3", host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ac4";
  const auto file = home->path() / "device-keys.json";
  const nlohmann::ordered_json d = {
      {"vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ac0"},
      {"secrets", true},
      {"hardware_keys", {{{"id", hw}, {"name", "office tpm"}, {"public_key_file", (keys_dir.path() / "tpm.pub").string()},
                          {"device_id", device}}}},
      {"security_keys", {{{"id", sk}, {"name", "blue yubikey"}, {"public_key_file", (keys_dir.path() / "fido.pub").string()},
                          {"key_handle", "a29ydmFuZS1oYW5kbGUtb2YtYS10ZXN0"}}}},
      // The host offers both keys: the review names it on each.
      {"hosts", {{{"id", host}, {"name", "device-keys-host"}, {"address", "127.0.0.1"}, {"keys", {hw, sk}}}}}};
  auto written = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
  ASSERT_EQ(written.status, 0) << written.output;

  Program p(World::get(), "import-device-keys", {.home = home});
  // A handle is a secret: kept once the recovery words are confirmed.
  ASSERT_TRUE(confirm_words_with_a_new_key(p)) << p.report();
  auto made = p.look();
  ASSERT_TRUE(made);
  p.click(*made, "hosts");
  auto row_of = [](const Look& l, const std::string& title) -> std::string {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == title) return row->name;
    return {};
  };
  auto review = review_file(p, file);
  ASSERT_TRUE(review) << p.report();
  const auto hw_row = row_of(*review, "office tpm"), sk_row = row_of(*review, "blue yubikey");
  ASSERT_FALSE(hw_row.empty()) << p.report();
  ASSERT_FALSE(sk_row.empty()) << p.report();
  EXPECT_EQ(review->text("import-line-detail", hw_row), "Public hardware key from device · " + device + " · tpm2");
  const auto sk_detail = review->text("import-line-detail", sk_row);
  EXPECT_TRUE(sk_detail.starts_with("SHA256:")) << sk_detail;
  EXPECT_TRUE(sk_detail.ends_with(" · Import the FIDO credential handle")) << sk_detail;
  const auto sk_host = row_of(*review, "blue yubikey → device-keys-host · " + host),
             hw_host = row_of(*review, "office tpm → device-keys-host · " + host);
  ASSERT_FALSE(sk_host.empty()) << p.report();
  EXPECT_EQ(review->text("import-line-detail", sk_host), sk_detail.substr(0, sk_detail.find(" · ")));
  // A new key comes with its own confirmation: nothing to pick on its host, and no hold.
  EXPECT_TRUE(hw_host.empty()) << p.report();
  EXPECT_FALSE(review->shown("assign-key"));
  EXPECT_FALSE(review->shown("import-blocked"));
  p.screenshot("import-device-keys");
  const Item* choice = review->find("choose-field", sk_row);
  ASSERT_TRUE(choice) << p.report();
  EXPECT_EQ(choice->text, "Use imported value");
  p.click(*choice);
  auto taken = p.wait([&](const Look& l) {
    const auto* c = l.find("choose-field", sk_row);
    return c && c->text == "Keep current value" && l.shown("apply-import");
  }, "the handle taken", 20s);
  ASSERT_TRUE(taken) << p.report();
  p.click(*taken, "apply-import");
  auto stored = p.wait([&](const Look& l) {
    return l.text("workspace-notice-text").starts_with("Imported ") && l.shown("host-name-" + host);
  }, "the import stored", 30s);
  ASSERT_TRUE(stored) << p.report();

  // The same file again: both keys are here; the handle here is the file's.
  auto again = review_file(p, file, "import-dialog");
  ASSERT_TRUE(again) << p.report();
  auto settled = p.wait([&](const Look& l) { return !row_of(l, "office tpm").empty(); }, "the second review", 30s);
  ASSERT_TRUE(settled) << p.report();
  EXPECT_EQ(settled->text("import-line-detail", row_of(*settled, "office tpm")),
            "Existing hardware key from device · " + device + " · tpm2");
  EXPECT_TRUE(row_of(*settled, "blue yubikey").empty()) << "nothing left to take of the security key";
  EXPECT_FALSE(settled->shown("apply-import"));
  p.screenshot("import-device-keys-again");
  EXPECT_EQ(p.qml_warnings(), "");
}

// A second file moves a tunnel and brings a security key's handle, both
// offered on the review: only the one taken is written (the tunnels page
// shows the new port), the one left is offered again by the next review,
// and once taken there too nothing is left to take.
TEST_F(ImportDeviceKeys, ATunnelMoveAndAHandleAreWrittenOnlyWhenTaken) {
  KORVANE_REQUIRE_PEER(fs::exists(KORVANE_EXPORT_FIXTURE), "the export fixture");
  auto home = std::make_shared<Home>();
  ts::TempDir keys_dir{"kv-chosen-rows"};
  ASSERT_EQ(ts::run({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-f", (keys_dir.path() / "fido").string()}).status, 0);
  const std::string sk = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad1", host = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad2",
                    tunnel = "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad3";
  // The tunnel is never started: its ports need not be free.
  const int first_port = 18443, moved_port = 18444, target = 8080;
  const auto file = home->path() / "chosen-rows.json";
  // The first file: the key's public part alone, the tunnel on its first port.
  auto write_export = [&](int listen, bool secrets) {
    nlohmann::ordered_json key = {{"id", sk}, {"name", "green yubikey"},
                                  {"public_key_file", (keys_dir.path() / "fido.pub").string()}};
    if (secrets) key["key_handle"] = "a29ydmFuZS1oYW5kbGUtb2YtYS10ZXN0";
    const nlohmann::ordered_json d = {
        {"vault_id", "01890a5d-ac96-7a3c-8b2e-0c1d2e3f4ad0"},
        {"secrets", secrets},
        {"security_keys", {key}},
        {"hosts", {{{"id", host}, {"name", "chosen-rows-host"}, {"address", "127.0.0.1"}, {"keys", {sk}}}}},
        {"tunnels", {{{"id", tunnel}, {"name", "db port"}, {"host", host}, {"listen_port", listen}, {"target_port", target}}}}};
    auto r = ts::run({KORVANE_EXPORT_FIXTURE, file.string(), d.dump()});
    return r.status == 0 ? std::string() : r.output;
  };
  ASSERT_EQ(write_export(first_port, false), "");

  Program p(World::get(), "import-chosen-rows", {.home = home});
  // A handle is a secret: kept once the recovery words are confirmed.
  ASSERT_TRUE(confirm_words_with_a_new_key(p)) << p.report();
  auto made = p.look();
  ASSERT_TRUE(made);
  p.click(*made, "hosts");
  auto review = review_file(p, file);
  ASSERT_TRUE(review) << p.report();
  p.click(*review, "apply-import");
  ASSERT_TRUE(p.wait([&](const Look& l) {
    return l.text("workspace-notice-text").starts_with("Imported ") && l.shown("host-name-" + host);
  }, "the first import stored", 30s))
      << p.report();

  // The rows a review offers as a choice, by title: the tunnel's move and the handle.
  auto choice_rows = [](const Look& l) {
    std::map<std::string, std::string> rows;
    for (const auto* row : l.starting("import-detail-")) {
      if (!row->visible) continue;
      const auto* c = l.find("choose-field", row->name);
      if (c && c->visible) rows[l.text("import-line-title", row->name)] = row->name;
    }
    return rows;
  };
  auto take = [&](const Look& l, const std::string& row) {
    const Item* choice = l.find("choose-field", row);
    if (!choice || choice->text != "Use imported value") return std::optional<Look>();
    p.click(*choice);
    return p.wait([&](const Look& k) {
      const auto* c = k.find("choose-field", row);
      return c && c->text == "Keep current value" && k.shown("apply-import");
    }, "the row taken", 20s);
  };
  // The review closes and waits on the write, then tells what it stored.
  auto apply = [&](const Look& l) {
    p.click(l, "apply-import");
    return p.wait([&](const Look& k) {
      return !k.shown("import-dialog") && !k.shown("wait-layer") &&
             k.text("workspace-notice-text").starts_with("Imported ");
    }, "the import stored", 30s);
  };

  ASSERT_EQ(write_export(moved_port, true), "");
  auto second = review_file(p, file, "import-dialog");
  ASSERT_TRUE(second) << p.report();
  auto offered = p.wait([&](const Look& l) { return choice_rows(l).size() == 2; }, "the two choices", 30s);
  ASSERT_TRUE(offered) << p.report();
  auto rows = choice_rows(*offered);
  ASSERT_TRUE(rows.contains("db port") && rows.contains("green yubikey")) << p.report();
  EXPECT_TRUE(offered->text("import-line-detail", rows["db port"]).starts_with("listen")) << p.report();
  EXPECT_TRUE(offered->text("import-line-detail", rows["green yubikey"]).ends_with(" · Import the FIDO credential handle"));
  EXPECT_FALSE(offered->shown("apply-import")) << "nothing is taken until chosen";
  p.screenshot("import-chosen-rows");
  auto tunnel_taken = take(*offered, rows["db port"]);
  ASSERT_TRUE(tunnel_taken) << p.report();
  auto stored = apply(*tunnel_taken);
  ASSERT_TRUE(stored) << p.report();

  // The tunnel saved here listens where the file moved it.
  p.click(*stored, "nav-tunnels");
  const std::string route = "127.0.0.1:" + std::to_string(moved_port) + " \u2192 127.0.0.1:" + std::to_string(target);
  auto listed = p.wait([&](const Look& l) { return l.text("tunnel-route-" + tunnel).starts_with(route); },
                       "the moved tunnel", 30s);
  ASSERT_TRUE(listed) << p.report();
  p.click(*listed, "hosts");

  // The handle left is offered again, alone; taken, it is written too.
  auto third = review_file(p, file, "import-dialog");
  ASSERT_TRUE(third) << p.report();
  auto left = p.wait([&](const Look& l) { return choice_rows(l).size() == 1; }, "the handle offered again", 30s);
  ASSERT_TRUE(left) << p.report();
  rows = choice_rows(*left);
  ASSERT_TRUE(rows.contains("green yubikey")) << p.report();
  auto handle_taken = take(*left, rows["green yubikey"]);
  ASSERT_TRUE(handle_taken) << p.report();
  ASSERT_TRUE(apply(*handle_taken)) << p.report();

  auto last = review_file(p, file, "import-dialog");
  ASSERT_TRUE(last) << p.report();
  auto settled = p.wait([&](const Look& l) {
    for (const auto* row : l.starting("import-detail-"))
      if (row->visible && l.text("import-line-title", row->name) == "db port") return true;
    return false;
  }, "the last review", 30s);
  ASSERT_TRUE(settled) << p.report();
  EXPECT_TRUE(choice_rows(*settled).empty()) << p.report();
  EXPECT_FALSE(settled->shown("apply-import"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
