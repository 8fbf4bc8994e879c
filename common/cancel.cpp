/*
 * Implements a tree of cancel tokens over shared State nodes. Children hold their parent strongly
 * and parents hold children weakly, so there is no ownership cycle. The flag is set and the
 * callbacks are changed under the node's mutex, while user callbacks run with no mutex held.
 */
#include "common/cancel.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace korvane {

struct Cancel::State {
  std::atomic<bool> cancelled{false};
  // Keeps the chain up to the root alive while a descendant lives, so that
  // cancelling an ancestor still reaches it through intermediate tokens nobody holds.
  std::shared_ptr<State> parent;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::weak_ptr<State>> children;
  // Entries left by the last prune. With 40 left, the next prune waits for 80 entries, which
  // spreads the cost of the scans over many additions.
  std::size_t live_after_prune = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;

  // The caller holds m.
  void add_child(std::weak_ptr<State> child) {
    // Drop handles of children that are gone so a long-lived parent does not grow.
    if (children.size() >= 64 && children.size() >= 2 * live_after_prune) {
      std::erase_if(children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      live_after_prune = children.size();
    }
    children.push_back(std::move(child));
  }
};

Cancel::Cancel() : state_(std::make_shared<State>()) {}

Cancel Cancel::child() const {
  auto c = std::make_shared<State>();
  // Held across the check and the insertion, so a concurrent cancel() either finds the new child
  // in the list or is seen here.
  std::lock_guard lock(state_->m);
  if (state_->cancelled.load(std::memory_order_acquire))
    c->cancelled.store(true, std::memory_order_release);
  else {
    c->parent = state_;
    state_->add_child(c);
  }
  return Cancel(std::move(c));
}

// Walks the tree with a work list instead of recursion and locks one node at a time. Callbacks
// wait until the walk is over, so they may use the tokens again without deadlock.
void Cancel::cancel() const {
  std::vector<std::shared_ptr<State>> todo{state_};
  std::vector<std::function<void()>> run;
  while (!todo.empty()) {
    auto s = std::move(todo.back());
    todo.pop_back();
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(s->m);
      // Whoever set the flag first also took the children and callbacks, so there is nothing left
      // to do here. Setting it under the mutex keeps a waiter from missing the wake-up between its
      // check and its sleep.
      if (s->cancelled.exchange(true, std::memory_order_acq_rel)) continue;
      kids.swap(s->children);
      for (auto& [id, cb] : s->callbacks) run.push_back(std::move(cb));
      s->callbacks.clear();
    }
    s->cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) todo.push_back(std::move(k));
  }
  for (auto& cb : run) cb();
}

bool Cancel::is_cancelled() const noexcept { return state_->cancelled.load(std::memory_order_acquire); }

void Cancel::wait() const {
  std::unique_lock lock(state_->m);
  state_->cv.wait(lock, [&] { return state_->cancelled.load(std::memory_order_acquire); });
}

bool Cancel::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(state_->m);
  return state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(std::memory_order_acquire); });
}

Cancel::Registration Cancel::on_cancel(std::function<void()> callback) const {
  Registration r;
  {
    std::lock_guard lock(state_->m);
    if (!state_->cancelled.load(std::memory_order_acquire)) {
      r.state_ = state_;
      r.id_ = state_->next_id++;
      state_->callbacks.emplace(r.id_, std::move(callback));
      return r;
    }
  }
  // Runs outside the lock, and the returned registration is empty, so resetting it does nothing.
  callback();
  return r;
}

Cancel::Registration::Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

Cancel::Registration& Cancel::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Removes the callback held so far, which would otherwise stay registered with no handle to
    // it.
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Cancel::Registration::~Registration() { reset(); }

void Cancel::Registration::reset() {
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->m);
    // Does nothing when cancel() has already taken the callbacks.
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace korvane
