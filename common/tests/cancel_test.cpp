/*
 * Builds small trees of cancel tokens and checks that cancelling flows down to descendants but not
 * up to parents or across to siblings. Copies share one token, while child() makes a new one below
 * it. The other tests cover waking a blocked thread, callbacks and many short-lived children.
 */
#include "common/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane {
namespace {

TEST(Cancel, TreeRules) {
  Cancel root;
  Cancel child = root.child();
  Cancel grandchild = child.child();
  Cancel other = root.child();
  Cancel handle = child;  // another handle on the same token
  handle.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
  child.cancel();  // again: nothing happens
  EXPECT_TRUE(child.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
  root.cancel();
  EXPECT_TRUE(other.is_cancelled());
}

TEST(Cancel, WaitWakesAcrossThreads) {
  Cancel root;
  Cancel leaf = root.child().child();
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    leaf.wait();
    woke = true;
  });
  // Run before the cancel, this shows that a timed wait returns false when the time passes without
  // one.
  EXPECT_FALSE(leaf.wait_for(std::chrono::milliseconds(20)));
  root.cancel();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(Cancel, CallbacksRunOnceAndRegistrationsDetach) {
  Cancel c;
  int runs = 0, removed = 0;
  auto r1 = c.on_cancel([&] { ++runs; });
  {
    // r2 goes out of scope before the cancel, which detaches its callback; r1 must stay alive to
    // be called.
    auto r2 = c.on_cancel([&] { ++removed; });
  }
  c.cancel();
  c.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  auto r3 = c.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registered after cancel: runs at once";
}

TEST(Cancel, DroppedChildrenDoNotAccumulate) {
  Cancel root;
  for (int i = 0; i < 100000; ++i) (void)root.child();
  Cancel kept = root.child();
  root.cancel();
  EXPECT_TRUE(kept.is_cancelled());
}

}  // namespace
}  // namespace korvane
