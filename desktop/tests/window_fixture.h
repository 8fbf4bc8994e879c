#pragma once
// The real program under Xvfb with GL (llvmpipe), driven through the X server:
// each case starts korvane-desktop with a probe that writes, at every settled
// state, the window and every named item (visible=, focus=, geometry, text).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop::window_testing {
namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;

struct Probe {
  int status = -1;
  std::string stderr_text;
  std::map<std::string, std::string> lines;  // "window" or the item's objectName -> the line
  std::vector<std::pair<std::string, std::string>> items;  // every item line, names repeated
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
  // The texts of every item of that name (a repeater's delegates share one).
  std::vector<std::string> texts(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, l] : items)
      if (n == name)
        if (auto p = l.find(" text="); p != std::string::npos) out.push_back(l.substr(p + 6));
    return out;
  }
};

class WindowTest : public ::testing::Test {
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
    // The first-run screen was dismissed before: the window opens on the host list.
    fs::create_directories(home_ / ".local/share/korvane");
    std::ofstream(home_ / ".local/share/korvane/setup-dismissed").flush();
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
      if (kind != "window") p.items.emplace_back(name, line);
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
    o.dies_with_starter = true;  // a crashed test leaves no window behind
    return std::make_unique<ts::Process>(std::vector<std::string>{KORVANE_DESKTOP_EXE}, o);
  }
  void quit(ts::Process& proc, const std::string& tag) {
    (void)xdotool({"key", "ctrl+shift+q"});
    auto st = proc.wait(3s);
    // An unsaved edit or sessions that would end: the program asks first, and
    // the user lets it go (the edit discarded, the sessions closed).
    int from = 0;
    for (int asked = 0; !st && asked < 2; ++asked) {
      auto q = wait_probe(dir_ / tag, from, [](const Probe& p) {
        return shown(p, "dialog.close_sessions.confirm") || shown(p, "draft.discard");
      }, 10s);
      if (q) click_on(*q, shown(*q, "draft.discard") ? "draft.discard" : "dialog.close_sessions.confirm");
      st = proc.wait(3s);
    }
    if (!st) st = proc.wait(30s);
    ASSERT_TRUE(st.has_value()) << ts::read_file(dir_ / (tag + ".log"));
    EXPECT_EQ(*st, 0) << ts::read_file(dir_ / (tag + ".log"));
  }

  inline static ts::Xvfb* xvfb_ = nullptr;
  inline static ts::DbusSession* bus_ = nullptr;
  ts::TempDir dir_{"kvw"};
  fs::path home_ = dir_ / "home";
  fs::path run_ = dir_ / "run";
};

}  // namespace korvane::desktop::window_testing
