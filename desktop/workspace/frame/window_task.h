#pragma once
// The window task of the frame's own core calls, whose continuations take the
// whole workspace (core_call.h holds the pages' form).
#include <memory>
#include <type_traits>
#include <utility>

#include "desktop/workspace/frame/core_call.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

namespace detail {
template <class Work>
using work_result_t = typename std::invoke_result_t<Work&, std::shared_ptr<bridge::CoreState>, Cancel>::value_type;
// The frame's own continuations take the whole workspace.
template <class Work, class Cont>
concept takes_workspace = std::is_invocable_v<Cont&, Workspace&, work_result_t<Work>> &&
                          !std::is_invocable_v<Cont&, CoreActions&, work_result_t<Work>>;
template <class C>
auto on_workspace(C c) {
  return [c = std::move(c)](CoreActions& a, auto r) mutable { c(static_cast<Workspace&>(a), std::move(r)); };
}
}  // namespace detail

// The same for the frame's own continuations, which take the whole workspace.
template <class Work, class Cont>
  requires detail::takes_workspace<Work, Cont>
void spawn_in_window(Workspace& ws, bridge::CoreBridge& bridge, Work work, Cont cont,
                     TaskWait wait = TaskWait::counted) {
  spawn_in_window(static_cast<CoreActions&>(ws), bridge, std::move(work), detail::on_workspace(std::move(cont)), wait);
}
template <class Work, class Cont>
  requires detail::takes_workspace<Work, Cont>
void run_core_action(Workspace& ws, bridge::CoreBridge& bridge, Work work, Cont cont,
                     TaskCall call = TaskCall::cancelled) {
  run_core_action(static_cast<CoreActions&>(ws), bridge, std::move(work), detail::on_workspace(std::move(cont)), call);
}

}  // namespace korvane::desktop::workspace
