#pragma once
// What the tmux tabs keep of each tab and pane; for the tabs' own sources only.
#include <QPointer>
#include <QQuickItem>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/session/tmux_session.h"
#include "desktop/view/terminal_item.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/mux_tabs.h"

namespace korvane::desktop::workspace {

// The window tmux shows; none before its first layout.
inline const mux::WindowInfo* active_window(const mux::tmux::control::Model& m) {
  for (const auto& w : m.windows)
    if (w.active) return &w;
  return nullptr;
}

struct MuxTabs::Command {
  mux::tmux::MuxCommand command;
};

struct MuxTabs::Pane {
  QPointer<QQuickItem> item;
  QPointer<view::TerminalItem> canvas;
  std::shared_ptr<core::session::TerminalLink> link;
  ~Pane() {
    if (item) {
      item->setParentItem(nullptr);
      item->deleteLater();
    }
  }
};

struct MuxTabs::Tab {
  std::string id;
  RecordId host, session;
  std::string key, name;
  std::string hub_session;  // what the hub knows this attach by
  std::shared_ptr<core::session::TmuxSession> tmux;
  std::map<std::string, std::unique_ptr<Pane>> panes;  // by tmux's pane id
  std::string focused;     // the pane the keys go to
  std::string tmux_active;  // tmux's active pane as last seen
  std::string stand_in;    // the pane whose terminal stands in for the tab's
  mux_tab::SizeSender sizes;
  std::string sized_window;
  std::pair<double, double> area{0, 0};
  std::uint64_t seen = ~std::uint64_t(0);
  core::session::SessionPhase phase = core::session::SessionPhase::open;
  std::pair<double, double> cell{0, 0};
  // The host's attempt waits for the first pane (the tab it asked for).
  CoreSessions::TmuxSettled settled;
  // tmux's control mode stopped: the tab shows the session in a plain terminal.
  bool plain = false;
  // A restored tab's saved window and pane were looked for (once, at its first windows).
  bool place_taken = false;
  // The size an arrow key last asked of a divider, and the layout's size it
  // stepped from: keys faster than tmux's answer go on from the asked size.
  struct Step {
    std::string target;
    bool vertical = false;
    std::uint16_t from = 0, asked = 0;
  };
  std::optional<Step> stepped;
};

}  // namespace korvane::desktop::workspace
