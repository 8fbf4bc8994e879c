/*
 * Plays keyboard and mouse input into an X server and reads pixels and window positions back over
 * the same connection. Chords, text and clicks come down to single key, motion and button events,
 * each followed by a round trip, so the next step starts once the server has handled the last. The
 * program receiving the events may still be reacting by then, so callers wait for its visible
 * result themselves.
 */
#include "desktop/tests/acceptance/x_input.h"

// Qt first: Xlib's macros (Status, Bool) break its headers.
#include <QImage>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace korvane::acceptance {
namespace {

// A key's symbol from its name: one printable character, or an X keysym name.
KeySym symbol_of(std::string_view name) {
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) return KeySym(uint8_t(name[0]));
  const KeySym s = XStringToKeysym(std::string(name).c_str());
  if (s == NoSymbol) throw std::runtime_error("no X key named \"" + std::string(name) + "\"");
  return s;
}

// Cuts a chord at its plus signs, searching from the second character so that a leading plus
// counts as a key: "ctrl++" gives "ctrl" and "+". The parts are views into the chord and live no
// longer than it.
std::vector<std::string_view> split_chord(std::string_view chord) {
  std::vector<std::string_view> parts;
  while (!chord.empty()) {
    // "+" alone, or a last "+" after a separator, is the plus key itself.
    const auto at = chord.size() > 1 ? chord.find('+', 1) : std::string_view::npos;
    parts.push_back(chord.substr(0, at));
    if (at == std::string_view::npos) break;
    chord.remove_prefix(at + 1);
  }
  return parts;
}

void pause_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

}  // namespace

XInput::XInput(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  if (!dpy_) throw std::runtime_error("cannot open X display " + display);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy_, &ev, &err, &major, &minor)) throw std::runtime_error("X server has no XTEST");
}

XInput::~XInput() {
  if (dpy_) XCloseDisplay(dpy_);
}

// Sends the buffered requests and waits until the server has processed them; False keeps events
// already received in the queue.
void XInput::sync() const { XSync(dpy_, False); }

void XInput::focus(unsigned long window) {
  XSetInputFocus(dpy_, Window(window), RevertToPointerRoot, CurrentTime);
  sync();
}

unsigned long XInput::focused() const {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &w, &revert);
  return w;
}

void XInput::key_event(unsigned keycode, bool down) {
  XTestFakeKeyEvent(dpy_, keycode, down ? True : False, CurrentTime);
  sync();
}

// The last part is the key and the parts before it are modifiers. The names are looked up before
// the first key goes down, so an unknown one throws without leaving a key held.
void XInput::key(std::string_view chord) {
  const auto parts = split_chord(chord);
  if (parts.empty()) throw std::runtime_error("empty key chord");
  std::vector<unsigned> held;
  bool shift = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto m = parts[i];
    KeySym s = NoSymbol;
    if (m == "ctrl") s = XK_Control_L;
    else if (m == "shift") s = XK_Shift_L, shift = true;
    else if (m == "alt") s = XK_Alt_L;
    else if (m == "super") s = XK_Super_L;
    else throw std::runtime_error("unknown modifier \"" + std::string(m) + "\"");
    held.push_back(XKeysymToKeycode(dpy_, s));
  }
  const KeySym sym = symbol_of(parts.back());
  const unsigned code = XKeysymToKeycode(dpy_, sym);
  if (!code) throw std::runtime_error("no key gives \"" + std::string(parts.back()) + "\" on this keymap");
  // A symbol on the shifted level of its key needs Shift held.
  if (!shift && XkbKeycodeToKeysym(dpy_, KeyCode(code), 0, 0) != sym &&
      XkbKeycodeToKeysym(dpy_, KeyCode(code), 0, 1) == sym)
    held.push_back(XKeysymToKeycode(dpy_, XK_Shift_L));
  // With "ctrl+A" on a US keymap the plain level of the key is a, so Shift joins Ctrl: both go
  // down, the key goes down and up, then Shift and Ctrl come up in reverse order.
  for (auto m : held) key_event(m, true);
  key_event(code, true);
  key_event(code, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) key_event(*it, false);
  pause_a_little();
}

// The modifier goes down before the pointer moves and comes up after the button does, so the whole
// click carries it. An unknown name throws before anything is sent.
void XInput::click_with(int x, int y, std::string_view modifier, int button) {
  KeySym s = modifier == "ctrl"    ? XK_Control_L
             : modifier == "shift" ? XK_Shift_L
             : modifier == "alt"   ? XK_Alt_L
             : modifier == "super" ? XK_Super_L
                                   : NoSymbol;
  if (s == NoSymbol) throw std::runtime_error("unknown modifier \"" + std::string(modifier) + "\"");
  const unsigned code = XKeysymToKeycode(dpy_, s);
  key_event(code, true);
  click(x, y, button);
  key_event(code, false);
  pause_a_little();
}

