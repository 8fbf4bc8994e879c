#pragma once
// X input events through the XTEST extension, as a keyboard and a mouse make
// them, into one X server; and the screen read back from it.
//
//   XInput x(":5");
//   x.focus(window_id);             // keyboard focus (there is no window manager)
//   x.key("ctrl+c"); x.key("shift+Tab"); x.key("ctrl+shift+Right"); x.key("F5");
//   x.type("echo hi\n");            // ASCII; '\n' is Return, '\t' Tab
//   x.click(100, 200);              // button 1; x.click(x, y, 3) for the right one
//   x.wheel(100, 200, -1);          // one notch down (+ up)
//   x.screenshot("a.png");
//
// Key names are X keysym names (Return, Prior, F1, Right, slash, a) or one
// printable character; modifiers are ctrl, shift, alt and super. A character on
// the shifted level of its key gets Shift by itself. Errors throw std::runtime_error.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _XDisplay;

namespace korvane::acceptance {

class XInput {
public:
  explicit XInput(const std::string& display);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  // Gives the keyboard focus to a window and waits until the server has it.
  void focus(unsigned long window);
  unsigned long focused() const;
  void key(std::string_view chord);
  void keys(const std::vector<std::string>& chords);
  void type(std::string_view text);
  void move(int x, int y);
  void click(int x, int y, int button = 1);
  // Two clicks in quick succession on one spot (button 1).
  void double_click(int x, int y);
  // A click with a modifier held ("ctrl", "shift", "alt", "super").
  void click_with(int x, int y, std::string_view modifier, int button = 1);
  void press(int button);
  void release(int button);
  // Notches of a wheel: positive up, negative down.
  void wheel(int x, int y, int notches);
  // The whole screen as a PNG file.
  void screenshot(const std::filesystem::path& png) const;
  // The colour of one screen pixel, 0xRRGGBB.
  unsigned pixel(int x, int y) const;
  // The colours of a screen rectangle, row by row, 0xRRGGBB each.
  std::vector<unsigned> pixels(int x, int y, int w, int h) const;
  // Stacking of a window's top-level window (pointer events go to the top one).
  void raise(unsigned long window);
  void lower(unsigned long window);
  // A new size for a window's top-level window, as a window manager gives it.
  void resize(unsigned long window, int w, int h);
  // A window's place on the screen, and its middle.
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  Rect geometry(unsigned long window) const;
  std::pair<int, int> centre_of(unsigned long window) const;
  // Windows whose WM_NAME is `title`, anywhere in the tree.
  std::vector<unsigned long> windows_named(const std::string& title) const;

private:
  void key_event(unsigned keycode, bool down);
  void sync() const;

  _XDisplay* dpy_ = nullptr;
};

}  // namespace korvane::acceptance
