#include "testsupport/dbus_session.h"

#include <sys/stat.h>

#include <stdexcept>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace korvane::testsupport {

namespace {
// A bus of the given type on one unix socket, open to everyone, without activation.
std::string bus_config(const std::string& type, const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>" + type + "</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Starts dbus-daemon with --nofork --print-address=1 and waits for the address line.
std::string start_bus(Process& proc, std::vector<std::string> argv, const fs::path& addr_file, const fs::path& log,
                      milliseconds timeout, const std::string& what) {
  Process::Options po;
  po.stdout_path = addr_file;
  po.dies_with_starter = true;  // gone with a test that crashes or is killed
  po.stderr_path = log;
  proc = Process(std::move(argv), po);
  std::string address;
  bool up = wait_started(
      proc,
      [&] {
        std::string a = read_file(addr_file);
        auto nl = a.find('\n');
        if (nl == std::string::npos) return false;
        address = a.substr(0, nl);
        return true;
      },
      timeout);
  if (!up || address.empty()) {
    proc.stop();
    throw_peer_error(what + " did not start", log);
  }
  return address;
}
}  // namespace

bool DbusSession::available(bool keyring) {
  return find_program("dbus-daemon") && find_program("dbus-send") &&
         (!keyring || find_program("gnome-keyring-daemon"));
}

DbusSession::DbusSession(DbusSessionOptions o) : keyring_password_(o.keyring_password) {
  auto t0 = steady_clock::now();
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
    fs::create_directories(dir_ / sub);
    chmod((dir_ / sub).c_str(), 0700);
  }
  // Our own session config: no service directories, so nothing is auto-started. (An
  // activated gnome-keyring would take the Secret Service name, locked, before ours.)
  write_file(dir_ / "session.conf", bus_config("session", (dir_ / "bus").string()));
  address_ = start_bus(bus_, {"dbus-daemon", "--config-file=" + (dir_ / "session.conf").string(), "--nofork",
                              "--print-address=1"},
                       dir_ / "address", bus_log_path(), o.start_timeout, "dbus-daemon (session)");
  bus_pid_ = bus_.pid();
  if (o.keyring) {
    if (keyring_password_.empty()) keyring_password_ = random_hex(12);
    Process::Options po;
    po.stdout_path = keyring_log_path();
    po.dies_with_starter = true;
    po.env = env();
    po.stdin_text = keyring_password_;
    // The daemon now and then aborts on a property read that comes while it
    // is still starting (a GLib assertion of its own): such a start is tried
    // again with a fresh daemon, a daemon that runs but stays locked is not.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      const auto started = steady_clock::now();
      keyring_ = Process({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, po);
      keyring_pid_ = keyring_.pid();
      // Ready once the default collection answers and says it is unlocked.
      up = wait_started(
          keyring_,
          [&] {
            auto owner = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"},
                             std::nullopt, env(), seconds(5));
            if (owner.output.find("boolean true") == std::string::npos) return false;
            auto r = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                          "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties.Get",
                          "string:org.freedesktop.Secret.Collection", "string:Locked"},
                         std::nullopt, env(), seconds(5));
            return r.status == 0 && r.output.find("boolean false") != std::string::npos;
          },
          o.start_timeout, milliseconds(5));
      // The whole wait used up: a daemon that stayed locked, not one that died.
      if (!up && steady_clock::now() - started >= o.start_timeout) break;
    }
    if (!up) {
      keyring_.stop();
      bus_.stop();
      throw_peer_error("gnome-keyring-daemon did not unlock its login collection", keyring_log_path());
    }
  }
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

DbusSession::~DbusSession() {
  keyring_.stop();
  bus_.stop();
}

std::vector<std::string> DbusSession::env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_,       "HOME=" + home().string(),
          "XDG_DATA_HOME=" + data_dir().string(),        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
          "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_RUNTIME_DIR=" + runtime_dir().string()};
}

DbusSystemBus::DbusSystemBus(milliseconds timeout) {
  auto t0 = steady_clock::now();
  write_file(config_path(), bus_config("system", (dir_ / "system_bus_socket").string()));
  address_ = start_bus(bus_, {"dbus-daemon", "--config-file=" + config_path().string(), "--nofork", "--print-address=1"},
                       dir_ / "address", log_path(), timeout, "dbus-daemon (system)");
  pid_ = bus_.pid();
  startup_ = duration_cast<milliseconds>(steady_clock::now() - t0);
}

DbusSystemBus::~DbusSystemBus() { bus_.stop(); }

}  // namespace korvane::testsupport
