#pragma once
// A bridge call whose answer is wanted only while its handle lives: the
// answer reaches `done` on the UI thread, and dropping the handle cancels the
// call so the answer never comes.
#include <functional>
#include <memory>
#include <utility>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::bridge {

// Runs `work` through the installed bridge. UI thread only.
template <class R, class F>
std::shared_ptr<void> held_call(F work, std::function<void(R)> done) {
  auto task = std::make_shared<CoreTask<R>>(CoreBridge::global().call(std::move(work)));
  std::weak_ptr<CoreTask<R>> weak = task;
  task->async_result(asio::bind_executor(ui_executor(), [weak, done = std::move(done)](R r) {
    if (auto t = weak.lock()) {
      t->release_cancel();
      done(std::move(r));
    }
  }));
  return task;
}

}  // namespace korvane::desktop::bridge
