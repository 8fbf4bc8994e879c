// The main window's part of the start: it may come before or after the
// workspace's tree, whichever is ready first waits for the other.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <utility>

#include "core/session/service.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/hub_links.h"
#include "desktop/entry/start_trace.h"
#include "desktop/ui/frame_watch.h"
#include "desktop/ui/probe.h"
#include "desktop/ui/startup.h"
#include "desktop/ui/window_input.h"
#include "desktop/workspace/terminals/front_pane.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::ui {

void Startup::set_window(QQuickWindow* window) {
  window_ = window;
  if (auto e = std::exchange(waiting_error_, std::nullopt)) return show_startup_error(e->first, e->second);
  if (main_window_open_) adopt_window();
  if (std::exchange(ready_waits_, false)) return finish_ready();
  if (std::exchange(show_asked_, false)) return show_window();
  // A start-up that takes longer shows the window before its view is in.
  QTimer::singleShot(kShowWithoutView, this, [this] { show_window(); });
}

void Startup::set_window_source(std::function<void()> make, std::function<bool()> ready) {
  make_window_ = std::move(make);
  window_ready_ = std::move(ready);
}

void Startup::window_now(bool wait) {
  if (window_ || !make_window_ || (!wait && !(window_ready_ && window_ready_()))) return;
  make_window_();
}

void Startup::adopt_window() {
  // Built before the window came: the tree goes into it now.
  if (content_ && content_->parentItem() != window_->contentItem()) {
    content_->setParentItem(window_->contentItem());
    if (!defer_probe_) attach_probe(window_);
    watch_frames(window_);
  }
  // The workspace's hooks into the window, once.
  if (!workspace_ || std::exchange(window_adopted_, true)) return;
  watch_window_input(window_, workspace_.get());
  focus_->set_window(window_);
  if (mux_tabs_ && !front_pane_) {
    // The pane in front: the hub raises no notice about it.
    front_pane_ = std::make_unique<workspace::FrontPaneWatch>(*workspace_, *mux_tabs_, window_, [](auto pane) {
      if (bridge::CoreBridge::installed())
        bridge::show_pane_in_front(bridge::CoreBridge::global().core(), std::move(pane));
    });
  }
  // The focus moved is a settled state too, once the first state has been probed.
  if (sessions_)
    QObject::connect(window_, &QQuickWindow::activeFocusItemChanged, this, [this] {
      if (!defer_probe_) settle_probe();
    });
  if (rows_armed_)
    QObject::connect(
        window_, &QQuickWindow::frameSwapped, window_,
        [a = rows_armed_] {
          if (a->exchange(false)) entry::start_mark("rows-frame");
        },
        Qt::DirectConnection);
  if (std::exchange(settle_asked_, false)) settle_probe();
}

void Startup::first_view_ahead(bool host_list) {
  // A start that lands on a screen asking for something (the lock screen, the
  // first run) shows the window at once and draws it as soon as it is built;
  // one that lands on the host list waits for it, so that its first picture
  // is the list.
  if (host_list) return;
  window_now(true);
  show_window();
}

void Startup::show_window() {
  if (!window_) {
    show_asked_ = true;
    return;
  }
  if (std::exchange(window_shown_, true)) return;
  window_->show();
  entry::start_mark("window-shown");
}

void Startup::main_window_ready() {
  // A vault already open (the keyring's, opened beside the window's set-up)
  // shows its hosts in the workspace's first frame, not in the one after.
  if (auto take = std::exchange(take_open_, nullptr)) take();
  if (!window_) {
    ready_waits_ = true;
    return;
  }
  finish_ready();
}

void Startup::finish_ready() {
  show_window();
  window_->requestActivate();
  if (input_.link) handle_request({input_.link, false});
  serve_instance();
}

}  // namespace korvane::desktop::ui
