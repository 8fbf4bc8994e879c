/*
 * Plays the source side of an XDND file drop onto a window. A drop checks that the target takes
 * drops, claims the XdndSelection, then sends enter and position and waits for a status; only an
 * accepting target gets the drop message and a second wait for its finish. Both waits run one
 * event loop that also serves selection requests, because the target fetches the list through the
 * selection and not from the messages. The result carries a trace of the steps reached.
 */
#include "desktop/tests/acceptance/xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

namespace korvane::acceptance {
namespace {

constexpr long kVersion = 5;

struct Atoms {
  Atom aware, enter, position, status, drop, finished, leave, selection, copy, uri_list, targets;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)) {}
};

// The XdndAware version of a window, 0 when it takes no drops.
long aware_version(Display* d, Window w, Atom aware) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long v = 0;
  if (XGetWindowProperty(d, w, aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
    // Xlib hands 32-bit property items back as longs, eight bytes each on 64-bit Linux, so the
    // value is read as a long.
    if (n == 1 && format == 32) v = long(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return v;
}

// A server timestamp: the target converts the selection at that time.
Time server_time(Display* d, Window w) {
  const Atom a = XInternAtom(d, "KORVANE_TEST_TIME", False);
  // Property events must be selected before the change, or the wait below would never end.
  // Replacing the property with no data still raises the event, and its time comes from the
  // server's own clock.
  XSelectInput(d, w, PropertyChangeMask);
  XChangeProperty(d, w, a, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent ev;
  XWindowEvent(d, w, PropertyChangeMask, &ev);
  return ev.xproperty.time;
}

}  // namespace

XdndSource::XdndSource(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  if (!dpy_) throw std::runtime_error("cannot open X display " + display);
  // A source needs no visible window, only one that owns the selection and
  // receives the target's messages.
  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
}

XdndSource::~XdndSource() {
  if (dpy_) {
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
}

XdndSource::Result XdndSource::drop(unsigned long target, int x, int y, const std::string& uri_list,
                                    std::chrono::milliseconds limit) {
  Result r;
  const Atoms a(dpy_);
  const Window to = Window(target);
  const long version = aware_version(dpy_, to, a.aware);
  r.trace += "target XdndAware " + std::to_string(version) + "; ";
  // Versions below 3, and the 0 of a window that takes no drops, end here before the selection is
  // claimed.
  if (version < 3) return r;
  const long v = std::min(version, kVersion);
  const Time t = server_time(dpy_, window_);
  XSetSelectionOwner(dpy_, a.selection, Window(window_), t);
  // The server ignores a claim whose time is older than the last change of owner, so the ownership
  // is read back.
  if (XGetSelectionOwner(dpy_, a.selection) != Window(window_)) {
    r.trace += "selection not owned";
    return r;
  }

  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy_;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(window_);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy_, to, False, NoEventMask, &ev);
    XFlush(dpy_);
  };
  // Events until `done` holds or the time is up; selection requests are
  // answered on the way, whatever step the drop is at.
  auto pump = [&](const std::function<bool(const XEvent&)>& done) {
    // The limit counts for each wait, so a whole drop can take about twice as long. Client
    // messages other than the awaited one are dropped.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionRequest) {
          const XSelectionRequestEvent& q = ev.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.display = dpy_;
          reply.xselection.requestor = q.requestor;
          reply.xselection.selection = q.selection;
          reply.xselection.target = q.target;
          reply.xselection.time = q.time;
          // An old requestor may name no property; the target atom then serves as the property.
          reply.xselection.property = q.property == None ? q.target : q.property;
          char* name = XGetAtomName(dpy_, q.target);
          r.trace += std::string("asked for ") + (name ? name : "?") + "; ";
          if (name) XFree(name);
          if (q.selection != a.selection) {
            reply.xselection.property = None;
          } else if (q.target == a.uri_list) {
            XChangeProperty(dpy_, q.requestor, reply.xselection.property, a.uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uri_list.data()), int(uri_list.size()));
            r.sent = true;
          } else if (q.target == a.targets) {
            // Format 32 data is passed as an array of longs, which Atom is, and the count of 2 is
            // in items, not bytes.
            const Atom offered[] = {a.targets, a.uri_list};
            XChangeProperty(dpy_, q.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
          } else {
            reply.xselection.property = None;
          }
          // The data has to be in the property before this notice goes out, since the requestor
          // reads it on receipt.
          XSendEvent(dpy_, q.requestor, False, NoEventMask, &reply);
          XFlush(dpy_);
        } else if (ev.type == ClientMessage && done(ev)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  // Enter with its one type in the message itself (bit 0 clear: no type list).
  send(a.enter, v << 24, long(a.uri_list), None, None);
  // The screen point is packed into one item with x in the high 16 bits: (100, 200) becomes
  // 0x006400C8.
  send(a.position, 0, (long(x) << 16) | (long(y) & 0xFFFF), long(t), long(a.copy));
  const bool answered = pump([&](const XEvent& ev) {
    if (ev.xclient.message_type != a.status) return false;
    r.accepted = (ev.xclient.data.l[1] & 1) != 0;
    r.trace += std::string("status ") + (r.accepted ? "accept" : "refuse") + "; ";
    return true;
  });
  // A target that refuses or stays silent is told that the drag has left, so it need not wait for
  // a drop.
  if (!answered || !r.accepted) {
    r.trace += answered ? "" : "no status; ";
    send(a.leave, 0, 0, 0, 0);
    return r;
  }
  send(a.drop, 0, long(t), 0, 0);
  r.finished = pump([&](const XEvent& ev) {
    if (ev.xclient.message_type != a.finished) return false;
    r.trace += "finished; ";
    return true;
  });
  if (!r.finished) r.trace += "no finish; ";
  // The selection is given up only after the wait, since the target may still fetch the list until
  // it has finished.
  XSetSelectionOwner(dpy_, a.selection, None, t);
  XFlush(dpy_);
  return r;
}

}  // namespace korvane::acceptance
