#pragma once
// A private D-Bus session bus (dbus-daemon --nofork --print-address with our own session
// config: one unix socket, allow-all policy, no service activation) in a temporary folder, optionally with gnome-keyring's Secret Service unlocked on it
// (gnome-keyring-daemon --foreground --unlock --components=secrets, password on stdin),
// and a private "system" bus for logind-style fakes. Every daemon is our child, stopped
// by its PID. Constructors throw std::runtime_error with the daemon's log on failure.
//
// Clients in child processes: run(argv, input, session.env()). In-process clients:
// ScopedEnv e(session.env()); (sets DBUS_SESSION_BUS_ADDRESS, HOME, XDG_* for the scope).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace korvane::testsupport {

struct DbusSessionOptions {
  bool keyring = true;           // start gnome-keyring's Secret Service, unlocked
  std::string keyring_password;  // empty: a random one
  std::chrono::milliseconds start_timeout{10000};
};

class DbusSession {
public:
  explicit DbusSession(DbusSessionOptions options = {});
  ~DbusSession();
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  static bool available(bool keyring = true);  // dbus-daemon, dbus-send (+ gnome-keyring-daemon)

  // The value for DBUS_SESSION_BUS_ADDRESS ("unix:path=...,guid=...").
  const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
  // XDG_RUNTIME_DIR, all inside the temporary folder.
  std::vector<std::string> env() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime_dir() const { return dir_ / "runtime"; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }  // keyrings live in data/keyrings
  const std::string& keyring_password() const { return keyring_password_; }
  int bus_pid() const { return bus_pid_; }
  int keyring_pid() const { return keyring_pid_; }  // -1 without the keyring
  std::filesystem::path bus_log_path() const { return dir_ / "bus.log"; }
  std::filesystem::path keyring_log_path() const { return dir_ / "keyring.log"; }
  std::chrono::milliseconds startup_time() const { return startup_; }

private:
  TempDir dir_{"korvane-dbus"};
  std::string address_;
  std::string keyring_password_;
  int bus_pid_ = -1;
  int keyring_pid_ = -1;
  Process bus_;
  Process keyring_;  // declared after bus_: stopped first
  std::chrono::milliseconds startup_{0};
};

// A private bus of type "system" with an allow-all policy, for fakes of system services.
class DbusSystemBus {
public:
  explicit DbusSystemBus(std::chrono::milliseconds start_timeout = std::chrono::seconds(10));
  ~DbusSystemBus();
  DbusSystemBus(const DbusSystemBus&) = delete;
  DbusSystemBus& operator=(const DbusSystemBus&) = delete;

  // The value for DBUS_SYSTEM_BUS_ADDRESS ("unix:path=...").
  const std::string& address() const { return address_; }
  std::vector<std::string> env() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}; }
  int pid() const { return pid_; }
  std::filesystem::path config_path() const { return dir_ / "system.conf"; }
  std::filesystem::path log_path() const { return dir_ / "bus.log"; }
  std::chrono::milliseconds startup_time() const { return startup_; }

private:
  TempDir dir_{"korvane-sysbus"};
  std::string address_;
  int pid_ = -1;
  Process bus_;
  std::chrono::milliseconds startup_{0};
};

}  // namespace korvane::testsupport
