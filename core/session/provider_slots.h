#pragma once
// Shared providers the platform may lack, and the two one-time provider slots
// the host book's start-up fills. A slot is written once under its lock; once
// set, readers take it without one.
#include <atomic>
#include <memory>
#include <mutex>

#include "common/coded_error.h"

namespace korvane::core::session {

// A provider and whether this platform marks it unsupported.
template <class P>
struct ProviderHolder {
  std::shared_ptr<P> provider;
  bool unsupported = false;
};

// A new reference to the holder's provider; "core.unsupported" when it is
// marked so (or holds none: nothing could be handed out).
template <class P>
Result<std::shared_ptr<P>> require_supported(const ProviderHolder<P>& holder) {
  if (holder.unsupported || !holder.provider) return fail_core(ErrorCode::unsupported);
  return holder.provider;
}

template <class P>
class OnceSlot {
public:
  // The first value stays: a later set releases the given reference and is
  // "core.already_exists". An empty reference sets nothing ("core.invalid_input").
  Result<void> set(std::shared_ptr<P> provider) {
    std::lock_guard lock(m_);
    if (set_.load(std::memory_order_relaxed)) return fail_core(ErrorCode::already_exists);
    if (!provider) return fail_core(ErrorCode::invalid_input);
    value_ = std::move(provider);
    set_.store(true, std::memory_order_release);
    return {};
  }
  // None until set; the value never changes afterwards.
  std::shared_ptr<P> get() const {
    if (!set_.load(std::memory_order_acquire)) return nullptr;
    return value_;
  }
  bool is_set() const { return set_.load(std::memory_order_acquire); }

private:
  std::mutex m_;
  std::atomic<bool> set_{false};
  std::shared_ptr<P> value_;
};

// Any provider object a slot can hold; its users know the concrete type.
class SharedProvider {
public:
  virtual ~SharedProvider() = default;
};

// The core state's two one-time slots.
struct ProviderSlots {
  Result<void> set_first_provider(std::shared_ptr<SharedProvider> p) { return first.set(std::move(p)); }
  Result<void> set_second_provider(std::shared_ptr<SharedProvider> p) { return second.set(std::move(p)); }
  OnceSlot<SharedProvider> first;
  OnceSlot<SharedProvider> second;
};

}  // namespace korvane::core::session
