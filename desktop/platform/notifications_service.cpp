// The notification service: the session-bus side of desktop notifications.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "desktop/platform/notifications.h"

namespace korvane::desktop::platform {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
using SignalChannel = async::Channel<ServiceSignal>;

// One connection to the session bus with the proxies the service needs. Every
// call blocks until the reply, so it is used from the blocking pool only; the
// connection's own thread receives the signals. sdbus-c++ reports failures as
// exceptions: they are caught here, at the call.
class Bus {
public:
  static std::unique_ptr<Bus> connect(const std::shared_ptr<SignalChannel>& signals) noexcept {
    try {
      auto bus = std::unique_ptr<Bus>(new Bus);
      bus->conn_ = sdbus::createSessionBusConnection();
      const std::string iface(kNotificationsInterface);
      bus->service_ = sdbus::createProxy(*bus->conn_, iface, kPath);
      auto* proxy = bus->service_.get();
      auto sender = [proxy] {
        const auto* msg = proxy->getCurrentlyProcessedMessage();
        return msg ? msg->getSender() : std::string();
      };
      proxy->uponSignal("ActionInvoked").onInterface(iface).call([=](std::uint32_t id, const std::string& key) {
        signals->try_send(ServiceSignal{iface, "ActionInvoked", id, key, sender()});
      });
      proxy->uponSignal("NotificationClosed").onInterface(iface).call([=](std::uint32_t id, std::uint32_t) {
        signals->try_send(ServiceSignal{iface, "NotificationClosed", id, {}, sender()});
      });
      proxy->finishRegistration();
      bus->daemon_ = sdbus::createProxy(*bus->conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      bus->conn_->enterEventLoopAsync();
      bus->running_ = true;
      return bus;
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  ~Bus() {
    // The signal thread goes before the proxies it calls into.
    if (running_) conn_->leaveEventLoop();
  }

  bool capabilities() noexcept {
    try {
      std::vector<std::string> caps;
      service_->callMethod("GetCapabilities").onInterface(std::string(kNotificationsInterface)).storeResultsTo(caps);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  std::optional<std::string> owner() noexcept {
    try {
      std::string name;
      daemon_->callMethod("GetNameOwner")
          .onInterface("org.freedesktop.DBus")
          .withArguments(std::string(kNotificationsInterface))
          .storeResultsTo(name);
      return name;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Sent to the owner's unique name, so a notification never reaches a service
  // that took the name over in between.
  std::optional<std::uint32_t> notify(const std::string& owner, std::uint32_t replaces,
                                      const NotificationRequest& request) noexcept {
    try {
      if (!owner_proxy_ || owner_name_ != owner) {
        owner_proxy_ = sdbus::createProxy(*conn_, owner, kPath);
        owner_name_ = owner;
      }
      // "default" first, so a click on the body is reported even without buttons.
      std::vector<std::string> actions{"default", ""};
      for (auto& [id, label] : notification_actions(request)) {
        actions.push_back(std::move(id));
        actions.push_back(std::move(label));
      }
      std::map<std::string, sdbus::Variant> hints;
      for (const auto& [name, value] : notification_hints(request.sound)) {
        if (const auto* text = std::get_if<std::string>(&value)) hints.emplace(name, sdbus::Variant(*text));
        else hints.emplace(name, sdbus::Variant(std::get<bool>(value)));
      }
      std::uint32_t id = 0;
      owner_proxy_->callMethod("Notify")
          .onInterface(std::string(kNotificationsInterface))
          .withArguments(std::string("Korvane"), replaces, std::string(), request.title, escape_body(request.body),
                         actions, hints, std::int32_t{-1})
          .storeResultsTo(id);
      return id;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

private:
  Bus() = default;
  // Declared first: destroyed after every proxy on it.
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IProxy> service_;
  std::unique_ptr<sdbus::IProxy> daemon_;
  std::unique_ptr<sdbus::IProxy> owner_proxy_;
  std::string owner_name_;
  bool running_ = false;
};

// What one connection knows; dropped with it.
struct Connected {
  std::string owner;  // empty: unknown
  std::unordered_map<std::string, std::uint32_t> shown;  // by key
  PendingNotifications pending;
};

// Shows one request; a failure drops it (and a failed owner look-up forgets the owner).
void show(Bus& bus, Connected& state, const NotificationRequest& request) {
  if (state.owner.empty() && !bus.capabilities()) return;
  auto owner = bus.owner();
  if (!owner) {
    state.owner.clear();
    return;
  }
  // Identifiers of another server process mean nothing to this one.
  if (*owner != state.owner) {
    state.shown.clear();
    state.pending = PendingNotifications{};
    state.owner = *owner;
  }
  std::uint32_t replaces = 0;
  if (auto it = state.shown.find(request.key); !request.key.empty() && it != state.shown.end()) replaces = it->second;
  auto id = bus.notify(state.owner, replaces, request);
  if (!id) return;
  if (!request.key.empty()) state.shown[request.key] = *id;
  state.pending.add(*id, request.target);
}

}  // namespace

asio::awaitable<void> run_notification_service(std::shared_ptr<RequestChannel> requests,
                                               std::shared_ptr<EventChannel> events, async::CoreRuntime& runtime) {
  using namespace asio::experimental::awaitable_operators;
  // Idle: no connection until a request needs one.
  while (auto first = co_await requests->receive()) {
    auto signals = std::make_shared<SignalChannel>(std::numeric_limits<std::size_t>::max());
    auto open = [signals] { return Bus::connect(signals); };
    std::unique_ptr<Bus> bus = co_await async::run_blocking(runtime, open);
    if (!bus) continue;  // no session bus: the request is dropped, the next one tries again
    Connected state;
    NotificationRequest pending_request = std::move(*first);
    auto serve = [&bus, &state, &pending_request] { show(*bus, state, pending_request); };
    co_await async::run_blocking(runtime, serve);
    bool closed = false;
    while (!closed) {
      auto next_request = requests->receive();
      auto next_signal = signals->receive();
      auto next = co_await async::on_a_strand(std::move(next_request) || std::move(next_signal));
      if (next.index() == 0) {
        auto& request = std::get<0>(next);
        if (!request) {
          closed = true;
          break;
        }
        pending_request = std::move(*request);
        co_await async::run_blocking(runtime, serve);
        continue;
      }
      auto& signal = std::get<1>(next);
      if (!signal) break;
      // Only the service we talked to speaks for its notifications.
      if (state.owner.empty() || signal->sender != state.owner) continue;
      if (auto event = state.pending.on_service_signal(*signal)) events->try_send(*event);
    }
    // Joining the signal thread blocks: done on the pool.
    auto drop = [&bus] { bus.reset(); };
    co_await async::run_blocking(runtime, drop);
    if (closed) break;
  }
  events->close();
}

}  // namespace korvane::desktop::platform
