#pragma once
// Another program's drag, as the X drag-and-drop protocol carries it: a window
// of this test offers text/uri-list, moves over a point of a target window,
// drops, and hands over the list when the target asks for it.
//
//   XdndSource src(world.x().display());
//   auto r = src.drop(look.window, x_root, y_root, "file:///tmp/a.txt\r\n");
//   EXPECT_TRUE(r.accepted && r.finished) << r.trace;
#include <chrono>
#include <string>

struct _XDisplay;

namespace korvane::acceptance {

class XdndSource {
public:
  explicit XdndSource(const std::string& display);
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  struct Result {
    bool accepted = false;  // the target said it takes the drop at that point
    bool sent = false;      // the target asked for the list and got it
    bool finished = false;  // the target said the drop is done
    std::string trace;      // what went back and forth, for a failure's message
  };
  // Enter, position at (x, y) on the screen, drop; each step waits for the
  // target's answer up to `limit`.
  Result drop(unsigned long target, int x, int y, const std::string& uri_list,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
  _XDisplay* dpy_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace korvane::acceptance
