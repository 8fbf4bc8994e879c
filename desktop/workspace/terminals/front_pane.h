#pragma once
// The pane the user is looking at, for the multiplexer hub (which raises no
// notice about it): the front tab's herdr pane or the pane of its tmux
// session the keys go to, while the window is active; none for a shell or
// any other tab. Told on each change of the tabs, the focus or the window's
// activation.
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

#include "core/mux/front_pane.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

class MuxTabs;

class FrontPaneWatch final : public QObject {
public:
  using Sink = std::function<void(std::optional<core::multiplexer::FrontPane>)>;
  // `mux` and the window outlive this watch's use of them.
  FrontPaneWatch(WindowParts<TabsSummary> window, MuxTabs& mux, QWindow* shown, Sink sink);

  std::optional<core::multiplexer::FrontPane> now() const;
  // Looks again and tells the sink when the pane in front changed.
  void look();

private:
  TabsSummary& tabs_;
  MuxTabs& mux_;
  QPointer<QWindow> shown_;
  Sink sink_;
  std::optional<std::optional<core::multiplexer::FrontPane>> told_;
};

}  // namespace korvane::desktop::workspace
