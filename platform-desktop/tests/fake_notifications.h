#pragma once
// A Notifications service of our own for tests: it records Notify and
// CloseNotification and emits ActionInvoked, NotificationClosed and (when it
// offers typed replies) NotificationReplied on demand. Each one has a
// connection (so a unique name) of its own, like a server process.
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
  std::uint32_t id = 0;  // what the server answered
};

// One server process's worth of the service: its own connection, so its
// own unique name.
class FakeService {
public:
  // `inline_reply`: the server offers a reply field in its notifications.
  explicit FakeService(const std::string& address, bool inline_reply = false) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    obj_ = sdbus::createObject(*conn_, "/org/freedesktop/Notifications");
    obj_->registerMethod("GetCapabilities").onInterface(kIface).implementedAs([this, inline_reply] {
      std::lock_guard l(m_);
      ++capability_reads_;
      std::vector<std::string> caps{"actions", "body"};
      if (inline_reply) caps.push_back("inline-reply");
      return caps;
    });
    obj_->registerMethod("Notify").onInterface(kIface).implementedAs(
        [this](const std::string& app, std::uint32_t replaces, const std::string&, const std::string& summary,
               const std::string& body, const std::vector<std::string>& actions,
               const std::map<std::string, sdbus::Variant>& hints, std::int32_t) {
          std::lock_guard l(m_);
          const auto* msg = obj_->getCurrentlyProcessedMessage();
          NotifyCall c{replaces, app, summary, body, actions, hints.contains("desktop-entry"),
                       hints.contains("suppress-sound"), msg ? msg->getSender() : std::string()};
          c.id = replaces ? replaces : ++next_;
          calls_.push_back(c);
          return c.id;
        });
    obj_->registerMethod("CloseNotification").onInterface(kIface).implementedAs([this](std::uint32_t id) {
      std::lock_guard l(m_);
      closed_.push_back(id);
    });
    obj_->registerSignal("ActionInvoked").onInterface(kIface).withParameters<std::uint32_t, std::string>();
    obj_->registerSignal("NotificationClosed").onInterface(kIface).withParameters<std::uint32_t, std::uint32_t>();
    obj_->registerSignal("NotificationReplied").onInterface(kIface).withParameters<std::uint32_t, std::string>();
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
  // What the user typed into the notification's reply field.
  void reply(std::uint32_t id, const std::string& text) {
    obj_->emitSignal("NotificationReplied").onInterface(kIface).withArguments(id, text);
  }
  int capability_reads() {
    std::lock_guard l(m_);
    return capability_reads_;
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
  int capability_reads_ = 0;
};

}  // namespace korvane::notifier::testing
