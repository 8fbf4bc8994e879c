/*
 * Runs a desktop of its own (X server, D-Bus session, ssh server with a relay in front) and the
 * program under test on it, and lets a test see and drive that program as a user does. World holds
 * the shared servers, one set for the process; a Program runs there in the folders of a Home.
 * look() signals the program, waits for the text file it writes in answer and parses that into a
 * Look; wait() repeats this until a condition holds. Input goes back through the X server at an
 * item's place in a Look plus the window's origin from the latest look, so a look comes before the
 * input. The functions at the end build steps from these: renaming a tab, ending a suite's
 * program, reading the clipboard.
 */
#include "desktop/tests/acceptance/desk.h"

#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace korvane::acceptance {
namespace {

// Finds the value after the first " key=" in a probe line. In "item ok x=4 y=7" the key "x" is
// found at 7, its value starts at 7 + 1 + 2 = 10 and ends at the next blank: "4". A font may hold
// blanks and runs up to " text="; the text runs to the end of the line, so it has to be the last
// field. A missing key gives an empty string.
std::string field_of(const std::string& line, const std::string& key) {
  const auto p = line.find(" " + key + "=");
  if (p == std::string::npos) return {};
  const auto from = p + key.size() + 2;
  if (key == "text") return line.substr(from);
  if (key == "font") {
    const auto end = line.find(" text=", from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  return line.substr(from, line.find(' ', from) - from);
}

// A missing or unreadable field counts as 0 instead of throwing, so a line without a size still
// makes an item.
double number(const std::string& s) {
  try {
    return s.empty() ? 0 : std::stod(s);
  } catch (...) {
    return 0;
  }
}

// Turns the two characters backslash and n back into a line break, as a probe line holds its text
// on one line. A backslash before anything else stays as it is.
std::string unflat(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads the probe's answer line by line, the first word telling the kind; lines of other kinds are
// skipped. The items keep the order of the answer, which find() relies on when a name occurs
// twice.
Look parse_look(const std::string& text) {
  Look l;
  l.raw = text;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("snapshot ")) {
      l.snapshot = int(number(line.substr(9)));
    } else if (line.starts_with("window ")) {
      // The leading "0" keeps std::stoul from throwing on a missing id: the window is then 0.
      l.window = std::stoul("0" + field_of(line, "id"));
      l.wx = int(number(field_of(line, "x")));
      l.wy = int(number(field_of(line, "y")));
      l.ww = int(number(field_of(line, "w")));
      l.wh = int(number(field_of(line, "h")));
      l.active = field_of(line, "active") == "1";
    } else if (line.starts_with("item ")) {
      Item it;
      it.line = line;
      std::istringstream ls(line.substr(5));
      ls >> it.name;
      it.visible = field_of(line, "visible") == "1";
      it.focus = field_of(line, "focus") == "1";
      // The default differs from its neighbours: an item without this field counts as enabled,
      // while visible, focus and cut need an explicit "1".
      it.enabled = field_of(line, "enabled") != "0";
      it.cut = field_of(line, "cut") == "1";
      it.x = number(field_of(line, "x"));
      it.y = number(field_of(line, "y"));
      it.w = number(field_of(line, "w"));
      it.h = number(field_of(line, "h"));
      it.path = field_of(line, "path");
      if (it.path == "-") it.path.clear();
      // Tells an item with an empty text from one that has no text field; both leave `text` empty.
      it.has_text = line.find(" text=") != std::string::npos;
      it.text = unflat(field_of(line, "text"));
      l.items.push_back(std::move(it));
    }
  }
  return l;
}

// The ASan runtime and the GL driver loaded from the start, so the driver stays
// loaded to the end and leak reports can name it.
std::vector<std::string> sanitizer_env() {
#if defined(__SANITIZE_ADDRESS__)
  // gcc prints the library's path with a line break after it, which must not get into LD_PRELOAD.
  auto asan = ts::run({"gcc", "-print-file-name=libasan.so"});
  const std::string lib = asan.output.substr(0, asan.output.find('\n'));
  return {"LD_PRELOAD=" + lib + " /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
#else
  return {};
#endif
}

// Sets variables over those already in the list. The name is compared together with its "=", so
// setting LANG leaves LANGUAGE alone, and the old entry is dropped first so that no name is there
// twice.
void replace_env(std::vector<std::string>& env, const std::vector<std::string>& extra) {
  for (const auto& x : extra) {
    const auto name = x.substr(0, x.find('='));
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    env.push_back(x);
  }
}

}  // namespace

// Compares whole parts of the path: "app-menu" is found in "root/app-menu/list" but not in
// "root/app-menu-2/list".
bool Item::within(const std::string& n) const {
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');)
    if (part == n) return true;
  return false;
}

// Gives the first item of that name, visible or not; an empty `within` takes it from anywhere. The
// pointer leads into this Look's own items and is good only as long as they are.
const Item* Look::find(const std::string& name, const std::string& within) const {
  for (const auto& it : items)
    if (it.name == name && (within.empty() || it.within(within))) return &it;
  return nullptr;
}

std::vector<const Item*> Look::all(const std::string& name) const {
  std::vector<const Item*> out;
  for (const auto& it : items)
    if (it.name == name) out.push_back(&it);
  return out;
}

std::vector<const Item*> Look::starting(const std::string& prefix) const {
  std::vector<const Item*> out;
  for (const auto& it : items)
    if (it.name.starts_with(prefix)) out.push_back(&it);
  return out;
}

// Asks each item of the name, not just the first: a hidden one listed before a visible one does
// not make the answer false.
bool Look::shown(const std::string& name) const {
  for (const auto& it : items)
    if (it.name == name && it.visible) return true;
  return false;
}

bool Look::focused(const std::string& name, const std::string& within) const {
  for (const auto& it : items)
    if (it.name == name && it.focus && (within.empty() || it.within(within))) return true;
  return false;
}

std::string Look::text(const std::string& name, const std::string& within) const {
  const Item* it = find(name, within);
  return it ? it->text : std::string();
}

// Several nested items can have the focus at once; the one with the longest path and name together
// is taken as the innermost. With "root" + "page" (8 characters) and "root/page" + "field" (14)
// the field wins. Null when nothing is focused, as in an inactive window.
const Item* Look::focus_item() const {
  const Item* best = nullptr;
  for (const auto& it : items)
    if (it.focus && (!best || it.path.size() + it.name.size() > best->path.size() + best->name.size())) best = &it;
  return best;
}

// ---- Home ----

Home::Home(bool first_run) {
  // The folders made here are the ones env() names, so the two lists have to change together.
  const auto& d = dir_.path();
  for (const char* sub : {".config", ".local/share", ".cache", "run"}) fs::create_directories(d / sub);
  if (!first_run) {
    fs::create_directories(d / ".local/share/korvane");
    // The marker goes in before the program starts; with `first_run` it is left out and the
    // program finds an untouched data folder.
    ts::write_file(d / ".local/share/korvane/setup-dismissed", "");
  }
  ::chmod(d.c_str(), 0700);
  ::chmod((d / "run").c_str(), 0700);
  // A prompt the journeys can wait for; no history file, nothing of the machine's.
  ts::write_file(d / ".bashrc", "PS1='kv$ '\nunset PROMPT_COMMAND\nHISTFILE=\nset +o histexpand\n");
  // A login bash reads this file and not .bashrc, so it takes that one in: both kinds of shell
  // show the prompt that wait_prompt() looks for.
  ts::write_file(d / ".bash_profile", ". ~/.bashrc\n");
}

// Points the program's home, settings, data, cache and runtime folders into this Home's folder, so
// it neither reads nor changes those of the user running the tests.
std::vector<std::string> Home::env() const {
  const auto& d = dir_.path();
  return {"HOME=" + d.string(),
          "XDG_CONFIG_HOME=" + (d / ".config").string(),
          "XDG_DATA_HOME=" + (d / ".local/share").string(),
          "XDG_CACHE_HOME=" + (d / ".cache").string(),
          "XDG_RUNTIME_DIR=" + (d / "run").string(),
          // The instance socket's fallback lies in the temporary folder: a run's own.
          "TMPDIR=" + (d / "run").string()};
}

// ---- World ----

bool World::available() {
  // Asked before get(), whose constructor starts the servers and throws when the remote folder
  // can't be handed over. Root is needed for that chown to the far user.
  return ::geteuid() == 0 && ts::Xvfb::available() && ts::DbusSession::available(true) && ts::Sshd::available();
}

// Made at the first call and then shared by the tests of this process. `stop` is set up after
// `world`, and its destructor deletes the world when the process exits normally.
World& World::get() {
  static World* world = new World();  // lives to the process's end; its children are stopped then
  static struct Stop {
    ~Stop() { delete world; }
  } stop;
  return *world;
}

// The order matters: the relay needs the port the ssh server got, and the input needs the display
// of the running X server.
World::World() {
  ts::XvfbOptions xo;
  xo.screen = "1280x1024x24";
  xvfb_ = std::make_unique<ts::Xvfb>(xo);
  bus_ = std::make_unique<ts::DbusSession>();
  ts::SshdOptions so;
  so.host_key_types = {"ed25519"};
  sshd_ = std::make_unique<ts::Sshd>(so);
  relay_ = std::make_unique<ts::TcpRelay>(sshd_->port());
  input_ = std::make_unique<XInput>(xvfb_->display());
  // The process id in the name keeps runs at the same time out of each other's folder in the far
  // user's home. It is made as root and so has to be given to that user below.
  remote_dir_ = user().home / ("kv-accept-" + std::to_string(::getpid()));
  fs::create_directories(remote_dir_);
  if (::chown(remote_dir_.c_str(), user().uid, user().gid) != 0)
    throw std::runtime_error("cannot hand " + remote_dir_.string() + " to " + user().name);
}

World::~World() {
  // An error code instead of an exception: a throw from a destructor would end the process.
  std::error_code ec;
  fs::remove_all(remote_dir_, ec);
}

fs::path World::artefacts() const {
  fs::path d = fs::path(KORVANE_BINARY_DIR) / "test-artefacts" / "acceptance";
  fs::create_directories(d);
  return d;
}

// ---- Program ----

Program::Program(World& world, std::string tag, ProgramOptions o)
    : world_(world), tag_(std::move(tag)), home_(o.home ? o.home : std::make_shared<Home>()) {
  // KORVANE_PROBE is the start of the probe files' names: look() reads "-0.txt" and "-now.txt"
  // after the same folder and tag. A caller may pass a Home to start on what an earlier program
  // left in it; without one a new Home is made.
  std::vector<std::string> env = {"DISPLAY=" + world_.x().display(),
                                  "DBUS_SESSION_BUS_ADDRESS=" + world_.bus().address(),
                                  "LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=",
                                  "SHELL=/bin/bash", "TERM=", "SSH_AUTH_SOCK=", "SSH_AGENT_PID=",
                                  "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb",
                                  "KORVANE_PROBE=" + (dir_ / tag_).string(), "KORVANE_PROBE_SHOT=0"};
  // Later calls win over earlier ones: the Home's folders over the list above, and the caller's
  // own variables over everything, so a test can replace any of these.
  replace_env(env, home_->env());
  replace_env(env, sanitizer_env());
  replace_env(env, o.env);
  std::vector<std::string> argv = {o.exe.empty() ? std::string(KORVANE_DESKTOP_EXE) : o.exe.string()};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  ts::Process::Options po;
  po.env = std::move(env);
  po.cwd = home_->path();
  po.stdout_path = dir_ / (tag_ + ".log");
  po.dies_with_starter = true;  // a crashed test leaves no window behind
  proc_ = std::make_unique<ts::Process>(argv, po);
}

Program::~Program() {
  // The log lies in a folder that belongs to this object, so after a failed check it is copied out
  // while it still exists. The copy is made before the stop and holds what was written until then.
  if (::testing::Test::HasFailure()) {
    std::error_code ec;
    const auto kept = world_.artefacts() / (tag_ + ".log");
    fs::copy_file(dir_ / (tag_ + ".log"), kept, fs::copy_options::overwrite_existing, ec);
    if (!ec) std::fprintf(stderr, "program log kept in %s\n", kept.c_str());
  }
  proc_->stop();
}

std::string Program::log() const { return ts::read_file(dir_ / (tag_ + ".log")); }

// Picks the log lines that name a place in a QML file or come from QML's own console output. Empty
// means there were none, which is what tests compare with at their end.
std::string Program::qml_warnings() const {
  std::istringstream in(log());
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find(".qml:") != std::string::npos || line.starts_with("qml: ")) out += line + "\n";
  return out;
}

// One question and its answer: SIGUSR1 asks, and the answer is a file whose first line bears a
// higher snapshot number than the last one taken. `limit` holds for the first frame and for the
// answer separately. Nothing comes back when the program ended or did not answer in time, and
// `last_` then keeps the earlier look.
std::optional<Look> Program::look(std::chrono::milliseconds limit) {
  const auto first = fs::path(dir_ / (tag_ + "-0.txt"));
  // Until the first frame is probed, the program has no ear for the request.
  if (!ts::wait_until([&] { return fs::exists(first) || !proc_->running(); }, limit, 20ms) || !fs::exists(first))
    return std::nullopt;
  // The first probe file outlives the program, so its presence does not show that there is still a
  // process to signal.
  if (!proc_->running()) return std::nullopt;
  ::kill(proc_->pid(), SIGUSR1);
  const auto now = dir_ / (tag_ + "-now.txt");
  std::optional<Look> got;
  const bool ok = ts::wait_until(
      [&] {
        // The first line is enough to see whether the answer is new. After look 7 the file still
        // says 7 and is refused; once it says 8 it is read whole. The number is checked again
        // after that, as the file can change between the two reads.
        std::ifstream in(now);
        std::string line;
        if (!std::getline(in, line) || !line.starts_with("snapshot ")) return false;
        if (int(number(line.substr(9))) <= last_snapshot_) return false;
        got = parse_look(ts::read_file(now));
        return got->snapshot > last_snapshot_;
      },
      limit, 5ms);
  if (!ok || !got) return std::nullopt;
  last_snapshot_ = got->snapshot;
  // Kept for the input methods, which take the window and its origin from it, and for report().
  last_ = got;
  return got;
}

// Takes look after look until `ok` accepts one, and returns that very look, so what the test reads
// next is the state that was accepted. Nothing is returned at the time limit or once the program
// has ended. `ok` runs for each answered look, so variables it sets hold the values of the latest
// one.
std::optional<Look> Program::wait(const std::function<bool(const Look&)>& ok, const std::string& what,
                                  std::chrono::milliseconds limit) {
  waited_for_ = what;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // Less than a millisecond left is cut to 0 by the cast; the look still gets 1 ms.
    auto l = look(std::max(left, 1ms));
    if (!l) {
      if (!proc_->running()) return std::nullopt;
      note_unanswered(left);
      continue;
    }
    if (ok(*l)) return l;
    std::this_thread::sleep_for(60ms);
  }
  return std::nullopt;
}

