/*
 * Queues show and withdraw requests from callers' threads and carries them out on one worker
 * thread, which holds the D-Bus connection and turns the server's signals into events. A public
 * call pushes a request under the queue lock and then wakes the worker through an eventfd. The
 * worker swaps out the whole queue, handles it in order, hands the collected events to a route or
 * the fallback sink, and sleeps in poll. Bus state is local to the worker and needs no lock; the
 * queue and the routes each have their own mutex. No sink runs under the queue lock, so a sink may
 * queue requests itself.
 */
#include "platform-desktop/notifier/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

namespace korvane::notifier {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kIface = "org.freedesktop.Notifications";

// A variable that is set but empty counts as unset. With neither variable, user 1000 gets
// unix:path=/run/user/1000/bus.
std::string bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  return "unix:path=" + (r && *r ? std::string(r) : "/run/user/" + std::to_string(::geteuid())) + "/bus";
}

struct Shown {
  std::string target;
  std::vector<Action> actions;
  bool takes_reply = false;  // offered with the server's reply field
};

constexpr const char* kReplyAction = "inline-reply";

// Everything that lives while the bus is reachable.
struct Bus {
  // Declared before the proxy so that it is destroyed after it: the proxy works on this connection
  // by reference.
  std::unique_ptr<sdbus::IConnection> conn;
  std::unique_ptr<sdbus::IProxy> owner;     // by the owner's unique name: calls and signals
  std::string owner_name;
  bool inline_reply = false;  // the owner's capabilities, read once per owner
  // From the caller's key to the server's id. An entry outlives its click target: after a click
  // the id stays, so the same key can still be replaced or withdrawn until the server reports it
  // closed.
  std::map<std::string, std::uint32_t> shown_ids;
  std::map<std::string, Shown> click_targets;
};

// Scans the map backwards, from id to key. An id without an entry, such as that of a notification
// already withdrawn, gives nullopt, and the signal handlers then do nothing.
std::optional<std::string> key_of_id(const Bus& b, std::uint32_t id) {
  for (const auto& [key, shown] : b.shown_ids)
    if (shown == id) return key;
  return std::nullopt;
}

}  // namespace

// Reads only the input, so the ampersands it inserts are not escaped again. An input that already
// holds "&lt;" comes out as "&amp;lt;" and is shown as typed.
std::string escape_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

namespace {

struct Show {
  Notification n;
};
struct Withdraw {
  std::string key;
};
using Request = std::variant<Show, Withdraw>;

}  // namespace

struct Notifier::Shared {
  std::function<void(Event)> sink;
  std::string desktop_entry;
  std::mutex m;
  std::deque<Request> queue;
  bool closing = false;
  int wake_fd = -1;
  // Recursive: a sink may drop its own route (or another) while it runs.
  std::recursive_mutex routes_m;
  std::map<std::string, std::function<void(Event)>> routes;  // by key prefix

  void deliver(Event e);
  static void run(std::shared_ptr<Shared> s);
  // Runs when the last holder lets go, be it the Notifier, a Route or the worker, so the
  // descriptor stays open while the worker may poll it.
  ~Shared() { ::close(wake_fd); }
};

