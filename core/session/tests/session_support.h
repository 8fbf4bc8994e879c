#pragma once
// Helpers for session tests: reading a terminal's screen and its events.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "core/session/service.h"
#include "core/session/terminal_link.h"

namespace korvane::core::session::testing {

inline term::Dispatcher inline_dispatch() {
  return [](std::function<void()> fn) {
    fn();
    return true;
  };
}

inline std::string screen(const TerminalLink& link) {
  auto a = link.terminal()->read_screen();
  return a.screen ? a.screen->text : std::string();
}

// Waits until the screen shows `text`.
inline bool wait_screen(const TerminalLink& link, const std::string& text,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (screen(link).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

template <class F>
bool wait_until(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// Sessions whose local shell is bash (the only shell listed) in a home the
// test owns, with a plain "$ " prompt.
inline std::unique_ptr<SessionService> bash_service(const std::filesystem::path& home,
                                                    std::shared_ptr<Scheduler> scheduler) {
  std::ofstream(home / "shells") << "/bin/bash\n";
  pty::ShellSources src;
  src.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"SHELL", "/bin/bash"}, {"PS1", "$ "}};
  src.shells_file = home / "shells";
  src.account_shell = "/bin/bash";
  return std::make_unique<SessionService>(std::move(scheduler), inline_dispatch(), src);
}
inline LocalRequest bash_request(term::GridSize size) {
  LocalRequest r;
  r.shell.shell = "/bin/bash";
  r.shell.login = false;
  r.shell.args = {"--norc", "--noprofile"};  // the machine's start-up files stay out
  r.terminal.size = size;
  r.title = "local";
  return r;
}

// Records the notices of one terminal.
class EventLog {
public:
  explicit EventLog(TerminalLink& link) {
    sub_ = TerminalLink::subscriber([this](TerminalNotice n) {
      std::lock_guard l(mu_);
      notices_.push_back(std::move(n));
    });
    link.events().add(sub_);
  }
  ~EventLog() { sub_->close(); }
  // The notices of one kind: a terminal event's or a notice's own.
  template <class T>
  std::vector<T> of() const {
    std::lock_guard l(mu_);
    std::vector<T> out;
    for (auto& n : notices_) {
      if constexpr (std::is_same_v<T, OscNotification> || std::is_same_v<T, NoticesDropped>) {
        if (auto* p = std::get_if<T>(&n)) out.push_back(*p);
      } else if (auto* e = std::get_if<term::TerminalEvent>(&n)) {
        if (auto* p = std::get_if<T>(e)) out.push_back(*p);
      }
    }
    return out;
  }
  std::size_t size() const {
    std::lock_guard l(mu_);
    return notices_.size();
  }

private:
  mutable std::mutex mu_;
  std::vector<TerminalNotice> notices_;
  std::shared_ptr<NoticeSubscriber> sub_;
};

}  // namespace korvane::core::session::testing