void Program::note_unanswered(std::chrono::milliseconds asked_for) {
  // Once, for a long silence: each thread's state, CPU time and kernel wait
  // tell a busy program from a loaded machine, without stopping it.
  if (!unanswered_.empty() || asked_for < 10s) return;
  // Each thread adds a line to the text for report(). If the process has gone, the list is empty.
  std::string threads;
  std::error_code ec;
  const auto tasks = fs::path("/proc") / std::to_string(proc_->pid()) / "task";
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    const auto stat = ts::read_file(t.path() / "stat");
    // The thread's name sits in parentheses and may itself hold blanks or a ")", so the last one
    // in the line ends it. The fields are counted from there, two characters on.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
    if (f.size() < 13) continue;
    // After the name: state, then user and system time in ticks at 12 and 13.
    threads += "  " + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) + " " + f[0] + " cpu " +
               std::to_string((std::stoll(f[11]) + std::stoll(f[12])) * 1000 / ::sysconf(_SC_CLK_TCK)) + " ms " +
               ts::read_file(t.path() / "wchan") + "\n";
  }
  unanswered_ = "a look went unanswered for " + std::to_string(asked_for.count() / 1000) + " s; its threads then:\n" +
                threads;
}

std::optional<Look> Program::wait_prompt(std::chrono::milliseconds limit) {
  focus();  // an inactive window shows no focused item
  return wait(
      [](const Look& l) {
        const Item* f = l.focus_item();
        if (!f || f->name != "terminal") return false;
        // The terminal's text can go on with blanks and empty lines after the prompt: "kv$ " and
        // two line breaks are cut back to "kv$" before the comparison.
        std::string t = f->text;
        while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
        return t.ends_with("kv$");
      },
      "a shell prompt in the focused terminal", limit);
}

