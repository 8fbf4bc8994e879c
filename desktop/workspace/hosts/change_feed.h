#pragma once
// A core-to-UI change notification that carries no data: the pump folds any
// number of signals between two looks into one "changed", waking the UI
// thread once per burst, not once per event.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::desktop::workspace {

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
