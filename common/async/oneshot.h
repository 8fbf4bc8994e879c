#pragma once
// A one-shot: one value from one sender to one receiver. A sender dropped
// without sending, or a receiver that is gone, is visible to the other side.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/event.h"

namespace korvane::async {

namespace detail {
template <class T>
struct OneShotState {
  std::mutex m;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_gone = false;
  std::shared_ptr<Event> ready = Event::make();
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) { drop(); s_ = std::move(o.s_); }
    return *this;
  }
  ~OneShotSender() { drop(); }

  // false when the receiver is gone or a value was sent already.
  bool send(T value) {
    if (!s_) return false;
    {
      std::lock_guard l(s_->m);
      if (s_->sender_done || s_->receiver_gone) return false;
      s_->value.emplace(std::move(value));
      s_->sender_done = true;
    }
    s_->ready->set();
    s_.reset();
    return true;
  }
  bool receiver_gone() const {
    if (!s_) return true;
    std::lock_guard l(s_->m);
    return s_->receiver_gone;
  }

private:
  void drop() {
    if (!s_) return;
    {
      std::lock_guard l(s_->m);
      s_->sender_done = true;
    }
    s_->ready->set();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) { drop(); s_ = std::move(o.s_); }
    return *this;
  }
  ~OneShotReceiver() { drop(); }

  // The value, or nothing when the sender went away without sending.
  asio::awaitable<std::optional<T>> wait() {
    if (!s_) co_return std::nullopt;
    auto ready = s_->ready;
    if (!co_await ready->wait()) throw_aborted();
    std::lock_guard l(s_->m);
    co_return std::exchange(s_->value, std::nullopt);
  }
  // Without waiting: the value if it is there.
  std::optional<T> try_take() {
    if (!s_) return std::nullopt;
    std::lock_guard l(s_->m);
    return std::exchange(s_->value, std::nullopt);
  }

private:
  void drop() {
    auto s = std::move(s_);
    if (!s) return;
    std::lock_guard l(s->m);
    s->receiver_gone = true;
    s->value.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace korvane::async
