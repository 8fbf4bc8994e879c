#pragma once
// Desktop notifications through the freedesktop Notifications service on the
// session bus: shown, replaced and withdrawn by a key of the caller's, with
// buttons whose answers come back as events. One thread of its own owns the
// bus connection; callers only queue requests and never wait. The program
// has one of these: each of its users takes a route for the keys it shows
// under, and hears the events of those alone.
#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace korvane::notifier {

struct Action {
  std::string id;     // the action key the server reports back
  std::string label;  // shown text (the caller translates it)
  bool activate_only = false;  // counts as a click on the notification itself
  bool flag = false;           // copied into the event
};

struct Notification {
  std::string target;  // the caller's, handed back in events
  std::string key;     // a later notification with the same key replaces this one
  std::string summary;
  std::string body;  // plain text (escaped for the server's markup here)
  std::vector<Action> actions;
  // Not empty: the notification takes a typed answer under this label, where
  // the server offers a reply field ("inline-reply"); elsewhere none is offered.
  std::string reply_label;
  bool sound = true;
};

struct Event {
  // reply: the user typed `text` into the notification's reply field.
  enum class Kind : std::uint8_t { activate, action, reply };
  Kind kind = Kind::activate;
  std::string target, key, action;
  bool flag = false;
  std::string text;
};

class Notifier {
  struct Shared;

public:
  // `sink` (may be empty) hears the events no route takes; sinks run on the
  // notifier's thread, which starts with the first request.
  explicit Notifier(std::function<void(Event)> sink, std::string desktop_entry = "dev.korvane.Korvane");
  explicit Notifier(std::string desktop_entry = "dev.korvane.Korvane") : Notifier(nullptr, std::move(desktop_entry)) {}
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify(Notification n);
  void withdraw(std::string key);

  // While held, the events of notifications whose key begins with `prefix`
  // go to `sink`. Dropping it waits for a call of the sink under way (unless
  // dropped from that call), so nothing reaches the sink afterwards.
  class Route {
  public:
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

  private:
    friend class Notifier;
    Route(std::shared_ptr<Shared> s, std::string prefix) : s_(std::move(s)), prefix_(std::move(prefix)) {}
    std::shared_ptr<Shared> s_;
    std::string prefix_;
  };
  [[nodiscard]] std::unique_ptr<Route> route(std::string prefix, std::function<void(Event)> sink);

private:
  void wake();

  // What the thread works with: it holds it too, so an owner that lets go
  // inside a sink (on the thread itself) leaves it nothing dangling.
  std::shared_ptr<Shared> s_;
  std::jthread thread_;
};

// The body as the server's markup takes it: "&", "<" and ">" escaped.
std::string escape_body(std::string_view body);

}  // namespace korvane::notifier
