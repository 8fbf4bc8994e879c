// The thirteen rebindable shortcuts at their defaults, pressed as X key events
// on a local tab: each does what its row on the keyboard page says. The page
// lists those thirteen, the panel keys stay fixed, and a chord with Super
// recorded there takes over at once.
#include <functional>
#include <thread>

#include "desktop/tests/acceptance/desk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korvane::acceptance {
namespace {

int prompts(const Look& l) {
  int n = 0;
  for (const auto* t : l.all("terminal")) n += t->visible && t->text.find("kv$") != std::string::npos;
  return n;
}

std::string screen(const Look& l) {
  for (const auto* t : l.all("terminal"))
    if (t->visible) return t->text;
  return {};
}

// The window's requests to the window manager for full screen, as a window
// manager reads them on the root window: 1 asks for it, 0 leaves it. Made
// before the program starts: the root then says that full screen is
// understood, as under a desktop's window manager (Xvfb runs none).
class FullScreenRequests {
public:
  FullScreenRequests() : dpy_(XOpenDisplay(World::get().x().display().c_str())) {
    if (!dpy_) return;
    state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
    full_ = XInternAtom(dpy_, "_NET_WM_STATE_FULLSCREEN", False);
    supported_ = XInternAtom(dpy_, "_NET_SUPPORTED", False);
    Atom atoms[] = {state_, full_};
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), supported_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 2);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), StructureNotifyMask | SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  ~FullScreenRequests() {
    if (!dpy_) return;
    XDeleteProperty(dpy_, DefaultRootWindow(dpy_), supported_);
    XCloseDisplay(dpy_);
  }
  // Whether `window` asks for (1) or leaves (0) full screen within `limit`.
  bool asks(unsigned long window, int value, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (dpy_ && std::chrono::steady_clock::now() < end) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != ClientMessage || e.xclient.message_type != state_ || e.xclient.window != window) continue;
        const bool full = Atom(e.xclient.data.l[1]) == full_ || Atom(e.xclient.data.l[2]) == full_;
        if (full && e.xclient.data.l[0] == value) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

private:
  Display* dpy_ = nullptr;
  Atom state_ = 0, full_ = 0, supported_ = 0;
};

TEST(ShortcutTable, EveryDefaultDoesWhatItsRowSays) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  FullScreenRequests requests;
  Program p(World::get(), "shortcut-table");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  auto one = p.wait_prompt(60s);
  ASSERT_TRUE(one) << p.report();
  const auto first = active_key(*one);

  // New local terminal, then Previous tab and Next tab between the two.
  p.key("ctrl+shift+l");
  auto two = p.wait([&](const Look& l) { return strip_keys(l).size() == 2 && active_key(l) != first && prompts(l) == 1; },
                    "a second local tab by Ctrl+Shift+L");
  ASSERT_TRUE(two) << p.report();
  const auto second = active_key(*two);
  p.key("ctrl+shift+Prior");
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == first; }, "the first tab by Ctrl+Shift+PgUp"))
      << p.report();
  p.key("ctrl+shift+Next");
  ASSERT_TRUE(p.wait([&](const Look& l) { return active_key(l) == second; }, "the second tab by Ctrl+Shift+PgDn"))
      << p.report();
  // Close tab: an idle shell goes without a question.
  p.key("ctrl+shift+w");
  ASSERT_TRUE(p.wait([&](const Look& l) { return strip_keys(l) == std::vector<std::string>{first} && active_key(l) == first; },
                     "the second tab closed by Ctrl+Shift+W"))
      << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // The openers: each shows its place, Escape gives the shell its keys back.
  struct Opener {
    const char* chord;
    std::function<bool(const Look&)> shown;
    const char* what;
  };
  const std::vector<Opener> openers = {
      {"ctrl+shift+k", [](const Look& l) { return l.shown("workspace-search-dialog") && l.focused("palette-search"); },
       "the search by Ctrl+Shift+K"},
      {"ctrl+shift+m", [](const Look& l) { return l.shown("app-menu"); }, "the menu by Ctrl+Shift+M"},
      {"ctrl+shift+s", [](const Look& l) { return l.shown("settings-page"); }, "the settings by Ctrl+Shift+S"},
      {"ctrl+shift+f", [](const Look& l) { return l.focused("terminal-search-field"); }, "the find bar by Ctrl+Shift+F"},
  };
  for (const auto& o : openers) {
    p.key(o.chord);
    auto shown = p.wait(o.shown, o.what);
    ASSERT_TRUE(shown) << p.report();
    p.key("Escape");
    ASSERT_TRUE(p.wait([&](const Look& l) { return !o.shown(l) && l.focused("terminal"); },
                       std::string("the keys back on the shell after ") + o.what))
        << p.report();
  }
  // The chooser of Ctrl+Shift+T is the new tab's: its first entry, taken by
  // Return, opens a local terminal.
  p.key("ctrl+shift+t");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("palette-search"); }, "the chooser")) << p.report();
  p.key("Return");
  auto opened = p.wait([&](const Look& l) { return strip_keys(l).size() == 2 && active_key(l) != first && prompts(l) == 1; },
                       "a new tab from the chooser of Ctrl+Shift+T");
  ASSERT_TRUE(opened) << p.report();
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // Select all and Copy put the screen on the clipboard; Paste types it back.
  p.type("echo SELECT$((40+2))ME\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return screen(l).find("SELECT42ME\n") != std::string::npos; }, "the output"))
      << p.report();
  p.key("ctrl+shift+a");
  p.key("ctrl+shift+c");
  ASSERT_TRUE(ts::wait_until([] { return clipboard_text().find("SELECT42ME") != std::string::npos; }, 5s, 50ms))
      << "clipboard: " << clipboard_text();
  {
    ClipboardOwner owner("echo PASTED$((6*7))");
    p.key("ctrl+shift+v");
    p.key("Return");
    EXPECT_TRUE(p.wait([](const Look& l) { return screen(l).find("PASTED42\n") != std::string::npos; },
                       "the pasted command's output"))
        << p.report();
  }

  // Full screen and back: the window asks the window manager for it.
  p.key("F11");
  EXPECT_TRUE(requests.asks(ready->window, 1, 10s)) << "no full-screen request after F11";
  p.key("F11");
  EXPECT_TRUE(requests.asks(ready->window, 0, 10s)) << "no request to leave full screen after F11";
  EXPECT_EQ(p.qml_warnings(), "");
}

