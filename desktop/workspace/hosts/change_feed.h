#pragma once
// Core-to-UI change notifications that carry no data. A feed queues at most 4096
// ticks and folds a longer burst into one overflow item; the pump folds any
// number of signals between two looks into one "changed". Both wake the UI
// thread once per burst, not once per event.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace korvane::desktop::workspace {

inline constexpr std::uint32_t kFeedCapacity = 4096;
inline constexpr int kFeedBatch = 256;

enum class FeedItem : std::uint8_t { Tick, Overflow, End, Pending };

namespace detail {
struct FeedShared {
  std::mutex m;
  std::uint32_t ticks = 0;
  std::uint32_t senders = 0;
  bool receiver = true;
  std::atomic<bool> overflow{false};
  std::atomic<bool> wake_posted{false};
  std::function<void()> wake;  // thread-safe; posts the drain to the UI thread
  std::atomic<std::uint64_t> wakeups{0};
};
}  // namespace detail

// The sending half, held by the core's event source; any thread.
class ChangeListener {
public:
  explicit ChangeListener(std::shared_ptr<detail::FeedShared> s);
  ~ChangeListener();
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;
  // The event is consumed and dropped; only "something changed" goes on.
  template <class E>
  void on_event(E&&) {
    tick();
  }
  void tick();

private:
  std::shared_ptr<detail::FeedShared> s_;
};

// The receiving half and its loop on the UI thread: runs `handler` once per item,
// yielding to other UI work after every 256 in a row.
class ChangeFeed : public QObject {
public:
  using Handler = std::function<void()>;
  ChangeFeed(Handler handler, QObject* parent = nullptr);
  ~ChangeFeed() override;
  std::shared_ptr<ChangeListener> listener();
  // Takes the next item without waiting (Pending when none is there yet).
  FeedItem next();
  bool ended() const { return ended_; }
  std::uint64_t wakeups() const { return s_->wakeups.load(); }
  std::uint64_t handled() const { return handled_; }

private:
  void drain();
  std::shared_ptr<detail::FeedShared> s_;
  Handler handler_;
  bool ended_ = false;
  std::uint64_t handled_ = 0;
};

// The coalescing change pump: the core signals, the UI's handler sees one
// "changed" per look, or "closed" once.
class ChangePump : public QObject {
public:
  using Handler = std::function<void(bool closed)>;
  ChangePump(Handler handler, QObject* parent = nullptr);
  ~ChangePump() override;
  // Core side, any thread.
  void signal();
  void close();
  std::uint64_t wakeups() const { return shared_->wakeups.load(); }

private:
  struct Shared {
    std::atomic<bool> changed{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> posted{false};
    std::atomic<std::uint64_t> wakeups{0};
  };
  void post();
  void drain();
  std::shared_ptr<Shared> shared_;
  Handler handler_;
  bool ended_ = false;
};

}  // namespace korvane::desktop::workspace
