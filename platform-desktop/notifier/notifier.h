#pragma once
// Desktop notifications through the freedesktop Notifications service on the
// session bus: shown, replaced and withdrawn by a key of the caller's, with
// buttons whose answers come back as events. One thread of its own owns the
// bus connection; callers only queue requests and never wait.
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  bool sound = true;
};

struct Event {
  enum class Kind : std::uint8_t { activate, action };
  Kind kind = Kind::activate;
  std::string target, key, action;
  bool flag = false;
};

class Notifier {
public:
  // `sink` runs on the notifier's thread.
  explicit Notifier(std::function<void(Event)> sink, std::string desktop_entry = "dev.korvane.Korvane");
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify(Notification n);
  void withdraw(std::string key);

private:
  struct Show {
    Notification n;
  };
  struct Withdraw {
    std::string key;
  };
  using Request = std::variant<Show, Withdraw>;
  void run();

  std::function<void(Event)> sink_;
  std::string desktop_entry_;
  std::mutex m_;
  std::deque<Request> queue_;
  bool closing_ = false;
  int wake_fd_ = -1;
  std::jthread thread_;
};

// The body as the server's markup takes it: "&", "<" and ">" escaped.
std::string escape_body(std::string_view body);

}  // namespace korvane::notifier