// Joined to a failed check's message. The look in it is the last one the program answered, which
// for a timed-out wait shows what was there instead of what was awaited.
std::string Program::report() const {
  std::string r = unanswered_ + "waited for: " + waited_for_ + "\n";
  if (last_) r += "last look:\n" + last_->raw;
  r += "\n--- log (tail)\n" + ts::log_tail(dir_ / (tag_ + ".log"), 6000);
  return r;
}

// Returns without a result: if the chooser does not open, no key is sent, and the caller notices
// when its own wait for the tab or the prompt fails.
void Program::new_local_tab(const Look& look) {
  click(look, "new-session");
  // The chooser opens on its first entry; Return takes it.
  if (wait([](const Look& l) { return l.focused("palette-search"); }, "the new-session chooser")) key("Return");
}

// Gives the window the keyboard only if it lacks it, so repeated typing costs no extra pause.
// Without any look yet, one is taken to learn the window's id.
void Program::focus() {
  if (!last_) look();
  if (last_ && world_.input().focused() != last_->window) {
    world_.input().focus(last_->window);
    // Qt learns of the focus from the server's event; let it arrive.
    std::this_thread::sleep_for(50ms);
  }
}

// Unlike focus(), this also raises the window, and does so even when it has the keyboard already:
// it may still be covered by another.
void Program::to_front() {
  if (!last_) look();
  if (!last_) return;
  world_.input().raise(last_->window);
  world_.input().focus(last_->window);
  std::this_thread::sleep_for(50ms);
}

