#pragma once
// A Notifications service of our own for tests: it records Notify and
// CloseNotification and emits ActionInvoked and NotificationClosed on demand.
// Each one has a connection (so a unique name) of its own, like a server process.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace korvane::notifier::testing {

constexpr const char* kIface = "org.freedesktop.Notifications";

struct NotifyCall {
  std::uint32_t replaces = 0;
  std::string app, summary, body;
  std::vector<std::string> actions;
  bool has_entry = false, silent = false;
  std::string sender;  // the caller's unique name on the bus: one per connection
};

// One server process's worth of the service: its own connection, so its
// own unique name.
class FakeService {
public:
  explicit FakeService(const std::string& address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    obj_ = sdbus::createObject(*conn_, "/org/freedesktop/Notifications");
    obj_->registerMethod("GetCapabilities").onInterface(kIface).implementedAs([] {
      return std::vector<std::string>{"actions", "body"};
    });
    obj_->registerMethod("Notify").onInterface(kIface).implementedAs(
        [this](const std::string& app, std::uint32_t replaces, const std::string&, const std::string& summary,
               const std::string& body, const std::vector<std::string>& actions,
               const std::map<std::string, sdbus::Variant>& hints, std::int32_t) {
          std::lock_guard l(m_);
          const auto* msg = obj_->getCurrentlyProcessedMessage();
          NotifyCall c{replaces, app, summary, body, actions, hints.contains("desktop-entry"),
                       hints.contains("suppress-sound"), msg ? msg->getSender() : std::string()};
          calls_.push_back(c);
          return replaces ? replaces : ++next_;
        });
    obj_->registerMethod("CloseNotification").onInterface(kIface).implementedAs([this](std::uint32_t id) {
      std::lock_guard l(m_);
      closed_.push_back(id);
    });
    obj_->registerSignal("ActionInvoked").onInterface(kIface).withParameters<std::uint32_t, std::string>();
    obj_->registerSignal("NotificationClosed").onInterface(kIface).withParameters<std::uint32_t, std::uint32_t>();
    obj_->finishRegistration();
    conn_->requestName("org.freedesktop.Notifications");
    conn_->enterEventLoopAsync();
  }
  ~FakeService() {
    conn_->releaseName("org.freedesktop.Notifications");
    conn_->leaveEventLoop();
  }
  void invoke(std::uint32_t id, const std::string& action) {
    obj_->emitSignal("ActionInvoked").onInterface(kIface).withArguments(id, action);
  }
  void close(std::uint32_t id) {
    obj_->emitSignal("NotificationClosed").onInterface(kIface).withArguments(id, std::uint32_t{2});
  }
  std::vector<NotifyCall> calls() {
    std::lock_guard l(m_);
    return calls_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard l(m_);
    return closed_;
  }

private:
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> obj_;
  std::mutex m_;
  std::vector<NotifyCall> calls_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_ = 0;
};

}  // namespace korvane::notifier::testing
