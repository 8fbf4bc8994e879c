// The real program under Xvfb with GL (llvmpipe): each case runs korvane-desktop
// with a probe that writes what the first frame shows, then closes the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>

#include <fstream>
#include <map>
#include <sstream>

#include "desktop/i18n/text.h"
#include "desktop/instance/socket.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop {
namespace {
namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;

struct Probe {
  int status = -1;
  std::string stderr_text;
  std::map<std::string, std::string> lines;  // "window" or the item's objectName -> the line
  fs::path png;
  bool ran = false;

  // The value of "key=" in a line: text runs to the end, font to " text=", the others to a blank.
  std::string field(const std::string& name, const std::string& key) const {
    auto it = lines.find(name);
    if (it == lines.end()) return "<no " + name + ">";
    const std::string& l = it->second;
    auto p = l.find(" " + key + "=");
    if (p == std::string::npos) return "<no " + key + ">";
    p += key.size() + 2;
    if (key == "text") return l.substr(p);
    if (key == "font") {
      auto end = l.find(" text=", p);
      return l.substr(p, end == std::string::npos ? std::string::npos : end - p);
    }
    return l.substr(p, l.find(' ', p) - p);
  }
};

class DesktopWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!ts::Xvfb::available()) return;
    ts::XvfbOptions o;
    o.screen = "1280x1024x24";
    xvfb_ = new ts::Xvfb(o);
    // One Secret Service for the suite: each case's first start keeps its vault key there.
    if (ts::DbusSession::available(true)) bus_ = new ts::DbusSession();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(xvfb_ != nullptr, "Xvfb");
    fs::create_directories(run_);
    ::chmod(run_.c_str(), 0700);
  }

  // Everything a case needs of the environment; `extra` replaces entries by name.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"DISPLAY=" + xvfb_->display(), "HOME=" + home_.string(),
                                  "XDG_RUNTIME_DIR=" + run_.string(), "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                  // The instance socket's fallback lies in the temporary folder:
                                  // a test's own keeps it from a program another test runs.
                                  "TMPDIR=" + run_.string(),
                                  "XDG_CONFIG_HOME=", "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=",
                                  // The threaded render loop's window grab is flaky on this Qt.
                                  "QSG_RENDER_LOOP=basic", "QT_QPA_PLATFORM=xcb",
                                  // No Secret Service reachable, unless the suite has one.
                                  "DBUS_SESSION_BUS_ADDRESS=" + (bus_ ? bus_->address() : no_bus())};
