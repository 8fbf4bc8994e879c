/*
 * Lets tests drive a real terminal and inspect what its worker sent out. Rig starts the terminal
 * with both recorders and attaches the sink before its constructor returns. The worker fills the
 * recorders under their mutexes while the test thread reads copies or waits on their condition
 * variables. A test typically feeds, syncs and then checks.
 */
#pragma once
// Recording peers of a terminal: the input sink and the session's event sink.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "term/binding/terminal.h"

namespace korvane::term::testing {

class RecordingSink : public InputSink {
public:
  void write(std::string_view b) override {
    std::unique_lock l(mu_);
    // The wait releases mu_, so the test can still call hold or writes while the worker is stalled
    // here.
    cv_.wait(l, [&] { return !held_; });
    writes_.emplace_back(b);
    cv_.notify_all();
  }
  void resize(const GridSize& g) override {
    std::lock_guard l(mu_);
    sizes_.push_back(g);
  }
  // While held, the worker stalls in its next write.
  void hold(bool on) {
    std::lock_guard l(mu_);
    held_ = on;
    cv_.notify_all();
  }
  std::vector<std::string> writes() const {
    std::lock_guard l(mu_);
    return writes_;
  }
  std::string all() const {
    std::string s;
    for (auto& w : writes()) s += w;
    return s;
  }
  std::vector<GridSize> sizes() const {
    std::lock_guard l(mu_);
    return sizes_;
  }
  void clear() {
    std::lock_guard l(mu_);
    // wait_writes counts from the last clear: after three writes and a clear, wait_writes(1) waits
    // for a new one. Recorded sizes are kept.
    writes_.clear();
  }
  bool wait_writes(size_t n, std::chrono::milliseconds d = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, d, [&] { return writes_.size() >= n; });
  }

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::string> writes_;
  std::vector<GridSize> sizes_;
};

class EventRecorder : public TerminalEventSink {
public:
  void on_terminal_event(TerminalEvent e) override {
    std::lock_guard l(mu_);
    // Frame events are not stored, so of and wait_for cannot find FrameReady.
    if (!std::holds_alternative<event::FrameReady>(e)) events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::vector<TerminalEvent> events() const {
    std::lock_guard l(mu_);
    return events_;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (auto& e : events())
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    return out;
  }
  template <class T>
  bool wait_for(std::chrono::milliseconds d = std::chrono::seconds(5)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, d, [&] {
      // Searches the whole history, so an event recorded before the call satisfies the wait at
      // once.
      for (auto& e : events_)
        if (std::holds_alternative<T>(e)) return true;
      return false;
    });
  }

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TerminalEvent> events_;
};

struct Rig {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::optional<Terminal> term;

  explicit Rig(int cols = 80, int rows = 24, bool confirm = false, uint32_t scrollback = 10000) {
    TerminalConfig c;
    c.vt.cols = cols;
    c.vt.rows = rows;
    c.vt.scrollback_lines = scrollback;
    c.vt.confirm_multiline_paste = confirm;
    c.frame_interval = std::chrono::milliseconds(0);
    c.events = events;
    auto t = Terminal::start(std::move(c));
    if (t) term.emplace(std::move(*t));
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    (void)term->perform(op::AttachSink{sink, done});
    f.wait();
  }
  ~Rig() {
    // Must come first: a worker stalled in a held write could not end, and join would not return.
    sink->hold(false);
    if (term) {
      term->close();
      term->join();
    }
  }
  Terminal& t() { return *term; }
  // Returns once the bytes are queued, not applied; call sync before checking their effect.
  void feed(std::string_view s) { (void)t().feed_blocking(s); }
  void sync() { (void)t().barrier(); }
};

}  // namespace korvane::term::testing