// The keyboard page lists the thirteen actions, not the panel keys; those are
// refused as taken; Search recorded as Super+J opens the search at once, and
// its old chord no longer does; Copy recorded as Ctrl+Shift+X copies from the
// terminal, and Ctrl+Shift+C no longer does.
TEST(ShortcutTable, ThePageListsTheThirteenAndAcceptsSuper) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "shortcut-page");
  auto ready = p.wait([](const Look& l) { return l.shown("new-session"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.new_local_tab(*ready);
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();

  p.key("ctrl+shift+s");
  auto general = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(general) << p.report();
  p.click(*general, "settings.nav.keyboard");
  auto page = p.wait([](const Look& l) { return l.shown("keyboard-settings") && l.shown("change-select_all"); },
                     "the keyboard page");
  ASSERT_TRUE(page) << p.report();
  std::vector<std::string> rows;
  for (const auto* b : page->starting("change-")) rows.push_back(b->name.substr(7));
  EXPECT_EQ(rows, (std::vector<std::string>{"search", "menu", "settings", "full_screen", "new_tab", "new_local",
                                            "close_tab", "next_tab", "previous_tab", "copy", "paste", "find",
                                            "select_all"}));

  p.click(*page, "change-next_tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-next_tab") == "Press the new shortcut"; }, "recording"))
      << p.report();
  p.key("ctrl+shift+Right");
  auto refused = p.wait([](const Look& l) { return l.shown("shortcut-problem"); }, "the panel key refused");
  ASSERT_TRUE(refused) << p.report();
  EXPECT_EQ(refused->text("shortcut-problem"), "Ctrl Shift \u2192 is already used for “Next panel”.");
  // A plain key is no shortcut and changes nothing; the recording goes on.
  p.key("x");
  std::this_thread::sleep_for(300ms);
  auto still = p.look();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->text("shortcut-next_tab"), "Press the new shortcut");
  p.click(*still, "cancel-next_tab");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-next_tab") == "Ctrl Shift PgDn"; }, "cancelled"))
      << p.report();

  auto now = p.look();
  ASSERT_TRUE(now);
  p.click(*now, "change-search");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-search") == "Press the new shortcut"; }, "recording"))
      << p.report();
  p.key("super+j");
  auto saved = p.wait([](const Look& l) { return l.text("shortcut-search") == "Super J" && l.shown("change-search"); },
                      "Search on Super+J");
  ASSERT_TRUE(saved) << p.report();
  p.screenshot("keyboard-page-super");
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.key("ctrl+shift+k");
  std::this_thread::sleep_for(500ms);
  auto old = p.look();
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->shown("workspace-search-dialog"));
  p.key("super+j");
  EXPECT_TRUE(p.wait([](const Look& l) { return l.shown("workspace-search-dialog"); }, "the search by Super+J"))
      << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();

  // Copy rebound works in the terminal, and its old chord is the shell's.
  p.key("ctrl+shift+s");
  auto settings = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  ASSERT_TRUE(settings) << p.report();
  p.click(*settings, "settings.nav.keyboard");
  auto keys = p.wait([](const Look& l) { return l.shown("change-copy"); }, "the keyboard page");
  ASSERT_TRUE(keys) << p.report();
  p.click(*keys, "change-copy");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-copy") == "Press the new shortcut"; }, "recording"))
      << p.report();
  p.key("ctrl+shift+x");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.text("shortcut-copy") == "Ctrl Shift X"; }, "Copy on Ctrl+Shift+X"))
      << p.report();
  p.key("Escape");
  ASSERT_TRUE(p.wait_prompt()) << p.report();
  p.type("echo REBOUND$((5+5))COPY\n");
  ASSERT_TRUE(p.wait([](const Look& l) { return screen(l).find("REBOUND10COPY\n") != std::string::npos; }, "the output"))
      << p.report();
  p.key("ctrl+shift+a");
  p.key("ctrl+shift+x");
  EXPECT_TRUE(ts::wait_until([] { return clipboard_text().find("REBOUND10COPY") != std::string::npos; }, 5s, 50ms))
      << "clipboard: " << clipboard_text();
  ClipboardOwner other("before");
  ASSERT_TRUE(ts::wait_until([] { return clipboard_text() == "before"; }, 5s, 50ms)) << clipboard_text();
  p.key("ctrl+shift+a");
  p.key("ctrl+shift+c");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(clipboard_text(), "before");
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