Notifier::Notifier(std::function<void(Event)> sink, std::string desktop_entry) : s_(std::make_shared<Shared>()) {
  s_->sink = std::move(sink);
  s_->desktop_entry = std::move(desktop_entry);
  // Non-blocking, so reading a zero counter returns at once. Several writes add up in the counter
  // and are cleared by one read.
  s_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The flag is set before the write, so the worker finds it when it wakes. Requests still queued by
// then are dropped, not shown.
Notifier::~Notifier() {
  {
    std::lock_guard l(s_->m);
    s_->closing = true;
  }
  std::uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
  if (thread_.joinable()) {
    // A sink may destroy the Notifier, and sinks run on this very thread, which cannot join
    // itself. Detached, it keeps its own reference to Shared and leaves at the next look at the
    // flag.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

Notifier::Route::~Route() {
  std::lock_guard l(s_->routes_m);
  s_->routes.erase(prefix_);
}

std::unique_ptr<Notifier::Route> Notifier::route(std::string prefix, std::function<void(Event)> sink) {
  std::lock_guard l(s_->routes_m);
  s_->routes[prefix] = std::move(sink);
  return std::unique_ptr<Route>(new Route(s_, std::move(prefix)));
}

void Notifier::Shared::deliver(Event e) {
  std::lock_guard l(routes_m);
  // The longest prefix that fits takes it.
  const std::function<void(Event)>* to = nullptr;
  // With routes "mail" and "mail/work", the key "mail/work/7" goes to the second, whose size 9
  // beats 4. The test for a null `to` lets an empty prefix match too, as its size 0 is not greater
  // than 0.
  std::size_t best = 0;
  for (const auto& [prefix, f] : routes)
    if (e.key.starts_with(prefix) && (!to || prefix.size() > best)) to = &f, best = prefix.size();
  if (!to) {
    if (sink) sink(std::move(e));
    return;
  }
  // A copy: the sink may drop its route while it runs.
  auto f = *to;
  // A route with an empty function swallows its events; they do not fall back to the general sink.
  if (f) f(std::move(e));
}

void Notifier::wake() {
  {
    std::lock_guard l(s_->m);
    // Checked and started under the lock, so two callers making the first request together start
    // one thread.
    if (!thread_.joinable() && !s_->closing) thread_ = std::jthread([s = s_] { Shared::run(s); });
  }
  // The counter keeps the wake-up even if the worker is not in poll yet, so a request pushed just
  // after its swap is not slept through.
  std::uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
}

void Notifier::notify(Notification n) {
  {
    std::lock_guard l(s_->m);
    s_->queue.push_back(Show{std::move(n)});
  }
  wake();
}

void Notifier::withdraw(std::string key) {
  {
    std::lock_guard l(s_->m);
    s_->queue.push_back(Withdraw{std::move(key)});
  }
  wake();
}

void Notifier::Shared::run(std::shared_ptr<Shared> self) {
  Shared& me = *self;
  std::unique_ptr<Bus> bus;
  // Signal handlers only append here. The sinks are called later from the main loop, outside the
  // bus processing, and events collected before the bus is lost are still delivered.
  std::vector<Event> pending_events;

  // The signals are taken only from the process that owns the name now, so
  // another client on the bus cannot click a notification for the user.
  auto subscribe = [&](Bus& b) {
    b.owner = sdbus::createProxy(*b.conn, b.owner_name, kPath);
    auto* owner = b.owner.get();
    auto from_owner = [&b, owner] {
      const auto* msg = owner->getCurrentlyProcessedMessage();
      return msg && msg->getSender() == b.owner_name;
    };
    b.owner->uponSignal("NotificationClosed").onInterface(kIface).call([&b, from_owner](std::uint32_t id, std::uint32_t) {
      if (!from_owner()) return;
      if (auto key = key_of_id(b, id)) {
        b.click_targets.erase(*key);
        b.shown_ids.erase(*key);
      }
    });
    b.owner->uponSignal("ActionInvoked").onInterface(kIface).call([&b, from_owner, &pending_events](std::uint32_t id,
                                                                                                 const std::string& action) {
      if (!from_owner()) return;
      auto key = key_of_id(b, id);
      if (!key) return;
      auto it = b.click_targets.find(*key);
      if (it == b.click_targets.end()) return;
      // A notification acts once: its target goes with the event it made.
      if (action == "default") {
        pending_events.push_back(Event{Event::Kind::activate, it->second.target, *key, {}, false});
        b.click_targets.erase(it);
        return;
      }
      for (const auto& a : it->second.actions) {
        if (a.id != action) continue;
        if (a.activate_only) pending_events.push_back(Event{Event::Kind::activate, it->second.target, *key, {}, false});
        else pending_events.push_back(Event{Event::Kind::action, it->second.target, *key, a.id, a.flag});
        b.click_targets.erase(it);
        return;
      }
    });
    b.owner->uponSignal("NotificationReplied").onInterface(kIface).call([&b, from_owner, &pending_events](
                                                                          std::uint32_t id, const std::string& text) {
      if (!from_owner()) return;
      auto key = key_of_id(b, id);
      if (!key) return;
      auto it = b.click_targets.find(*key);
      // Text is taken only where a reply field was offered and the notification has not acted yet.
      if (it == b.click_targets.end() || !it->second.takes_reply) return;
      pending_events.push_back(Event{Event::Kind::reply, it->second.target, *key, "reply", false, text});
      b.click_targets.erase(it);
    });
    // Has to follow the handlers above: they take effect with this call.
    b.owner->finishRegistration();
  };

  auto handle = [&](Request& r) {
    if (!bus) {
      try {
        auto b = std::make_unique<Bus>();
        b->conn = sdbus::createSessionBusConnectionWithAddress(bus_address());
        bus = std::move(b);
      } catch (const sdbus::Error&) {
        return;  // no bus: this request is lost, the next one tries again
      }
    }
    Bus& b = *bus;
    try {
      // Asked again for each request, so a restarted server is noticed before an id from the old
      // one is used.
      std::string owner;
      auto dbus = sdbus::createProxy(*b.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      dbus->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kName)).storeResultsTo(owner);
      if (owner != b.owner_name) {
        // Another server process: its ids mean nothing to ours.
        b.shown_ids.clear();
        b.click_targets.clear();
        b.owner.reset();
        // Set before subscribing, because the proxy and the sender check are both built on this
        // name.
        b.owner_name = owner;
        subscribe(b);
        // What this server process offers; asked once, as it cannot change while it runs.
        std::vector<std::string> caps;
        b.owner->callMethod("GetCapabilities").onInterface(kIface).storeResultsTo(caps);
        b.inline_reply = std::find(caps.begin(), caps.end(), kReplyAction) != caps.end();
      }
    } catch (const sdbus::Error&) {
      // With the name cleared, the next request takes the new-owner path and subscribes afresh,
      // even if the same process answers. The current request is lost.
      b.owner_name.clear();
      b.owner.reset();
      return;
    }
    if (auto* w = std::get_if<Withdraw>(&r)) {
      // Goes even when no id is known, so a click that comes in late makes no event.
      b.click_targets.erase(w->key);
      if (auto it = b.shown_ids.find(w->key); it != b.shown_ids.end()) {
        const std::uint32_t id = it->second;
        b.shown_ids.erase(it);
        try {
          b.owner->callMethod("CloseNotification").onInterface(kIface).withArguments(id);
        } catch (const sdbus::Error&) {
        }
      }
      return;
    }
    auto& n = std::get<Show>(r).n;
    // A flat list of pairs, id then label: an action "open" labelled "Open" adds two entries after
    // the default pair. `kept` holds just the offered actions, which ActionInvoked searches later.
    std::vector<std::string> actions{"default", ""};
    std::vector<Action> kept;
    for (const auto& a : n.actions) {
      if (a.label.empty()) continue;  // an action without a text is not offered
      actions.push_back(a.id);
      actions.push_back(a.label);
      kept.push_back(a);
    }
    const bool takes_reply = b.inline_reply && !n.reply_label.empty();
    if (takes_reply) {
      actions.push_back(kReplyAction);
      actions.push_back(n.reply_label);
    }
    b.click_targets[n.key] = Shown{n.target, std::move(kept), takes_reply};
    std::map<std::string, sdbus::Variant> hints;
    hints["desktop-entry"] = sdbus::Variant(me.desktop_entry);
    if (!n.sound) hints["suppress-sound"] = sdbus::Variant(true);
    const auto old = b.shown_ids.find(n.key);
    // Zero asks the server for a new notification; a known id replaces that one in place.
    const std::uint32_t replaces = old == b.shown_ids.end() ? 0 : old->second;
    try {
      std::uint32_t id = 0;
      b.owner->callMethod("Notify")
          .onInterface(kIface)
          .withArguments(std::string("Korvane"), replaces, std::string(), n.summary, escape_body(n.body), actions, hints,
                         std::int32_t{-1})
          .storeResultsTo(id);
      b.shown_ids[n.key] = id;
    } catch (const sdbus::Error&) {
      // The id of an earlier notification under this key stays, so it can still be withdrawn or
      // replaced.
      b.click_targets.erase(n.key);
    }
  };

  for (;;) {
    std::deque<Request> work;
    bool closing = false;
    {
      std::lock_guard l(me.m);
      // Taking the whole queue at once keeps the lock short: callers do not wait for the bus calls
      // that follow.
      work.swap(me.queue);
      closing = me.closing;
    }
    if (closing) return;
    // What the server said before a request is taken in before it.
    auto drain = [&] {
      if (!bus) return;
      try {
        while (bus->conn->processPendingRequest()) {
        }
      } catch (const sdbus::Error&) {
        bus.reset();  // the bus went away: back to idle
      }
    };
    drain();
    for (auto& r : work) {
      handle(r);
      drain();
    }
    // A request queued by a sink here raises the eventfd, so the poll below returns at once and
    // the loop picks it up.
    for (auto& e : pending_events) me.deliver(std::move(e));
    pending_events.clear();
    // Without a bus only the eventfd is polled, with no timeout: the thread sleeps until the next
    // request or the end.
    pollfd fds[2] = {{me.wake_fd, POLLIN, 0}, {-1, 0, 0}};
    int timeout = -1;
    if (bus) {
      const auto pd = bus->conn->getEventLoopPollData();
      fds[1] = {pd.fd, pd.events, 0};
      timeout = pd.getPollTimeout();
    }
    ::poll(fds, bus ? 2 : 1, timeout);
    // Reading resets the counter; left non-zero, it would make each later poll return immediately.
    if (fds[0].revents & POLLIN) {
      std::uint64_t n = 0;
      (void)!::read(me.wake_fd, &n, sizeof n);
    }
    // The id and click tables go with the bus, so the next request reconnects and starts with
    // empty ones.
    if (bus && (fds[1].revents & (POLLHUP | POLLERR))) bus.reset();
  }
}

}  // namespace korvane::notifier