#if defined(__SANITIZE_ADDRESS__)
    // Keep the GL driver loaded to the end, so leak reports can name it.
    auto asan = ts::run({"gcc", "-print-file-name=libasan.so"});
    std::string lib = asan.output.substr(0, asan.output.find('\n'));
    e.push_back("LD_PRELOAD=" + lib + " /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
#endif
    for (const auto& x : extra) {
      auto name = x.substr(0, x.find('='));
      std::erase_if(e, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
      e.push_back(x);
    }
    return e;
  }

  Probe probe(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
              const std::string& tag = "p") {
    Probe p;
    auto prefix = dir_ / tag;
    std::vector<std::string> argv = {KORVANE_DESKTOP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::Process::Options o;
    o.env = env(extra);
    o.env.push_back("KORVANE_PROBE=" + prefix.string());
    o.env.push_back("KORVANE_PROBE_QUIT=1");
    o.stdout_path = dir_ / (tag + ".out");
    o.stderr_path = dir_ / (tag + ".err");
    ts::Process proc(argv, o);
    auto st = proc.wait(60s);
    read_probe(p, prefix);
    p.status = st.value_or(-1);
    p.stderr_text = ts::read_file(o.stderr_path) + ts::read_file(o.stdout_path);
    return p;
  }

  std::string no_bus() const { return "unix:path=" + (dir_ / "no-bus").string(); }

  static void read_probe(Probe& p, const fs::path& prefix, int n = 0) {
    std::ifstream in(prefix.string() + "-" + std::to_string(n) + ".txt");
    for (std::string line; std::getline(in, line);) {
      p.ran = true;
      std::istringstream ls(line);
      std::string kind, name;
      ls >> kind >> name;
      p.lines[kind == "window" ? "window" : name] = line;
    }
    p.png = prefix.string() + "-0.png";
  }

  // xdotool against the test's own display.
  ts::CommandResult xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return ts::run(args, std::nullopt, {"DISPLAY=" + xvfb_->display()}, 30s);
  }

  // The program left running, its probe read once the first frame is up.
  struct Running {
    std::unique_ptr<ts::Process> proc;
    Probe probe;
    fs::path log;
  };
  Running start(const std::string& tag, const std::vector<std::string>& extra) {
    Running r;
    const auto prefix = dir_ / tag;
    ts::Process::Options o;
    o.env = env(extra);
    o.env.push_back("KORVANE_PROBE=" + prefix.string());
    o.env.push_back("KORVANE_PROBE_SHOT=0");
    o.stdout_path = r.log = dir_ / (tag + ".log");
    r.proc = std::make_unique<ts::Process>(std::vector<std::string>{KORVANE_DESKTOP_EXE}, o);
    if (ts::wait_until([&] { return fs::exists(prefix.string() + "-0.txt"); }, 60s, 20ms)) read_probe(r.probe, prefix);
    return r;
  }
  // xdotool's click on the middle of a probed item.
  ts::CommandResult click(const Probe& p, const std::string& name) const {
    const int cx = int(std::stod(p.field(name, "x")) + std::stod(p.field(name, "w")) / 2);
    const int cy = int(std::stod(p.field(name, "y")) + std::stod(p.field(name, "h")) / 2);
    return xdotool({"mousemove", "--window", p.field("window", "id"), std::to_string(cx), std::to_string(cy), "click", "1"});
  }

  static void keep_artefact(const fs::path& png, const std::string& name) {
    fs::path dir = fs::path(KORVANE_BINARY_DIR) / "test-artefacts" / "desktop";
    fs::create_directories(dir);
    fs::copy_file(png, dir / name, fs::copy_options::overwrite_existing);
  }

  // The running program's probes, from `from` on: the first whose picture
  // satisfies `ok`; its number is left in `from`.
  std::optional<Probe> wait_probe(const fs::path& prefix, int& from, const std::function<bool(const Probe&)>& ok,
                                  std::chrono::seconds limit = 60s) {
    std::optional<Probe> found;
    auto file = [&](int i) { return fs::path(prefix.string() + "-" + std::to_string(i) + ".txt"); };
    (void)ts::wait_until(
        [&] {
          // A probe may still be being written: the last one is read again next round.
          for (; fs::exists(file(from)); ++from) {
            Probe p;
            read_probe(p, prefix, from);
            if (p.lines.count("window") && ok(p)) {
              found = p;
              return true;
            }
            if (!fs::exists(file(from + 1))) return false;
          }
          return false;
        },
        limit, 50ms);
    return found;
  }
  static bool shown(const Probe& p, const std::string& name) { return p.field(name, "visible") == "1"; }
  void click_on(const Probe& p, const std::string& name) {
    const int cx = int(std::stod(p.field(name, "x")) + std::stod(p.field(name, "w")) / 2);
    const int cy = int(std::stod(p.field(name, "y")) + std::stod(p.field(name, "h")) / 2);
    const std::string id = p.field("window", "id");
    ASSERT_EQ(xdotool({"mousemove", "--window", id, std::to_string(cx), std::to_string(cy), "click", "1"}).status, 0);
  }
  void type(const std::string& text) { ASSERT_EQ(xdotool({"type", "--delay", "20", text}).status, 0); }
  // The running program, probed at every settled state.
  std::unique_ptr<ts::Process> start_program(const std::string& tag, const std::vector<std::string>& extra = {}) {
    ts::Process::Options o;
    o.env = env(extra);
    o.env.push_back("KORVANE_PROBE=" + (dir_ / tag).string());
    o.env.push_back("KORVANE_PROBE_SHOT=0");
    o.stdout_path = dir_ / (tag + ".log");
    return std::make_unique<ts::Process>(std::vector<std::string>{KORVANE_DESKTOP_EXE}, o);
  }
  void quit(ts::Process& proc, const std::string& tag) {
    (void)xdotool({"key", "ctrl+shift+q"});
    auto st = proc.wait(30s);
    ASSERT_TRUE(st.has_value()) << ts::read_file(dir_ / (tag + ".log"));
    EXPECT_EQ(*st, 0) << ts::read_file(dir_ / (tag + ".log"));
  }

  static ts::Xvfb* xvfb_;
  static ts::DbusSession* bus_;
  ts::TempDir dir_{"kvw"};
  fs::path home_ = dir_ / "home";
  fs::path run_ = dir_ / "run";
};
ts::Xvfb* DesktopWindow::xvfb_ = nullptr;
ts::DbusSession* DesktopWindow::bus_ = nullptr;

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

// With the runtime folder private, unset or missing: the copies meet (in the
// last two cases at the private fallback under TMPDIR), and only one window opens.
TEST_F(DesktopWindow, SecondCopyHandsItsRequestToTheFirst) {
  const std::string tmp = (dir_ / "tmp").string();
  fs::create_directories(tmp);
  const std::vector<std::vector<std::string>> variants = {
      {}, {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp}, {"XDG_RUNTIME_DIR=" + (dir_ / "missing").string(), "TMPDIR=" + tmp}};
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
