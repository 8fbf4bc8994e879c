#pragma once
// Acceptance journeys: the real korvane-desktop, started as a user starts it,
// driven only by X input events, checked on the screen and on the far side.
//
// World (one per test process, made on first use): Xvfb 1280x1024, a private
// session bus with gnome-keyring unlocked on it, sshd on loopback with its
// password user, a cuttable relay in front of it, and the X input.
//
// Program: one run of korvane-desktop with a fresh HOME and XDG folders (or the
// Home of an earlier run, for restarts), bash as its shell with the prompt "kv$ ".
// Its window is read through the probe (desktop/ui/probe.h), asked for a look on
// demand:
//
//   Program p(World::get(), "keys");
//   auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace");
//   ASSERT_TRUE(ready) << p.report();
//   p.new_local_tab(*ready);                       // "+", then its first entry
//   ASSERT_TRUE(p.wait_prompt()) << p.report();      // a local tab's shell, keys on it
//   p.type("echo hi > " + file + "\n");               // X key events, into the program
//   p.key("ctrl+c");
//   p.screenshot("after-ctrl-c");                     // kept under build/test-artefacts/acceptance
//
// Look: the window and every named item (visible, focus, enabled, geometry,
// the named items above it, text; a terminal's text is its screen).
// click() aims at the middle of an item as laid out: an item scrolled out of a
// list's view is not under the pointer there (scroll it in first).
// Failures: wait() gives nothing after its time; report() tells the last look
// and the program's log. Nothing here reaches into the program's state.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/x_input.h"
#include "testsupport/dbus_session.h"
#include "testsupport/sshd.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace korvane::acceptance {
namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;

struct Item {
  std::string name, path, text, line;
  bool visible = false, focus = false, enabled = true;
  bool cut = false;  // a text drawn shorter than it is (elided)
  double x = 0, y = 0, w = 0, h = 0;
  bool has_text = false;
  int cx() const { return int(x + w / 2); }
  int cy() const { return int(y + h / 2); }
  // Whether `name` is one of the named items above this one.
  bool within(const std::string& name) const;
};

struct Look {
  int snapshot = 0;
  unsigned long window = 0;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  bool active = false;
  std::vector<Item> items;
  std::string raw;

  // The first item of that name (and, when given, with `within` above it).
  const Item* find(const std::string& name, const std::string& within = {}) const;
  std::vector<const Item*> all(const std::string& name) const;
  // Items whose name starts with `prefix`.
  std::vector<const Item*> starting(const std::string& prefix) const;
  bool shown(const std::string& name) const;
  bool focused(const std::string& name, const std::string& within = {}) const;
  std::string text(const std::string& name, const std::string& within = {}) const;
  // The item holding the keyboard focus deepest (the last focused one), if any.
  const Item* focus_item() const;
};

// Where a run keeps its files: HOME with XDG folders and a bash start-up that
// sets the prompt. Shared by the runs of one journey (a restart keeps it).
class Home {
public:
  // `first_run`: as a new user's home, the first-run screen still to come;
  // otherwise it was dismissed before.
  explicit Home(bool first_run = false);
  const fs::path& path() const { return dir_.path(); }
  std::vector<std::string> env() const;
  void keep() { dir_.keep(); }

private:
  ts::TempDir dir_{"kv-home"};
};

class World {
public:
  static World& get();
  static bool available();  // Xvfb, the keyring, sshd, root
  ts::Xvfb& x() { return *xvfb_; }
  XInput& input() { return *input_; }
  ts::DbusSession& bus() { return *bus_; }
  ts::Sshd& sshd() { return *sshd_; }
  ts::TcpRelay& relay() { return *relay_; }
  const ts::TestUser& user() const { return sshd_->password_user(); }
  // A folder the remote user writes into, read here as the far side.
  const fs::path& remote_dir() const { return remote_dir_; }
  // Where screenshots and kept logs go.
  fs::path artefacts() const;
  ~World();

private:
  World();
  std::unique_ptr<ts::Xvfb> xvfb_;
  std::unique_ptr<ts::DbusSession> bus_;
  std::unique_ptr<ts::Sshd> sshd_;
  std::unique_ptr<ts::TcpRelay> relay_;
  std::unique_ptr<XInput> input_;
  fs::path remote_dir_;
};

struct ProgramOptions {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value", replacing entries by name
  std::shared_ptr<Home> home;    // none: a fresh one
  fs::path exe;                  // none: the build's korvane-desktop
};

