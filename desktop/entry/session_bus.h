#pragma once
// The session bus address named before the window system starts.
#include <sys/types.h>

#include <optional>
#include <string>

#include "desktop/entry/environment.h"

namespace korvane::desktop::entry {

// The address to set when none is set and no bus can answer: no socket at
// the usual place ($XDG_RUNTIME_DIR/bus, else /run/user/<uid>/bus) and no
// dbus-launch on PATH to start one. Unnamed, Qt's accessibility bridge has
// libdbus run dbus-launch at the first event, which cannot start, and the
// window waits for that. The address named is that same usual socket (our
// own D-Bus users fall back to it too), so a bus started there later is found.
std::optional<std::string> idle_session_bus(const Env& env, uid_t uid);

}  // namespace korvane::desktop::entry