// A wait swallows input, as it is meant to: a hand waits it out first (on a
// loaded machine a page's load can still be waiting when the page shows).
void Program::settle() {
  // wait() overwrites the awaited text; it is put back so that report() names the test's own wait
  // and not this one.
  const auto what = waited_for_;
  wait([](const Look& l) { return !l.shown("wait-layer"); }, "no wait under the input");
  waited_for_ = what;
}

// settle() goes first because its looks refresh `last_`, from which focus() takes the window.
// keys() and type() keep the same order.
void Program::key(const std::string& chord) {
  settle();
  focus();
  world_.input().key(chord);
}

void Program::keys(const std::vector<std::string>& chords) {
  settle();
  focus();
  world_.input().keys(chords);
}

void Program::type(const std::string& text) {
  settle();
  focus();
  world_.input().type(text);
}

// Several items may bear one name: the first visible one is clicked, or the first of all when none
// is visible. No such item at all throws, which fails the test here and not at a later wait.
void Program::click(const Look& look, const std::string& name, int button) {
  const Item* it = nullptr;
  for (const auto* c : look.all(name))
    if (!it || (c->visible && !it->visible)) it = c;
  if (!it) throw std::runtime_error("no item " + name + " to click");
  click(*it, button);
}

// Item places count from the window's corner, the X server's from the screen's, hence the added
// origin. It is read after settle(), whose look may have brought a newer one.
void Program::click(const Item& item, int button) {
  settle();
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  world_.input().click(wx + item.cx(), wy + item.cy(), button);
}

