#pragma once
// A bounded multi-producer, multi-consumer channel for coroutines. try_send
// never waits; send waits for room. After close(), buffered items can still be
// received, then receive() gives nothing.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "common/async/wait_queue.h"

namespace korvane::async {

template <class T>
class Channel {
public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // false when the channel is full or closed; the item is then left untouched.
  bool try_send(T& item) {
    std::lock_guard l(m_);
    if (closed_ || buf_.size() >= capacity_) return false;
    buf_.push_back(std::move(item));
    receivers_.wake_one();
    return true;
  }
  bool try_send(T&& item) { return try_send(item); }

  // Waits for room; false when the channel is closed.
  asio::awaitable<bool> send(T item) {
    for (;;) {
      std::shared_ptr<Event> ev;
      {
        std::lock_guard l(m_);
        if (closed_) co_return false;
        if (buf_.size() < capacity_) {
          buf_.push_back(std::move(item));
          receivers_.wake_one();
          co_return true;
        }
        ev = senders_.park();
      }
      if (!co_await ev->wait()) {
        std::lock_guard l(m_);
        if (senders_.leave(ev)) senders_.wake_one();
        throw_aborted();
      }
    }
  }

  // The next item; nothing once the channel is closed and empty.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      std::shared_ptr<Event> ev;
      {
        std::lock_guard l(m_);
        if (!buf_.empty()) {
          std::optional<T> out(std::move(buf_.front()));
          buf_.pop_front();
          senders_.wake_one();
          co_return out;
        }
        if (closed_) co_return std::nullopt;
        ev = receivers_.park();
      }
      if (!co_await ev->wait()) {
        std::lock_guard l(m_);
        if (receivers_.leave(ev)) receivers_.wake_one();
        throw_aborted();
      }
    }
  }

  std::optional<T> try_receive() {
    std::lock_guard l(m_);
    if (buf_.empty()) return std::nullopt;
    std::optional<T> out(std::move(buf_.front()));
    buf_.pop_front();
    senders_.wake_one();
    return out;
  }

  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    receivers_.wake_all();
    senders_.wake_all();
  }
  bool is_closed() const {
    std::lock_guard l(m_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard l(m_);
    return buf_.size();
  }
  std::size_t capacity() const { return capacity_; }

private:
  const std::size_t capacity_;
  mutable std::mutex m_;
  std::deque<T> buf_;
  bool closed_ = false;
  detail::WaitQueue receivers_, senders_;
};

}  // namespace korvane::async
