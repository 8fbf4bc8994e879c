/*
 * Decides whether a session bus address has to be named, and returns one only when three checks in
 * turn find nothing: a non-empty address already set, anything existing at the usual socket path,
 * and a dbus-launch on PATH.
 */
#include "desktop/entry/session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace korvane::desktop::entry {

namespace {
bool executable_on_path(const Env& env, std::string_view name) {
  const auto path = env("PATH");
  if (!path) return false;
  std::string_view rest = *path;
  // PATH "/a::/b" is tried as "/a", ".", "/b"; the last part has no colon after it, so it is
  // tested before the loop gives up.
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry is the working folder
    const std::string file = dir + "/" + std::string(name);
    struct stat st {};
    // The regular-file test is needed because a folder can pass X_OK too.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}
}  // namespace

std::optional<std::string> idle_session_bus(const Env& env, uid_t uid) {
  if (auto set = env("DBUS_SESSION_BUS_ADDRESS"); set && !set->empty()) return std::nullopt;
  const auto runtime = env("XDG_RUNTIME_DIR");
  const std::string socket =
      (runtime && !runtime->empty() ? *runtime : "/run/user/" + std::to_string(uid)) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) == 0) return std::nullopt;  // a bus may answer there
  if (executable_on_path(env, "dbus-launch")) return std::nullopt;
  return "unix:path=" + socket;
}

}  // namespace korvane::desktop::entry