// Goes straight to the input with the origin of the last look, without settle(), as do the pointer
// methods below.
void Program::click_with(const Item& item, const std::string& modifier) {
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  world_.input().click_with(wx + item.cx(), wy + item.cy(), modifier);
}

void Program::hover(const Item& item) {
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  world_.input().move(wx + item.cx(), wy + item.cy());
}

void Program::double_click(const Item& item) {
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  world_.input().double_click(wx + item.cx(), wy + item.cy());
}

void Program::drag(const Item& from, const Item& to) {
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  auto& in = world_.input();
  in.move(wx + from.cx(), wy + from.cy());
  in.press(1);
  // Past the drag threshold first, and a pause as a hand makes while the drag
  // takes the pointer (on a busy machine that is when a hurried drag was lost);
  // then on in steps the drag's event loop can follow, and a rest over the
  // target until it has answered the drag before the button goes up.
  const int steps = 24;
  // The way is split evenly: over 240 pixels step 1 ends at 10, step 2 at 20 and step 24 at 240.
  // The long pause comes after the first step, the short ones after the others.
  for (int i = 1; i <= steps; ++i) {
    in.move(wx + from.cx() + (to.cx() - from.cx()) * i / steps, wy + from.cy() + (to.cy() - from.cy()) * i / steps);
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 1 ? 250 : 25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // One pixel more gives the target another move event after the rest, before the button goes up.
  in.move(wx + to.cx() + 1, wy + to.cy());
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  in.release(1);
}

void Program::wheel(const Item& item, int notches) {
  const int wx = last_ ? last_->wx : 0, wy = last_ ? last_->wy : 0;
  world_.input().wheel(wx + item.cx(), wy + item.cy(), notches);
}

// Turns the wheel a notch at a time until the item lies inside the page, and returns a look in
// which it stands still there. An item that is not there yet is waited for until the limit.
std::optional<Look> Program::scroll_to(const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // No item lies there, so the first look never counts as settled: it takes two looks with the
  // same place.
  double last_y = -1e9;
  while (std::chrono::steady_clock::now() < end) {
    auto l = look();
    if (!l) return std::nullopt;
    const Item* it = l->find(name);
    const Item* root = l->find("workspace-root");
    if (it && root) {
      // Nothing is decided while the page still moves.
      const bool settled = it->y == last_y;
      last_y = it->y;
      // Room is kept at both edges: in a root 800 high, an item 30 high is in view from y = 40 to
      // y = 762, as 762 + 30 + 8 = 800.
      const bool in_view = it->y >= 40 && it->y + it->h + 8 <= root->h;
      if (settled && in_view) return l;
      // A positive notch scrolls up, for an item above the view; a negative one scrolls down. The
      // next turn waits until the page has come to rest.
      if (settled) wheel(*root, it->y < 40 ? 1 : -1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return std::nullopt;
}

fs::path Program::screenshot(const std::string& name) {
  // The window draws a moment after its state changes: give it that moment.
  std::this_thread::sleep_for(400ms);
  // The program's tag comes first: tag "close-check" and name "asked" give
  // "close-check-asked.png".
  const auto p = world_.artefacts() / (tag_ + "-" + name + ".png");
  world_.input().screenshot(p);
  return p;
}

// Asks the program to close, as the user does, and returns its exit status. Nothing is returned if
// it still runs at the limit; it is not killed here, the destructor stops it.
std::optional<int> Program::quit(std::chrono::milliseconds limit) {
  key("ctrl+shift+q");
  // An unsaved edit or sessions that would end: the program asks first, and
  // the user lets it go (the edit discarded, the sessions closed).
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto rc = proc_->wait(100ms)) return rc;
    // The program may end during this look; the look then comes back empty and the next round
    // picks up the exit status.
    auto l = look(2s);
    if (l && l->shown("draft.discard")) click(*l, "draft.discard");
    else if (l && l->shown("dialog.close_sessions.confirm")) click(*l, "dialog.close_sessions.confirm");
  }
  return std::nullopt;
}

std::uint64_t Program::resident_bytes() const {
  const auto status = ts::read_file("/proc/" + std::to_string(proc_->pid()) + "/status");
  const auto at = status.find("VmRSS:");
  // The kernel gives this value in kB: "VmRSS: 2048 kB" makes 2048 * 1024 = 2097152 bytes. 0 means
  // it could not be read.
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
}

// User and system time of the whole process so far; two readings subtracted give what a stretch of
// a test used. 250 ticks at 100 a second are 2.5 s. -1 when the process can't be read.
double Program::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(proc_->pid()) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which sits in parentheses and may hold blanks.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::vector<std::string> f;
  for (std::string s; rest >> s;) f.push_back(s);
  if (f.size() < 13) return -1;
  const double ticks = number(f[11]) + number(f[12]);  // utime, stime
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Puts a script named xdg-open in a folder of its own that opens nothing and appends its arguments
// to a file, one a line.
UrlRecorder::UrlRecorder() {
  fs::create_directories(dir.path() / "bin");
  const auto stub = dir.path() / "bin" / "xdg-open";
  ts::write_file(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir.path() / "opened").string() + "'\n");
  fs::permissions(stub, fs::perms::owner_all);
}

// The stub's folder comes first in PATH, so a program started with this finds it before the
// system's xdg-open; the rest of PATH stays usable.
std::vector<std::string> UrlRecorder::env() const {
  const char* path = std::getenv("PATH");
  return {"PATH=" + (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
}

std::string UrlRecorder::opened() const {
  std::error_code ec;
  return fs::exists(dir.path() / "opened", ec) ? ts::read_file(dir.path() / "opened") : std::string();
}

// Waits for a file that is still being written. At the limit it returns what was read last, so the
// caller's comparison shows how far it got.
std::string read_when_ends_with(const fs::path& file, const std::string& end, std::chrono::milliseconds limit) {
  std::string got;
  (void)ts::wait_until(
      [&] {
        got = ts::read_file(file);
        return got.ends_with(end);
      },
      limit, 20ms);
  return got;
}

// Goes through the tab's menu as a user does, each step waiting for the one before, and gives
// false at the first that does not come. True means the tab's title reads `name`.
bool rename_tab(Program& p, const std::string& key, const std::string& name) {
  auto l = p.look();
  if (!l || !l->find("tab-menu-" + key)) return false;
  p.click(*l, "tab-menu-" + key);
  auto menu = p.wait([](const Look& m) { return m.shown("tab-menu-entry-tabs.rename"); }, "the tab menu");
  if (!menu) return false;
  p.click(*menu, "tab-menu-entry-tabs.rename");
  if (!p.wait([&](const Look& m) { return m.focused("tab-rename-" + key); }, "the name field")) return false;
  // The field opens with the old name in it; selected whole, it is replaced by the typing, and the
  // line break confirms.
  p.key("ctrl+a");
  p.type(name + "\n");
  return bool(p.wait([&](const Look& m) { return m.text("tab-" + key + "-title") == name; }, "the new name"));
}

bool choose_file_entry(Program& p, const std::string& key) {
  auto l = p.look();
  if (!l) return false;
  p.click(*l, "menu-title-0");
  // The entry is looked up inside the menu, as an item elsewhere in the window may have the same
  // name. A disabled entry gives false and leaves the menu open; true says that it was clicked,
  // not what came of it.
  auto open = p.wait([&](const Look& m) { return m.shown("app-menu") && m.find(key, "app-menu"); }, "File " + key, 5s);
  if (!open || !open->find(key, "app-menu")->enabled) return false;
  p.click(*open->find(key, "app-menu"));
  return true;
}

std::vector<std::string> strip_keys(const Look& l) {
  std::vector<const Item*> tabs = l.starting("tab-strip-");
  // Sorted by place, so the keys come in the order seen on the screen, from left to right,
  // whatever order the probe lists them in.
  std::sort(tabs.begin(), tabs.end(), [](const Item* a, const Item* b) { return a->x < b->x; });
  std::vector<std::string> out;
  for (const auto* t : tabs) out.push_back(t->name.substr(10));
  return out;
}

std::vector<std::string> strip_titles(const Look& l) {
  std::vector<std::string> out;
  for (const auto& k : strip_keys(l)) out.push_back(l.text("tab-" + k + "-title"));
  return out;
}

// The key of the tab whose terminal is visible: "terminal-slot-3" gives "3". Empty when no
// terminal shows, as on another page.
std::string active_key(const Look& l) {
  for (const auto& it : l.items)
    if (it.name.starts_with("terminal-slot-") && it.visible) return it.name.substr(14);
  return {};
}

// Finds the highlighted sections by the colour on the screen itself, so the window must not be
// covered when this is called.
std::vector<std::string> marked_sections(const Look& l) {
  constexpr unsigned accent = 0xE6F03C;  // the dark theme's "active" role
  std::vector<std::string> out;
  for (const char* id : {"hosts", "nav-sessions", "nav-files", "nav-keys", "nav-snippets", "nav-tunnels"}) {
    // The icon alone: the Sessions badge is drawn in the accent too.
    const auto* it = l.find(std::string(id) + "-icon", "workspace-sections");
    if (!it) it = l.find(id, "workspace-sections");
    if (!it || !it->visible) continue;
    auto px = World::get().input().pixels(l.wx + int(it->x), l.wy + int(it->y), int(it->w), int(it->h));
    // A stroke of an icon seldom covers a whole pixel: mostly covered ones count.
    const auto near = [](unsigned c) {
      // Red, green and blue may each be off by up to 64. The accent's red is 230: a pixel with red
      // 176 (54 off) can count, one with 160 (70 off) can't.
      for (int shift : {16, 8, 0})
        if (std::abs(int((c >> shift) & 0xFF) - int((accent >> shift) & 0xFF)) > 64) return false;
      return true;
    };
    if (std::count_if(px.begin(), px.end(), near) > 8) out.push_back(id);
  }
  return out;
}

// `program` is set before anything can fail, so end_suite_program() is due after a false as well.
bool start_with_local_tab(Program*& program, std::string tag) {
  program = new Program(World::get(), std::move(tag));
  auto ready = program->wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  if (!ready) return false;
  program->new_local_tab(*ready);
  return bool(program->wait_prompt(60s));
}

void end_suite_program(Program*& program) {
  // The log is read through the program, so this comes before the delete. A null pointer, from a
  // suite that never started one, is accepted.
  if (program) EXPECT_EQ(program->qml_warnings(), "");
  delete program;
  program = nullptr;
}

// Under X the clipboard's text is served by the program that owns it, so xclip is kept running as
// long as this object lives. The constructor returns once a second xclip reads back as many bytes
// as were given, or after the time limit.
ClipboardOwner::ClipboardOwner(const std::string& text)
    : proc({"xclip", "-quiet", "-i", "-selection", "clipboard"},
           ts::Process::Options{.env = World::get().x().env(), .stdin_text = text}) {
  ts::wait_until([&] {
    auto r = ts::run_stdout({"sh", "-c", "xclip -o -selection clipboard | wc -c"}, std::nullopt,
                            World::get().x().env(), 20s);
    return r.status == 0 && std::stoull("0" + r.output.substr(0, r.output.find_first_of(" \n"))) == text.size();
  }, 20s);
}

std::string clipboard_text() {
  auto r = ts::run_stdout({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, World::get().x().env(), 10s);
  // A failure comes back as text, so the comparison in a test fails with the reason in its
  // message.
  return r.status == 0 ? r.output : "(xclip failed: " + r.errors + ")";
}

}  // namespace korvane::acceptance
