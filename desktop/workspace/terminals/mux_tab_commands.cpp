// What a tmux tab asks of tmux: the window's size, the commands of its
// buttons and menus, and the dividers dragged or stepped by the keys.
#include <algorithm>

#include "common/display_safe.h"
#include "desktop/bridge/held_call.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/terminals/mux_tabs_state.h"

namespace korvane::desktop::workspace {

namespace enc = mux::tmux::encode;

void MuxTabs::area_resized(const QString& tab_key, double width, double height) {
  auto* t = tab(tab_key);
  if (!t) return;
  t->area = {width, height};
  send_size(*t);
}

void MuxTabs::send_size(Tab& t_) {
  auto* t = &t_;
  // Not laid out yet, or no cell size known: nothing that tmux could use.
  if (t->area.first <= 0 || t->area.second <= 0 || t->cell.first <= 0 || t->cell.second <= 0) return;
  const auto model = t->tmux->layout_snapshot();
  const auto* w = active_window(model);
  if (!w) return;
  const auto size = mux_tab::area_size(t->area.first, t->area.second, t->cell.first, t->cell.second);
  if (w->id == t->sized_window && !t->sizes.due(size)) return;
  // A size tmux cannot take (a view far too small or too large) is not sent.
  if (!t->tmux->set_window_size(w->id, size.columns, size.rows)) return;
  t->sizes.sent(size);
  t->sized_window = w->id;
}

void MuxTabs::send(Tab& t, Command c) {
  using R = Result<mux::tmux::CreatedIds>;
  auto work = [tmux = t.tmux, command = std::move(c.command)](std::shared_ptr<bridge::CoreState>,
                                                          Cancel) -> asio::awaitable<R> {
    auto running = core::session::SessionControl::run_command(tmux, command);
    co_return co_await std::move(running);
  };
  QPointer<MuxTabs> self(this);
  const auto call = ++last_call_;
  calls_[call] = bridge::held_call<R>(std::move(work), [self, call](R r) {
    if (!self) return;
    self->calls_.erase(call);
    if (r) return;
    // tmux's refusal in its own words, else the error's text.
    const auto words = r.error().detail("detail");
    self->notices_.set_notice(words.empty() ? error_notice(r.error()) : i18n::LocalText::fixed(display_safe(words)));
    self->tab_summary_.notify();
  });
}

void MuxTabs::select_window(const QString& tab_key, const QString& window) {
  if (auto* t = tab(tab_key)) send(*t, {enc::SelectWindow{window.toStdString()}});
}

void MuxTabs::new_window(const QString& tab_key) {
  if (auto* t = tab(tab_key)) send(*t, {enc::NewWindow{}});
}

void MuxTabs::zoom(const QString& tab_key, const QString& pane) {
  if (auto* t = tab(tab_key)) send(*t, {enc::ZoomPane{pane.toStdString()}});
}

void MuxTabs::exit_copy_mode(const QString& tab_key, const QString& pane) {
  if (auto* t = tab(tab_key)) send(*t, {enc::ExitCopyMode{pane.toStdString()}});
}

void MuxTabs::split(const QString& tab_key, const QString& pane, bool below) {
  if (auto* t = tab(tab_key)) send(*t, {enc::Split{below, pane.toStdString()}});
}

void MuxTabs::close_pane(const QString& tab_key, const QString& pane) {
  if (auto* t = tab(tab_key)) send(*t, {enc::KillPane{pane.toStdString()}});
}

void MuxTabs::close_window(const QString& tab_key, const QString& window) {
  if (auto* t = tab(tab_key)) send(*t, {enc::KillWindow{window.toStdString()}});
}

void MuxTabs::rename_window(const QString& tab_key, const QString& window, const QString& name) {
  if (auto* t = tab(tab_key)) send(*t, {enc::RenameWindow{window.toStdString(), name.toStdString()}});
}

// The core puts in the id of the session the tab is attached to.
void MuxTabs::rename_session(const QString& tab_key, const QString& name) {
  if (auto* t = tab(tab_key)) send(*t, {enc::RenameSession{{}, name.toStdString()}});
}

void MuxTabs::close_session(const QString& tab_key) {
  if (auto* t = tab(tab_key)) send(*t, {enc::KillSession{}});
}

namespace {
enc::ResizePane resize_of(const mux_tab::PaneDivider& d, std::uint16_t size) {
  enc::ResizePane r;
  r.pane = d.target;
  (d.vertical ? r.height : r.width) = size;
  return r;
}
}  // namespace

void MuxTabs::drop_divider(const QString& tab_key, int index, double travel) {
  auto* t = tab(tab_key);
  if (!t) return;
  const auto list = dividers(*t);
  if (index < 0 || std::size_t(index) >= list.size()) return;
  const auto& d = list[std::size_t(index)];
  if (auto size = mux_tab::dragged_size(d, travel, d.vertical ? t->cell.second : t->cell.first))
    send(*t, {resize_of(d, *size)});
}

bool MuxTabs::divider_key(const QString& tab_key, int index, int key) {
  auto* t = tab(tab_key);
  if (!t) return false;
  const auto list = dividers(*t);
  if (index < 0 || std::size_t(index) >= list.size()) return false;
  const auto& d = list[std::size_t(index)];
  std::optional<mux_tab::Arrow> arrow;
  switch (key) {
    case Qt::Key_Left: arrow = mux_tab::Arrow::left; break;
    case Qt::Key_Right: arrow = mux_tab::Arrow::right; break;
    case Qt::Key_Up: arrow = mux_tab::Arrow::up; break;
    case Qt::Key_Down: arrow = mux_tab::Arrow::down; break;
    default: return false;
  }
  const bool along = d.vertical ? (*arrow == mux_tab::Arrow::up || *arrow == mux_tab::Arrow::down)
                                : (*arrow == mux_tab::Arrow::left || *arrow == mux_tab::Arrow::right);
  if (!along) return false;
  // While tmux's layout is still on the way from the first step's size to the
  // last asked one, the next step goes on from the asked size.
  auto from = d;
  std::uint16_t origin = d.size;
  if (const auto& st = t->stepped; st && st->target == d.target && st->vertical == d.vertical &&
                                   d.size != st->asked && d.size >= std::min(st->from, st->asked) &&
                                   d.size <= std::max(st->from, st->asked)) {
    from.size = st->asked;
    origin = st->from;
  }
  if (auto size = mux_tab::stepped_size(from, *arrow)) {
    t->stepped = Tab::Step{d.target, d.vertical, origin, *size};
    send(*t, {resize_of(d, *size)});
  }
  return true;
}

}  // namespace korvane::desktop::workspace
