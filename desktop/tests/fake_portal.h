#pragma once
// A stand-in desktop portal on a session bus: its Settings interface with one
// stored "org.freedesktop.appearance" "color-scheme" value, answered through
// ReadOne (unless `read_one` is off: an older portal) and Read, and its
// SettingChanged signal. Serves on a thread of its own until dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

namespace korvane::desktop::testing {

class FakePortal {
public:
  static constexpr const char* kName = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kIface = "org.freedesktop.portal.Settings";

  // `address`: the bus to serve on; empty: the session bus of the environment.
  FakePortal(std::uint32_t value, bool read_one, const std::string& address = {}) : value_(value) {
    if (address.empty()) {
      conn_ = sdbus::createSessionBusConnection(kName);
    } else {
      conn_ = sdbus::createSessionBusConnectionWithAddress(address);
      conn_->requestName(kName);
    }
    obj_ = sdbus::createObject(*conn_, kPath);
    auto check = [](const std::string& ns, const std::string& key) {
      if (ns != "org.freedesktop.appearance" || key != "color-scheme")
        throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "no such setting");
    };
    if (read_one)
      obj_->registerMethod("ReadOne").onInterface(kIface).implementedAs([this, check](const std::string& ns, const std::string& key) {
        check(ns, key);
        return sdbus::Variant(value_.load());
      });
    obj_->registerMethod("Read").onInterface(kIface).implementedAs([this, check](const std::string& ns, const std::string& key) {
      check(ns, key);
      return sdbus::Variant(sdbus::Variant(value_.load()));
    });
    obj_->registerSignal("SettingChanged").onInterface(kIface).withParameters<std::string, std::string, sdbus::Variant>();
    obj_->finishRegistration();
    conn_->enterEventLoopAsync();
  }
  ~FakePortal() { conn_->leaveEventLoop(); }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  void change(const std::string& key, sdbus::Variant v) {
    if (key == "color-scheme" && v.containsValueOfType<std::uint32_t>()) value_ = v.get<std::uint32_t>();
    obj_->emitSignal("SettingChanged").onInterface(kIface).withArguments(std::string("org.freedesktop.appearance"), key, v);
  }

private:
  std::atomic<std::uint32_t> value_;
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
};

}  // namespace korvane::desktop::testing