void XInput::keys(const std::vector<std::string>& chords) {
  for (const auto& c : chords) key(c);
}

// Sends each character as a chord of its own, so a capital presses and releases its own Shift. A
// character with no key throws after those before it were already typed.
void XInput::type(std::string_view text) {
  for (char c : text) {
    if (c == '\n') key("Return");
    else if (c == '\t') key("Tab");
    else if (c == ' ') key("space");
    else key(std::string_view(&c, 1));
  }
}

void XInput::move(int x, int y) {
  XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
  sync();
  pause_a_little();
}

void XInput::press(int button) {
  XTestFakeButtonEvent(dpy_, unsigned(button), True, CurrentTime);
  sync();
}

void XInput::release(int button) {
  XTestFakeButtonEvent(dpy_, unsigned(button), False, CurrentTime);
  sync();
}

void XInput::click(int x, int y, int button) {
  move(x, y);
  press(button);
  pause_a_little();
  release(button);
  pause_a_little();
}

void XInput::double_click(int x, int y) {
  move(x, y);
  for (int i = 0; i < 2; ++i) {
    press(1);
    pause_a_little();
    release(1);
    pause_a_little();
  }
}

// X reports wheel notches as button clicks, 4 for up and 5 for down: -2 clicks button 5 twice, and
// 0 only moves the pointer.
void XInput::wheel(int x, int y, int notches) {
  move(x, y);
  const int button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    press(button);
    release(button);
    pause_a_little();
  }
}

void XInput::screenshot(const std::filesystem::path& png) const {
  const Window root = DefaultRootWindow(dpy_);
  XWindowAttributes a{};
  XGetWindowAttributes(dpy_, root, &a);
  XImage* img = XGetImage(dpy_, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) throw std::runtime_error("cannot read the screen");
  QImage out(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // Pixels already laid out as QRgb are copied row by row, since the two images may pad their
    // rows differently. Other layouts go through XGetPixel, with the alpha byte set to opaque.
    if (img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF) {
      std::memcpy(line, img->data + std::ptrdiff_t(y) * img->bytes_per_line, std::size_t(a.width) * 4);
    } else {
      for (int x = 0; x < a.width; ++x) line[x] = QRgb(XGetPixel(img, x, y)) | 0xFF000000u;
    }
  }
  XDestroyImage(img);
  if (!out.save(QString::fromStdString(png.string()), "PNG")) throw std::runtime_error("cannot write " + png.string());
}

unsigned XInput::pixel(int x, int y) const {
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) throw std::runtime_error("cannot read the screen");
  const unsigned p = unsigned(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(img);
  return p;
}

namespace {
// Climbs from a window to its ancestor directly under the root, which may be the window itself. A
// failed query ends the climb at the window reached, and the root, whose parent is 0, is returned
// as it is.
Window toplevel(Display* d, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return w;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}
}  // namespace

void XInput::raise(unsigned long window) {
  XRaiseWindow(dpy_, toplevel(dpy_, Window(window)));
  sync();
}

void XInput::lower(unsigned long window) {
  XLowerWindow(dpy_, toplevel(dpy_, Window(window)));
  sync();
}

void XInput::resize(unsigned long window, int w, int h) {
  XResizeWindow(dpy_, toplevel(dpy_, Window(window)), unsigned(w), unsigned(h));
  sync();
}

XInput::Rect XInput::geometry(unsigned long window) const {
  XWindowAttributes a{};
  XGetWindowAttributes(dpy_, Window(window), &a);
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, so the window's own origin is
  // translated to root coordinates instead.
  XTranslateCoordinates(dpy_, Window(window), DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

std::pair<int, int> XInput::centre_of(unsigned long window) const {
  const auto g = geometry(window);
  return {g.x + g.w / 2, g.y + g.h / 2};
}

std::vector<unsigned> XInput::pixels(int x, int y, int w, int h) const {
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) throw std::runtime_error("cannot read the screen");
  std::vector<unsigned> out;
  out.reserve(std::size_t(w) * std::size_t(h));
  // The pixel at column i of row j lands at index j * w + i: with w 10, column 3 of row 2 is at
  // 23.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out.push_back(unsigned(XGetPixel(img, i, j)) & 0xFFFFFFu);
  XDestroyImage(img);
  return out;
}

// Walks the whole tree from the root with a stack instead of recursion. The title must match
// exactly; a window without a name is passed over, but its children are still searched.
std::vector<unsigned long> XInput::windows_named(const std::string& title) const {
  std::vector<unsigned long> found;
  std::vector<Window> todo{DefaultRootWindow(dpy_)};
  while (!todo.empty()) {
    const Window w = todo.back();
    todo.pop_back();
    char* name = nullptr;
    if (XFetchName(dpy_, w, &name) && name) {
      if (title == name) found.push_back(w);
      XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) todo.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return found;
}

}  // namespace korvane::acceptance
