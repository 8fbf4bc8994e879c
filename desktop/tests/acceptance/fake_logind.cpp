/*
 * Runs a small Python service that plays logind on a private system bus, and on request a
 * notification server on the session bus. The constructor writes the script to a directory of its
 * own, starts it and waits for its ready line. After that the two sides share only files there:
 * send() appends words to a command file that the script polls every 50 ms and turns into D-Bus
 * signals, and notices() reads back what the script logged. Signals therefore go out shortly after
 * a call returns, so a caller has to wait for their effect.
 */
#include "desktop/tests/acceptance/fake_logind.h"

#include <fstream>

namespace korvane::acceptance {
namespace {

// argv: system bus, command file, notices file or "-".
constexpr const char* kScript = R"PY(
import os, sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.freedesktop.login1", bus)
PATH = "/org/freedesktop/login1/session/c1"
class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        return dbus.ObjectPath(PATH)
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, going):
        pass
class Session(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Session")
    def Lock(self):
        pass
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return dbus.Boolean(False)
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {"LockedHint": dbus.Boolean(False)}
    @dbus.service.signal("org.freedesktop.DBus.Properties", signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass
m = Manager(bus, "/org/freedesktop/login1")
s = Session(bus, PATH)
notices = sys.argv[3]
if notices != "-":
    session = dbus.SessionBus()
    shown = dbus.service.BusName("org.freedesktop.Notifications", session)
    class Notifications(dbus.service.Object):
        next_id = 0
        @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
        def GetCapabilities(self):
            return ["body", "actions"]
        @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
        def GetServerInformation(self):
            return ("stand-in", "korvane", "1", "1.2")
        @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
            with open(notices, "a") as f:
                f.write(summary + "\t" + body + "\n")
            Notifications.next_id += 1
            return Notifications.next_id
        @dbus.service.method("org.freedesktop.Notifications", in_signature="u", out_signature="")
        def CloseNotification(self, id):
            pass
        @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
        def NotificationClosed(self, id, reason):
            pass
        @dbus.service.signal("org.freedesktop.Notifications", signature="us")
        def ActionInvoked(self, id, action):
            pass
    n = Notifications(session, "/org/freedesktop/Notifications")
def poll():
    # Taken by a rename: a step written meanwhile goes into a new file.
    taking = sys.argv[2] + ".taking"
    try:
        os.rename(sys.argv[2], taking)
    except OSError:
        return True
    with open(taking) as f:
        for cmd in f.read().split():
            if cmd == "lock": s.Lock()
            elif cmd == "sleep": m.PrepareForSleep(True)
            elif cmd == "wake": m.PrepareForSleep(False)
    os.remove(taking)
    return True
GLib.timeout_add(50, poll)
print("ready", flush=True)
GLib.MainLoop().run()
)PY";

}  // namespace

// The import runs only if the interpreter is found, and exits with 0 only if both the dbus and gi
// modules load, which the script needs at its start.
bool FakeLogind::available() {
  return ts::find_program("/usr/bin/python3") && ts::run({"/usr/bin/python3", "-c", "import dbus, gi"}).status == 0;
}

FakeLogind::FakeLogind(FakeLogindOptions o) {
  const auto script = dir_.path() / "logind.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python is started on it.
  std::ofstream(script) << kScript;
  const auto out = dir_.path() / "logind.out";
  ts::Process::Options po;
  po.stdout_path = out;
  po.stderr_path = dir_.path() / "logind.err";
  // A "-" makes the script skip the session bus altogether, so no notification server is
  // registered and no notices file is written.
  const std::string notices = o.notifications ? (dir_.path() / "notices").string() : "-";
  std::vector<std::string> argv{"/usr/bin/python3", script.string(), system_.address(), (dir_.path() / "command").string(),
                                notices};
  // The session bus of the world, for the notifications.
  if (o.notifications) po.env = {"DBUS_SESSION_BUS_ADDRESS=" + World::get().bus().address()};
  // The script prints "ready" only after its bus names are taken, its objects exported and the
  // poll timer set. An empty result here leaves ready_ false rather than throwing.
  process_ = std::make_unique<ts::Process>(argv, po);
  ready_ = !read_when_ends_with(out, "ready\n", 20s).empty();
}

FakeLogind::~FakeLogind() = default;

// Python's tracebacks land here, for instance when a bus name could not be taken.
std::string FakeLogind::log() const { return ts::read_file(dir_.path() / "logind.err"); }

// Appending keeps words the script has not yet taken: lock() then sleep(true) within one poll
// leaves "lock" and "sleep" on two lines, and both signals go out in that order. The script
// ignores words it does not know.
void FakeLogind::send(const std::string& command) {
  std::ofstream(dir_.path() / "command", std::ios::app) << command << "\n";
}

void FakeLogind::lock() { send("lock"); }
// True sends PrepareForSleep(True), as before a suspend, and false sends PrepareForSleep(False),
// as after the resume.
void FakeLogind::sleep(bool going) { send(going ? "sleep" : "wake"); }

// One line per Notify call, summary and body split by a tab, oldest first. The file appears with
// the first notification, so until then the result is empty.
std::string FakeLogind::notices() const {
  std::error_code ec;
  if (!fs::exists(dir_.path() / "notices", ec)) return "";
  return ts::read_file(dir_.path() / "notices");
}

}  // namespace korvane::acceptance
