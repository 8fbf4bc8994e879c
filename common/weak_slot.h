#pragma once
// A back-reference that does not keep its owner alive: a weak reference behind a
// reader-writer lock.
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace korvane {

template <class T>
class WeakSlot {
public:
  WeakSlot() = default;
  explicit WeakSlot(const std::shared_ptr<T>& p) : weak_(p) {}

  // The object, or nothing when the slot is empty or the object is gone.
  std::shared_ptr<T> get() const {
    std::shared_lock lock(m_);
    return weak_.lock();
  }
  void set(const std::shared_ptr<T>& p) {
    std::unique_lock lock(m_);
    weak_ = p;
  }
  void clear() {
    std::unique_lock lock(m_);
    weak_.reset();
  }

private:
  mutable std::shared_mutex m_;
  std::weak_ptr<T> weak_;
};

}  // namespace korvane