class Program {
public:
  Program(World& world, std::string tag, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return proc_->pid(); }
  bool running() { return proc_->running(); }
  const std::shared_ptr<Home>& home() const { return home_; }
  std::string log() const;
  // The log's lines with a warning of the QML views ("file.qml:12: ...", "qml: ..."), one per line.
  std::string qml_warnings() const;
  // The window as it is now (after its first frame); nothing when the program is gone.
  std::optional<Look> look(std::chrono::milliseconds limit = 10s);
  // Looks until `ok` holds; the look that satisfied it, or nothing after
  // `limit` (or at once when the program is gone). A look answered late, on a
  // loaded machine, is waited for as a user waits for the window.
  std::optional<Look> wait(const std::function<bool(const Look&)>& ok, const std::string& what,
                           std::chrono::milliseconds limit = 30s);
  // A local tab's shell waiting for input with its terminal holding the keys.
  std::optional<Look> wait_prompt(std::chrono::milliseconds limit = 30s);
  // The last look, what was waited for, and the tail of the log.
  std::string report() const;

  // Input into the program's window (it gets the keyboard focus first).
  void focus();
  // Its window raised above another program's, with the keyboard focus: with
  // two programs on the screen, a click lands on the one in front.
  void to_front();
  void key(const std::string& chord);
  void keys(const std::vector<std::string>& chords);
  void type(const std::string& text);
  void click(const Look& look, const std::string& name, int button = 1);
  void click(const Item& item, int button = 1);
  void click_with(const Item& item, const std::string& modifier);
  void double_click(const Item& item);
  // The pointer moved onto `item`, nothing pressed.
  void hover(const Item& item);
  void wheel(const Item& item, int notches);
  // Wheels the page until `name` stands whole in the window and keeps its
  // place over two looks, as a user scrolls to a control below the fold.
  std::optional<Look> scroll_to(const std::string& name, std::chrono::milliseconds limit = 30s);
  // Pressed on `from`, moved in steps, released over `to` (a drag and drop).
  void drag(const Item& from, const Item& to);
  fs::path screenshot(const std::string& name);
  // The top bar's "+" and its chooser's first entry, New local terminal.
  void new_local_tab(const Look& look);

  // Ctrl+Shift+Q (its question confirmed when it asks), then the exit status;
  // nothing when it did not end in time.
  std::optional<int> quit(std::chrono::milliseconds limit = 30s);
  // CPU time used so far by the process, in seconds (all its threads).
  double cpu_seconds() const;
  // Its resident memory now, in bytes (0 once it is gone).
  std::uint64_t resident_bytes() const;

private:
  World& world_;
  std::string tag_;
  std::shared_ptr<Home> home_;
  ts::TempDir dir_{"kv-run"};
  std::unique_ptr<ts::Process> proc_;
  int last_snapshot_ = 0;
  std::optional<Look> last_;
  void settle();
  std::string waited_for_;
  // Where the program's threads stood when it first left a look unanswered.
  std::string unanswered_;
  void note_unanswered(std::chrono::milliseconds asked_for);
};

// A suite's program, started once with one local tab: true once its shell
// shows the prompt. The end fails the suite on any QML warning it printed.
bool start_with_local_tab(Program*& program, std::string tag);
void end_suite_program(Program*& program);

// An entry of the File menu chosen with the mouse ("menu.file.lock", ...);
// false when it is missing or dimmed.
bool choose_file_entry(Program& p, const std::string& key);

// The tab menu's Rename on the tab `key`, the name typed, Enter; true once the
// strip shows the new name.
bool rename_tab(Program& p, const std::string& key, const std::string& name);

// The live tabs of the strip from left to right: their keys, and their titles.
std::vector<std::string> strip_keys(const Look& l);
std::vector<std::string> strip_titles(const Look& l);
// The key of the tab whose terminal is shown ("" none).
std::string active_key(const Look& l);
// The sidebar's sections marked as the one in front (their icon drawn in the
// dark theme's accent colour), in their order.
std::vector<std::string> marked_sections(const Look& l);

// Another program owning the clipboard with `text`, as long as it lives (it
// ends once the window takes the clipboard over).
struct ClipboardOwner {
  ts::Process proc;
  explicit ClipboardOwner(const std::string& text);
};

// The system's address opener ("xdg-open") as a stub that notes each address
// it is given, one a line; `env()` puts it first on the program's PATH.
struct UrlRecorder {
  ts::TempDir dir;
  UrlRecorder();
  std::vector<std::string> env() const;
  std::string opened() const;
};

// The bytes of a file once it ends with `end` (or after `limit`).
std::string read_when_ends_with(const fs::path& file, const std::string& end, std::chrono::milliseconds limit = 20s);

}  // namespace korvane::acceptance
