// The real program under Xvfb with GL (llvmpipe): each case runs korvane-desktop
// with a probe that writes what the first frame shows, then closes the window.
#include <thread>

#include <QColor>
#include <QImage>

#include "desktop/i18n/text.h"
#include "desktop/instance/socket.h"
#include "desktop/tests/window_fixture.h"

namespace korvane::desktop {
namespace {
using namespace window_testing;

class DesktopWindow : public WindowTest {};

QColor pixel(const fs::path& png, int x, int y) { return QImage(QString::fromStdString(png.string())).pixelColor(x, y); }

TEST_F(DesktopWindow, MainWindowOpensCentredWithTheDarkTheme) {
  auto p = probe({});
  ASSERT_TRUE(p.ran) << p.stderr_text;
  EXPECT_EQ(p.status, 0) << p.stderr_text;
  EXPECT_EQ(p.field("window", "title"), "Korvane");
  EXPECT_EQ(p.field("window", "x"), "32");
  EXPECT_EQ(p.field("window", "y"), "64");
  EXPECT_EQ(p.field("window", "w"), "1216");
  EXPECT_EQ(p.field("window", "h"), "896");
  EXPECT_EQ(p.field("hosts", "text"), "Hosts");
  EXPECT_EQ(p.field("nav-sessions", "text"), "Sessions");
  EXPECT_EQ(p.field("page-title", "font"), "Space Grotesk");
  EXPECT_EQ(p.field("workspace-search-hint", "font"), "JetBrains Mono");
  EXPECT_EQ(p.field("wait-layer", "visible"), "0");
  EXPECT_EQ(p.lines.count("startup-error"), 0u);
  EXPECT_EQ(pixel(p.png, 700, 10), QColor("#0D0F10"));  // the dark theme's ground role
  keep_artefact(p.png, "theme-dark.png");
  // The folders were made, the runtime one private.
  struct stat st {};
  ASSERT_EQ(::stat((run_ / "korvane" / "tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The render loop the program uses by default, through a whole start and quit.
TEST_F(DesktopWindow, QuitsCleanlyWithTheThreadedRenderLoop) {
  for (int i = 0; i < 3; ++i) {
    auto p = probe({}, {"QSG_RENDER_LOOP=threaded", "KORVANE_PROBE_SHOT=0"}, "threaded" + std::to_string(i));
    ASSERT_TRUE(p.ran) << p.stderr_text;
    EXPECT_EQ(p.status, 0) << p.stderr_text;
    EXPECT_EQ(p.field("hosts", "text"), "Hosts");
  }
}

TEST_F(DesktopWindow, LightVariant) {
  auto p = probe({}, {"KORVANE_PROBE_THEME=light"});
  ASSERT_TRUE(p.ran) << p.stderr_text;
  EXPECT_EQ(pixel(p.png, 700, 10), QColor("#F5F6F7"));  // the light theme's ground role
  keep_artefact(p.png, "theme-light.png");
}

TEST_F(DesktopWindow, GermanWithTheFlagOrTheLocale) {
  int n = 0;
  for (auto [args, extra] : {std::pair<std::vector<std::string>, std::vector<std::string>>{{"--de"}, {}},
                             {{}, {"LANG=de_DE.UTF-8"}}}) {
    auto p = probe(args, extra, "de" + std::to_string(n++));
    ASSERT_TRUE(p.ran) << p.stderr_text;
    EXPECT_EQ(p.field("nav-sessions", "text"), "Sitzungen");
    EXPECT_EQ(p.field("sidebar-settings", "text"), "Einstellungen");
  }
}

TEST_F(DesktopWindow, UnusableFoldersShowTheStorageError) {
  for (auto [args, lang] : {std::pair<std::vector<std::string>, i18n::Language>{{}, i18n::Language::English},
                            {{"--de"}, i18n::Language::German}}) {
    auto p = probe(args, {"HOME="}, lang == i18n::Language::German ? "de" : "en");
    ASSERT_TRUE(p.ran) << p.stderr_text;
    EXPECT_EQ(p.status, 0);
    const auto message = i18n::tr(lang, "startup.storage");
    EXPECT_EQ(p.field("startup-error", "text"), message);
    EXPECT_EQ(p.field("quit", "text"), i18n::tr(lang, "menu.file.quit"));
    EXPECT_EQ(p.field("startup-error", "visible"), "1");
    EXPECT_EQ(p.field("startup-error-folder", "visible"), "0");  // no folder to name
    EXPECT_EQ(p.field("window", "w"), "1216");
    // The message is printed as one line of its own (the GL driver may print first).
    EXPECT_NE(("\n" + p.stderr_text).find("\n" + message + "\n"), std::string::npos) << p.stderr_text;
    EXPECT_EQ(p.lines.count("workspace-sidebar"), 0u);
    if (lang == i18n::Language::English) keep_artefact(p.png, "startup-error.png");
  }
}

// The folders are named but cannot be made: the core boot fails and the start-up
// task shows the storage error.
// task shows the storage error, naming the folder that failed: the data folder
// or the configuration folder alike.
TEST_F(DesktopWindow, FailedBootShowsTheStorageError) {
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {home_ / ".local", home_ / ".local/share/korvane"}, {home_ / ".config/korvane", home_ / ".config/korvane"}};
  int n = 0;
  for (const auto& [file, folder] : cases) {
    SCOPED_TRACE(folder.string());
    fs::remove_all(home_);
    fs::create_directories(file.parent_path());
    ts::write_file(file, "not a folder");
    auto p = probe({"--de"}, {}, "boot" + std::to_string(n++));
    ASSERT_TRUE(p.ran) << p.stderr_text;
    EXPECT_EQ(p.field("startup-error", "text"), i18n::tr(i18n::Language::German, "startup.storage"));
    EXPECT_EQ(p.field("startup-error-folder", "text"), folder.string());
    EXPECT_EQ(p.field("startup-error-folder", "visible"), "1");
    EXPECT_EQ(p.field("quit", "text"), "Beenden");
    EXPECT_EQ(p.lines.count("workspace-sidebar"), 0u);
  }
}

// Real input through the X server: a click on Quit, or Enter on the focused
// button, ends the program.
TEST_F(DesktopWindow, StartupErrorQuitEndsTheProgram) {
  KORVANE_REQUIRE_PEER(ts::find_program("xdotool").has_value(), "xdotool");
  for (std::string how : {"click", "enter"}) {
    SCOPED_TRACE(how);
    auto run = start("quit-" + how, {"HOME="});
    const Probe& p = run.probe;
    ASSERT_EQ(p.lines.count("quit"), 1u) << ts::read_file(run.log);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", p.field("window", "id")}).status, 0);
    if (how == "click") {
      ASSERT_EQ(click(p, "quit").status, 0);
    } else {
      ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
    }
    auto st = run.proc->wait(30s);
    const auto log = ts::read_file(run.log);
    ASSERT_TRUE(st.has_value()) << "still running after " << how << "\n" << log;
    EXPECT_EQ(*st, 0) << log;
    EXPECT_EQ(log.find("no receivers connected"), std::string::npos) << log;
  }
}

// The real program with the login shell: "+" opens a terminal that takes the
// keys typed through the X server, in a pty of the pane's size.
TEST_F(DesktopWindow, PlusOpensALocalShellThatTakesTheKeys) {
  KORVANE_REQUIRE_PEER(ts::find_program("xdotool").has_value(), "xdotool");
  auto proc = start_program("plus", {"SHELL=/bin/sh"});
  const auto log = dir_ / "plus.log";
  int n = 0;
  // The workspace, open: the vault's key came from the keyring, or there is no vault.
  auto open = wait_probe(dir_ / "plus", n, [](const Probe& p) {
    return shown(p, "new-session") && (!p.lines.count("lock-screen") || !shown(p, "lock-screen"));
  });
  ASSERT_TRUE(open) << ts::read_file(log);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", open->field("window", "id")}).status, 0);
  click_on(*open, "new-session");
  // The chooser opens on its first entry, New local terminal; Return takes it.
  auto chooser = wait_probe(dir_ / "plus", n, [](const Probe& p) { return p.field("palette-search", "focus") == "1"; });
  ASSERT_TRUE(chooser) << ts::read_file(log);
  ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
  // Keys go out once the new pane holds the focus.
  auto pane = wait_probe(dir_ / "plus", n, [](const Probe& p) { return p.field("terminal", "focus") == "1"; });
  ASSERT_TRUE(pane) << ts::read_file(log);
  const auto out = dir_ / "typed.txt";
  // The shell needs a moment to start; typed keys wait in the pty meanwhile.
  type("echo korvane-$((6*7)) > " + out.string() + "; stty size >> " + out.string());
  ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
  ASSERT_TRUE(ts::wait_until([&] { return ts::read_file(out).find('\n', 12) != std::string::npos; }, 20s, 50ms))
      << ts::read_file(log);
  const auto typed = ts::read_file(out);
  EXPECT_TRUE(typed.starts_with("korvane-42\n")) << typed;
  // The pane's grid, far larger than the first 80x24 of a shell.
  std::istringstream size(typed.substr(typed.find('\n') + 1));
  int rows = 0, cols = 0;
  size >> rows >> cols;
  EXPECT_GT(cols, 80) << typed;
  EXPECT_GT(rows, 24) << typed;
  EXPECT_TRUE(proc->running());
}

// With the runtime folder private or unset: the copies meet (in the second
// case at the private fallback under TMPDIR), and only one window opens.
TEST_F(DesktopWindow, SecondCopyHandsItsRequestToTheFirst) {
  const std::string tmp = (dir_ / "tmp").string();
  fs::create_directories(tmp);
  const std::vector<std::vector<std::string>> variants = {{}, {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp}};
  for (std::size_t v = 0; v < variants.size(); ++v) {
    SCOPED_TRACE("variant " + std::to_string(v));
    const std::string first_tag = "first" + std::to_string(v);
    ts::Process::Options o;
    o.env = env(variants[v]);
    o.env.push_back("KORVANE_PROBE=" + (dir_ / first_tag).string());
    o.stdout_path = dir_ / (first_tag + ".log");
    ts::Process first({KORVANE_DESKTOP_EXE}, o);
    // The first copy serves once its window is up.
    ASSERT_TRUE(ts::wait_until([&] { return fs::exists(dir_ / (first_tag + "-0.txt")); }, 30s, 50ms))
        << ts::read_file(o.stdout_path);
    int n = 0;
    for (auto args : {std::vector<std::string>{"--", "korvane://host/1"}, std::vector<std::string>{"--local"}}) {
      auto p = probe(args, variants[v], "second" + std::to_string(v) + "-" + std::to_string(n++));
      EXPECT_EQ(p.status, 0) << p.stderr_text;
      EXPECT_FALSE(p.ran) << "the second copy opened a window";
    }
    EXPECT_TRUE(first.running());
    if (v > 0) {
      EXPECT_TRUE(fs::exists(fs::path(tmp) / ("korvane-" + std::to_string(::getuid())) / "instance.sock"));
    }
    // Both requests reached the first copy's UI thread, in order.
    const auto events = dir_ / (first_tag + "-events.txt");
    (void)ts::wait_until([&] { return ts::read_file(events).find("local") != std::string::npos; }, 4s, 20ms);
    EXPECT_EQ(ts::read_file(events), "request link korvane://host/1\nrequest local\n");
  }
}

// A copy of another graphical session without a runtime folder serves at the
// shared fallback under TMPDIR; a start in a session with its own runtime
// folder never hands itself to it, and one whose runtime folder is named but
// missing runs on its own too: each opens its window.
TEST_F(DesktopWindow, StartInAnotherSessionOpensItsOwnWindow) {
  const std::string tmp = (dir_ / "tmp").string();
  fs::create_directories(tmp);
  const fs::path other_run = dir_ / "other-run";
  fs::create_directories(other_run);
  ::chmod(other_run.c_str(), 0700);
  ts::Process::Options o;
  o.env = env({"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp});
  o.env.push_back("KORVANE_PROBE=" + (dir_ / "first").string());
  o.stdout_path = dir_ / "first.log";
  ts::Process first({KORVANE_DESKTOP_EXE}, o);
  ASSERT_TRUE(ts::wait_until([&] { return fs::exists(dir_ / "first-0.txt"); }, 30s, 50ms))
      << ts::read_file(o.stdout_path);
  ASSERT_TRUE(fs::exists(fs::path(tmp) / ("korvane-" + std::to_string(::getuid())) / "instance.sock"));
  // The other session's own home (and so its own vault), as a second login has.
  const fs::path other_home = dir_ / "other-home";
  fs::create_directories(other_home);
  const std::vector<std::vector<std::string>> others = {
      {"XDG_RUNTIME_DIR=" + other_run.string(), "TMPDIR=" + tmp, "HOME=" + other_home.string()},
      {"XDG_RUNTIME_DIR=" + (dir_ / "missing").string(), "TMPDIR=" + tmp, "HOME=" + other_home.string()}};
  for (std::size_t v = 0; v < others.size(); ++v) {
    SCOPED_TRACE("variant " + std::to_string(v));
    const std::string tag = "other" + std::to_string(v);
    ts::Process::Options oo;
    oo.env = env(others[v]);
    oo.env.push_back("KORVANE_PROBE=" + (dir_ / tag).string());
    oo.stdout_path = dir_ / (tag + ".log");
    ts::Process other({KORVANE_DESKTOP_EXE, "--local"}, oo);
    // Its own window comes up; a copy that handed itself over exits instead.
    EXPECT_TRUE(ts::wait_until([&] { return fs::exists(dir_ / (tag + "-0.txt")) || !other.running(); }, 30s, 50ms));
    EXPECT_TRUE(fs::exists(dir_ / (tag + "-0.txt"))) << "the start handed itself to the other session's copy\n"
                                                     << ts::read_file(oo.stdout_path);
    EXPECT_TRUE(other.running());
  }
  EXPECT_TRUE(first.running());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ts::read_file(dir_ / "first-events.txt"), "");
}

// Another program speaking the instance protocol (socat) reaches the running
// window: a malformed request is refused unanswered and opens nothing, a local
// request is answered "ok" and opens a local shell tab.
TEST_F(DesktopWindow, SocatAsksTheRunningWindowForALocalShell) {
  KORVANE_REQUIRE_PEER(ts::find_program("socat").has_value(), "socat");
  auto proc = start_program("socat", {"SHELL=/bin/sh"});
  int n = 0;
  auto open = wait_probe(dir_ / "socat", n, [](const Probe& p) {
    return shown(p, "new-session") && (!p.lines.count("lock-screen") || !shown(p, "lock-screen"));
  });
  ASSERT_TRUE(open) << ts::read_file(dir_ / "socat.log");
  EXPECT_NE(open->field("terminal", "visible"), "1");
  const std::string target = "UNIX-CONNECT:" + (run_ / "korvane" / "instance.sock").string();
  auto ask = [&](const std::string& text) {
    return ts::run({"/bin/sh", "-c", "printf '" + text + "' | socat -t 5 - " + target});
  };
  auto bad = ask("korvane-instance 2\\nlocal\\n\\n");
  EXPECT_EQ(bad.output, "");
  auto good = ask("korvane-instance 1\\nlocal\\n\\n");
  ASSERT_EQ(good.status, 0) << good.output;
  EXPECT_EQ(good.output, "ok\n");
  auto tab = wait_probe(dir_ / "socat", n, [](const Probe& p) { return shown(p, "terminal"); });
  ASSERT_TRUE(tab) << ts::read_file(dir_ / "socat.log");
  EXPECT_EQ(ts::read_file(dir_ / "socat-events.txt"), "request local\n");
  EXPECT_TRUE(proc->running());
  quit(*proc, "socat");
}

TEST_F(DesktopWindow, CommandLineLinkGoesToTheOwnWindow) {
  auto p = probe({"--", "korvane://open/7", "ignored"});
  ASSERT_TRUE(p.ran) << p.stderr_text;
  EXPECT_EQ(ts::read_file(dir_ / "p-events.txt"), "request link korvane://open/7\n");
}

TEST_F(DesktopWindow, SilentFirstCopyShowsTheInstanceError) {
  // Something listens on the socket but never answers.
  auto bound = instance::bind_socket(run_ / "korvane" / "instance.sock", ::getuid());
  ASSERT_EQ(bound.status, instance::BindStatus::bound);
  auto p = probe({"--", "korvane://x"}, {"HOME="});  // the instance error wins over storage
  ASSERT_TRUE(p.ran) << p.stderr_text;
  EXPECT_EQ(p.field("startup-error", "text"), i18n::tr(i18n::Language::English, "startup.instance"));
}

// With a Secret Service the first start makes the vault and keeps its key there,
// without a question; a host saved in the editor is in the list after a restart.
TEST_F(DesktopWindow, FirstStartWithAKeyringOpensSilentlyAndKeepsASavedHost) {
  KORVANE_REQUIRE_PEER(bus_ != nullptr, "gnome-keyring");
  KORVANE_REQUIRE_PEER(ts::find_program("xdotool").has_value(), "xdotool");
  auto proc = start_program("k1");
  int n = 0;
  auto open = wait_probe(dir_ / "k1", n, [](const Probe& p) { return shown(p, "add-host"); });
  ASSERT_TRUE(open) << ts::read_file(dir_ / "k1.log");
  EXPECT_EQ(open->lines.count("lock-screen"), 0u);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", open->field("window", "id")}).status, 0);
  click_on(*open, "add-host");
  auto editor = wait_probe(dir_ / "k1", n, [](const Probe& p) { return shown(p, "host-address"); });
  ASSERT_TRUE(editor) << ts::read_file(dir_ / "k1.log");
  click_on(*editor, "host-name");
  type("db");
  click_on(*editor, "host-address");
  type("db.example.org");
  click_on(*editor, "save");
  auto listed = wait_probe(dir_ / "k1", n, [](const Probe& p) {
    for (const auto& [name, line] : p.lines)
      if (name.starts_with("host-name-") && p.field(name, "text") == "db") return true;
    return false;
  });
  ASSERT_TRUE(listed) << ts::read_file(dir_ / "k1.log");
  quit(*proc, "k1");
  // One vault folder, named by its id.
  auto vaults = ts::run({"ls", (home_ / ".local/share/korvane/vault").string()});
  auto id = vaults.output.substr(0, 36);
  ASSERT_EQ(id.size(), 36u) << vaults.output;

  auto again = probe({}, {}, "k2");
  ASSERT_TRUE(again.ran) << again.stderr_text;
  EXPECT_EQ(again.status, 0) << again.stderr_text;
  EXPECT_EQ(again.lines.count("lock-screen"), 0u);
  bool found = false;
  for (const auto& [name, line] : again.lines)
    if (name.starts_with("host-name-") && again.field(name, "text") == "db") found = true;
  EXPECT_TRUE(found) << again.stderr_text;
}

// Without a Secret Service: a first password (checked, repeated), then at the
// next start the vault's password; a wrong one is refused, Cancel and the
// unlock button ask again, the right one opens.
TEST_F(DesktopWindow, WithoutAKeyringTheLockScreenAsksForThePassword) {
  KORVANE_REQUIRE_PEER(ts::find_program("xdotool").has_value(), "xdotool");
  const std::vector<std::string> no_keyring = {"DBUS_SESSION_BUS_ADDRESS=" + no_bus()};
  const std::string pw = "correct horse battery";
  {
    auto proc = start_program("n1", no_keyring);
    int n = 0;
    auto ask = wait_probe(dir_ / "n1", n, [](const Probe& p) { return shown(p, "create-vault-dialog"); });
    ASSERT_TRUE(ask) << ts::read_file(dir_ / "n1.log");
    EXPECT_EQ(ask->field("vault-dialog-title", "text"), i18n::tr(i18n::Language::English, "security.password.create_title"));
    ASSERT_EQ(xdotool({"windowfocus", "--sync", ask->field("window", "id")}).status, 0);
    click_on(*ask, "vault-password-0");
    type(pw);
    click_on(*ask, "vault-password-1");
    type(pw);
    click_on(*ask, "vault-dialog-submit");
    auto open = wait_probe(dir_ / "n1", n, [](const Probe& p) { return shown(p, "add-host"); });
    ASSERT_TRUE(open) << ts::read_file(dir_ / "n1.log");
    EXPECT_EQ(open->lines.count("lock-screen"), 0u);
    quit(*proc, "n1");
  }
  auto proc = start_program("n2", no_keyring);
  int n = 0;
  auto ask = wait_probe(dir_ / "n2", n, [](const Probe& p) { return shown(p, "unlock-vault-dialog"); });
  ASSERT_TRUE(ask) << ts::read_file(dir_ / "n2.log");
  ASSERT_EQ(xdotool({"windowfocus", "--sync", ask->field("window", "id")}).status, 0);
  click_on(*ask, "vault-dialog-cancel");
  auto cancelled = wait_probe(dir_ / "n2", n, [](const Probe& p) {
    return shown(p, "unlock-after-lock") && !p.lines.count("unlock-vault-dialog");
  });
  ASSERT_TRUE(cancelled) << ts::read_file(dir_ / "n2.log");
  click_on(*cancelled, "unlock-after-lock");
  ask = wait_probe(dir_ / "n2", n, [](const Probe& p) { return shown(p, "unlock-vault-dialog"); });
  ASSERT_TRUE(ask) << ts::read_file(dir_ / "n2.log");
  click_on(*ask, "vault-password-0");
  type("not the password");
  ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
  const auto wrong = i18n::tr(i18n::Language::English, "dialog.unlock.wrong");
  auto refused = wait_probe(dir_ / "n2", n, [&](const Probe& p) {
    return shown(p, "unlock-vault-dialog") && p.field("lock-notice", "text") == wrong;
  });
  ASSERT_TRUE(refused) << ts::read_file(dir_ / "n2.log");
  click_on(*refused, "vault-password-0");
  type(pw);
  ASSERT_EQ(xdotool({"key", "Return"}).status, 0);
  auto open = wait_probe(dir_ / "n2", n, [](const Probe& p) { return shown(p, "add-host"); });
  ASSERT_TRUE(open) << ts::read_file(dir_ / "n2.log");
  EXPECT_EQ(open->lines.count("lock-screen"), 0u);
  quit(*proc, "n2");
}

TEST(DesktopNotices, PrintedBeforeAnythingElse) {
  auto r = ts::run({KORVANE_DESKTOP_EXE, "--local", "--license-notices", "--", "x"}, std::nullopt,
                   {"DISPLAY=", "HOME=", "XDG_RUNTIME_DIR="});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.output.starts_with("THIRD-PARTY SOFTWARE NOTICES\n\n")) << r.output.substr(0, 100);
  for (const char* what : {"\nQt Base 6.4", "\nInter 4.0", "\nSpace Grotesk", "\nJetBrains Mono 2.", "\nBIP39",
                           "  Licence: OFL-1.1\n", "SIL OPEN FONT LICENSE", "\n[1]\n\n"}) {
    EXPECT_NE(r.output.find(what), std::string::npos) << what;
  }
  EXPECT_FALSE(r.output.ends_with("\n\n"));
  ts::TempDir dir;
  auto after = ts::run({KORVANE_DESKTOP_EXE, "--", "--license-notices"}, std::nullopt,
                       {"DISPLAY=", "QT_QPA_PLATFORM=offscreen", "HOME=", "XDG_RUNTIME_DIR=",
                        "KORVANE_PROBE=" + (dir / "p").string(), "KORVANE_PROBE_QUIT=1"}, 60s);
  EXPECT_EQ(after.output.find("THIRD-PARTY"), std::string::npos);
}

}  // namespace
}  // namespace korvane::desktop
