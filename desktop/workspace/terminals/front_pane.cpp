/*
 * Works out which multiplexer pane has the user's keys and passes it to a sink. The signals of the
 * tabs, the mux and the window all end in look(), which recomputes the answer through now() and
 * compares it with the last one told. No signal carries the pane, so an extra one costs only a
 * recomputation.
 */
#include "desktop/workspace/terminals/front_pane.h"

#include <QQuickWindow>

#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

FrontPaneWatch::FrontPaneWatch(WindowParts<TabsSummary> window, MuxTabs& mux, QWindow* shown, Sink sink)
    : tabs_(window.get<TabsSummary>()), mux_(mux), shown_(shown), sink_(std::move(sink)) {
  connect(&tabs_.events(), &WindowEvents::changed, this, [this] { look(); });
  connect(&mux_, &MuxTabs::changed, this, [this] { look(); });
  if (shown_) {
    connect(shown_, &QWindow::activeChanged, this, [this] { look(); });
    // A click on another tmux pane moves the keys without a change of the tabs.
    if (auto* quick = qobject_cast<QQuickWindow*>(shown_.data()))
      connect(quick, &QQuickWindow::activeFocusItemChanged, this, [this] { look(); });
  }
}

std::optional<core::multiplexer::FrontPane> FrontPaneWatch::now() const {
  if (!shown_ || !shown_->isActive()) return std::nullopt;
  const auto active = tabs_.active_tab();
  const auto& tabs = tabs_.tabs();
  if (!active || *active >= tabs.size()) return std::nullopt;
  const auto& tab = tabs[*active];
  const auto& info = tabs_.terminals().tab_info();
  if (auto it = info.find(tab.tab_key); it != info.end() && it->second.herdr)
    return core::multiplexer::FrontPane{it->second.herdr->key, it->second.herdr->pane};
  if (auto tmux = mux_.front_pane(tab.session_id)) return core::multiplexer::FrontPane{tmux->first, tmux->second};
  return std::nullopt;
}

void FrontPaneWatch::look() {
  auto front = now();
  // The outer optional is empty until the first look, so a first answer of "no pane" is still
  // told.
  if (told_ && *told_ == front) return;
  // Stored before the sink runs, so a look() raised from inside the sink compares against the new
  // answer.
  told_ = front;
  if (sink_) sink_(std::move(front));
}

}  // namespace korvane::desktop::workspace
