#include "desktop/workspace/terminals/mux_tabs.h"

#include "desktop/bridge/core_handles.h"
#include "desktop/bridge/held_call.h"
#include "desktop/bridge/tmux_calls.h"
#include "desktop/bridge/core_state.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

#include "common/display_safe.h"
#include "common/log.h"
#include "core/session/tmux_session.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/terminals/broadcast.h"
#include "desktop/view/terminal_item.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/mux_tabs_state.h"
#include "desktop/workspace/terminals/terminal_panes.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {

using core::session::SessionPhase;
using core::session::TmuxSession;
namespace enc = mux::tmux::encode;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// What tmux draws of the window: the zoomed pane alone while zoomed.
std::optional<mux_tab::LayoutTree> shown_layout(const mux::WindowInfo& w) {
  const auto& l = w.visible_layout && w.visible_layout->root ? w.visible_layout : w.layout;
  if (!l || !l->root) return std::nullopt;
  return mux_tab::layout_tree(*l->root);
}

// The tab's control client ends on the core; nothing waits for it.
void end_client(const std::shared_ptr<TmuxSession>& tmux) {
  if (!tmux || !bridge::CoreBridge::installed()) return;
  bridge::CoreBridge::global()
      .call([tmux](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<Result<void>> {
        co_await tmux->end();
        co_return Result<void>{};
      })
      .detach();
}

}  // namespace

MuxTabs::MuxTabs(CoreSessions& sessions, WindowParts<TabsSummary, Notices> window, QObject* shell)
    : sessions_(sessions), tab_summary_(window.get<TabsSummary>()), notices_(window.get<Notices>()), shell_(shell) {
  connect(&tab_summary_.events(), &WindowEvents::changed, this, [this] {
    drop_closed();
    follow_broadcast();
  });
  // tmux's reports arrive on the core; the tabs look at each session's
  // version, phase and the terminals' cell size a few times a second.
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
  sessions_.set_mux_client_down([this](const std::string& tab_id) {
    auto it = tabs_.find(tab_id);
    return it != tabs_.end() && !it->second->plain && it->second->phase == SessionPhase::closed;
  });
  tab_summary_.terminals().on_live_binding([this](const std::string& id) { return live_binding(id); });
  // What the header's recording and image reach, and a split's broadcast: the pane with the keys.
  sessions_.set_mux_front([this](const std::string& id) { return front_terminal(id); });
}

MuxTabs::~MuxTabs() {
  sessions_.set_mux_client_down(nullptr);
  sessions_.set_mux_front(nullptr);
  tab_summary_.terminals().on_live_binding(nullptr);
  for (auto& [id, t] : tabs_)
    end_client(t->tmux);
}

MuxTabs::Tab* MuxTabs::tab(const QString& tab_key) const {
  const auto key = tab_key.toULongLong();
  for (const auto& t : tab_summary_.tabs())
    if (t.tab_key == key)
      if (auto it = tabs_.find(t.session_id); it != tabs_.end()) return it->second.get();
  return nullptr;
}

bool MuxTabs::is_tmux(const QString& tab_key) const {
  const auto* t = tab(tab_key);
  return t && !t->plain;
}

bool MuxTabs::to_front(const std::function<bool(const Tab&)>& which) {
  for (std::size_t i = 0; i < tab_summary_.tabs().size(); ++i) {
    auto it = tabs_.find(tab_summary_.tabs()[i].session_id);
    if (it == tabs_.end() || !which(*it->second)) continue;
    tab_summary_.activate_tab(int(i));
    return true;
  }
  return false;
}

void MuxTabs::open(const RecordId& host, const std::string& key, const std::string& name) {
  // A tab of this session whose attach is over comes to the front as it is
  // (it reconnects, or says why not); a live one is the core's to find.
  const auto over = [](SessionPhase ph) { return ph == SessionPhase::closed || ph == SessionPhase::gone; };
  if (!key.empty() && to_front([&](const Tab& t) { return t.key == key && over(t.phase); })) return;
  const auto& info = tab_summary_.terminals().tab_info();
  bool host_has_tab = false;
  for (const auto& t : tab_summary_.tabs()) {
    auto it = info.find(t.tab_key);
    if (it == info.end() || it->second.host != host) continue;
    host_has_tab = true;
    // Another tmux tab of the host carries the session over its connection
    // while that connection is up.
    if (auto mux = tabs_.find(t.session_id); mux != tabs_.end()) {
      if (mux->second->phase != SessionPhase::closed) {
        attach(host, mux->second->session, key, name, {}, std::nullopt, std::nullopt, true);
        return;
      }
      continue;
    }
    if (!sessions_.live(t.session_id)) continue;
    if (auto ids = sessions_.core_ids(t.session_id)) {
      attach(host, ids->first, key, name, {}, std::nullopt, std::nullopt, true);
      return;
    }
  }
  // The host has tabs, none of them connected: no dial starts from here, so
  // nothing waits to be served later; the user hears why.
  if (host_has_tab) {
    waiting_.erase(host);
    notices_.set_notice(error_notice(CodedError::core(ErrorCode::connection_lost), true));
    tab_summary_.notify();
    return;
  }
  // No connection to the host yet: one is dialled, and the open waits for it.
  waiting_[host] = Waiting{key, name};
  tab_summary_.terminals().connect_in_background(host);
}

void MuxTabs::host_session_opened(const RecordId& host, const std::string& session_id) {
  auto w = waiting_.find(host);
  if (w == waiting_.end()) return;
  auto waiting = std::move(w->second);
  waiting_.erase(w);
  if (auto ids = sessions_.core_ids(session_id))
    attach(host, ids->first, waiting.key, waiting.name, {}, std::nullopt, std::nullopt, true);
}

void MuxTabs::host_session_failed(const RecordId& host) {
  // The dial failed (and said so): the open it carried is over, never served later.
  waiting_.erase(host);
}

void MuxTabs::open_chosen(const RecordId& host, const RecordId& session, const std::string& key,
                          const std::string& name, std::optional<std::string> tmux_path,
                          std::optional<std::string> socket, CoreSessions::TmuxSettled settled) {
  attach(host, session, key, name, std::move(settled), std::move(tmux_path), std::move(socket));
}

void MuxTabs::attach(const RecordId& host, const RecordId& session, const std::string& key, const std::string& name,
                     CoreSessions::TmuxSettled settled, std::optional<std::string> tmux_path,
                     std::optional<std::string> socket, bool activate) {
  if (!bridge::CoreBridge::installed()) {
    if (settled) settled(std::nullopt);
    return;
  }
  using R = Result<bridge::TmuxActivated>;
  bridge::TmuxOpen o{host, session, key, term::GridSize{80, 24, 8, 17}, std::move(tmux_path), std::move(socket), {}};
  for (const auto& [id, t] : tabs_) if (t->host == host && t->tmux) o.live.push_back(t->tmux);
  // An activation may find the session shown already; a chosen session is attached as it is.
  auto work = [o, activate](std::shared_ptr<bridge::CoreState> core, Cancel cancel) -> asio::awaitable<R> {
    if (activate) {
      auto activating = bridge::activate_tmux(std::move(core), o, std::move(cancel));
      co_return co_await std::move(activating);
    }
    auto attaching = bridge::attach_tmux(std::move(core), o);
    CO_TRY(a, co_await std::move(attaching));
    co_return bridge::TmuxActivated{a.key, a.hub_session, std::move(a)};
  };
  QPointer<MuxTabs> self(this);
  const auto call = ++last_call_;
  calls_[call] = bridge::held_call<R>(std::move(work), [self, call, host, session, name,
                                                        settled = std::move(settled)](R r) {
    if (!self) return;
    self->calls_.erase(call);
    if (!r) {
      log::logger("korvane_desktop::tmux")->warn("a tmux session did not attach: {} {}", code_text(r.error().code),
                                                r.error().key);
      // The shell that takes the attempt's place first: the notice belongs to the tab shown when it came.
      if (settled) settled(std::nullopt);
      if (!self) return;
      self->notices_.set_notice(error_notice(r.error(), true));
      self->tab_summary_.notify();
      return;
    }
    if (!r->attached) {
      // Shown already: its tab comes to the front.
      if (!self->to_front([&](const Tab& t) { return t.hub_session == r->hub_session; }))
        log::logger("korvane_desktop::tmux")->info("a tmux session shown elsewhere was not brought to the front");
      if (settled) settled(std::nullopt);
      return;
    }
    self->attached(host, session, r->key, name, std::move(r->attached->tmux), settled,
                   std::move(r->attached->hub_session));
  });
}

void MuxTabs::attached(const RecordId& host, const RecordId& session, const std::string& key, const std::string& name,
                       std::shared_ptr<TmuxSession> tmux, CoreSessions::TmuxSettled settled, std::string hub_session) {
  auto t = std::make_unique<Tab>();
  t->hub_session = std::move(hub_session);
  const bool chosen = bool(settled);
  t->settled = std::move(settled);
  t->id = RecordId::make().to_string();
  t->host = host;
  t->session = session;
  t->key = key;
  t->name = name;
  t->tmux = std::move(tmux);
  core::session::OpenedTerminal stand_in{session, {}, nullptr};
  if (auto panes = t->tmux->panes(); !panes.empty()) {
    stand_in.attachment = panes.front().attachment;
    stand_in.link = panes.front().link;
    t->stand_in = panes.front().pane;
  }
  const auto id = t->id;
  tabs_.emplace(id, std::move(t));
  if (!poll_.isActive()) poll_.start();
  sessions_.add_mux_tab(id, std::move(stand_in), host, name.empty() ? std::string("tmux") : display_safe(name), chosen,
                        key);
  ++revision_;
  emit changed();
}

void MuxTabs::poll() {
  bool any = false, stand_in_moved = false, status_moved = false;
  std::optional<std::string> fell_back, chose_plain, gone_shell;
  for (auto& [id, t] : tabs_) {
    if (t->plain) continue;
    const auto version = t->tmux->changes().get().version;
    const auto phase = t->tmux->phase().get().value;
    const auto c = cell(*t);
    if (version == t->seen && phase == t->phase && c == t->cell) continue;
    t->seen = version;
    // The client gone or back: the tab's status and its banner say so.
    if (phase != t->phase) status_moved = true;
    t->phase = phase;
    t->cell = c;
    any = true;
    // Control mode gave up, or was not for this host: the ordinary terminal
    // tmux's session shows in takes the tab (only a fallback is told). The
    // session gone while the connection was down: the host's shell that took
    // its place does, and the tab says why.
    if (phase == SessionPhase::fell_back || phase == SessionPhase::plain || phase == SessionPhase::gone)
      if (auto plain = t->tmux->fallback_terminal()) {
        t->plain = true;
        t->panes.clear();
        sessions_.set_mux_stand_in(id, {t->session, plain->attachment, plain->link});
        (phase == SessionPhase::fell_back ? fell_back : phase == SessionPhase::gone ? gone_shell : chose_plain) = id;
        if (auto settled = std::exchange(t->settled, nullptr)) settled(t->key);
        continue;
      }
    // The tab is called as its session: a rename at tmux renames the tab.
    if (auto name = display_safe(t->tmux->layout_snapshot().session_name); !name.empty() && name != t->name) {
      t->name = name;
      tab_summary_.terminals().retitle(id, name);
    }
    // The panes that went take their terminals with them.
    std::map<std::string, bool> present;
    for (const auto& w : t->tmux->layout_snapshot().windows)
      for (const auto& p : w.panes) present[p.id] = p.active && w.active;
    std::erase_if(t->panes, [&](const auto& e) { return !present.contains(e.first) || !t->tmux->pane(e.first); });
    // Another pane stands in for the tab when its own went.
    if (!t->tmux->pane(t->stand_in))
      if (auto panes = t->tmux->panes(); !panes.empty()) {
        t->stand_in = panes.front().pane;
        sessions_.set_mux_stand_in(id, {t->session, panes.front().attachment, panes.front().link});
        stand_in_moved = true;
      }
    // The tab has a terminal of its own now: what the attempt held for it may go.
    if (t->settled && !t->tmux->panes().empty()) {
      auto settled = std::move(t->settled);
      t->settled = nullptr;
      settled(t->key);
    }
    // The keys follow tmux's active pane when it moves (a split, another client's choice).
    for (const auto& [pane, active] : present)
      if (active && pane != t->tmux_active) {
        t->tmux_active = pane;
        t->focused = pane;
      }
    if (!t->place_taken && !t->tmux->layout_snapshot().windows.empty()) restore_place(*t);
    // A new cell size or another active window: tmux gets the area again.
    send_size(*t);
  }
  if (!any) return;
  ++revision_;
  emit changed();
  if (fell_back || chose_plain || gone_shell) {
    for (const auto& id : {fell_back, chose_plain, gone_shell})
      if (id) tab_summary_.terminals().set_plain(*id);
    if (fell_back) notices_.set_notice(i18n::LocalText::of("terminal.tmux.fell_back"));
    if (gone_shell) notices_.set_notice(i18n::LocalText::of("session.choose.gone"));
    // The active tab shown again: the keys go to its new terminal.
    if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size() &&
                                            (tab_summary_.tabs()[*a].session_id == fell_back ||
                                             tab_summary_.tabs()[*a].session_id == chose_plain ||
                                             tab_summary_.tabs()[*a].session_id == gone_shell))
      tab_summary_.activate_tab(int(*a));
    tab_summary_.notify();
    return;
  }
  // The tab strip's status follows the terminal that stands in.
  if (stand_in_moved || status_moved) tab_summary_.notify();
  // A changed pane set may need the keys on another terminal.
  if (auto a = tab_summary_.active_tab(); a && *a < tab_summary_.tabs().size())
    if (auto it = tabs_.find(tab_summary_.tabs()[*a].session_id); it != tabs_.end())
      focus_pane(*it->second, it->second->focused, true);
}

std::optional<std::pair<std::string, std::string>> MuxTabs::front_pane(const std::string& tab_session) const {
  auto it = tabs_.find(tab_session);
  if (it == tabs_.end() || it->second->key.empty()) return std::nullopt;
  const auto& t = *it->second;
  const auto& pane = t.focused.empty() ? t.tmux_active : t.focused;
  if (pane.empty()) return std::nullopt;
  return std::pair{t.key, pane};
}

std::pair<double, double> MuxTabs::cell(const Tab& t) const {
  for (const auto& [id, p] : t.panes) {
    if (!p->canvas || !p->canvas->window()) continue;
    const double dpr = std::max(1.0, double(p->canvas->window()->effectiveDevicePixelRatio()));
    const auto c = p->canvas->cell_size();
    if (c.width() > 0 && c.height() > 0) return {c.width() / dpr, c.height() / dpr};
  }
  return {8, 17};
}

std::vector<mux_tab::PaneDivider> MuxTabs::dividers(const Tab& t) const {
  const auto model = t.tmux->layout_snapshot();
  const auto* w = active_window(model);
  if (!w) return {};
  auto layout = shown_layout(*w);
  return layout ? mux_tab::layout_dividers(*layout) : std::vector<mux_tab::PaneDivider>{};
}

QVariantMap MuxTabs::view(const QString& tab_key) const {
  const auto* t = tab(tab_key);
  if (!t) return {};
  const auto lang = tab_summary_.language();
  const auto model = t->tmux->layout_snapshot();
  const auto session = display_safe(model.session_name);
  QVariantMap out;
  out["session"] = qs(i18n::tr_filled(lang, "terminal.tmux.session", "{session}", session));
  out["sessionName"] = qs(session);
  out["stripName"] = qs(i18n::tr_filled(lang, "a11y.terminal.tmux_windows_in", "{session}", session));
  out["ended"] = t->phase == SessionPhase::gone;
  if (t->phase == SessionPhase::gone) {
    // Nothing of the session is left to act on: the banner alone.
    out["windows"] = QVariantList{};
    out["zoom"] = QVariantMap{{"shown", false}};
    out["copyMode"] = QVariantMap{{"shown", false}};
    out["panes"] = QVariantList{};
    out["dividers"] = QVariantList{};
    out["cellWidth"] = t->cell.first;
    out["cellHeight"] = t->cell.second;
    return out;
  }
  QVariantList windows;
  for (const auto& w : model.windows) {
    // The name goes in last, so a name holding "{index}" stays as it is.
    auto text = i18n::tr_filled(lang, "terminal.tmux.window_tab", "{index}", std::to_string(w.index));
    i18n::replace_all(text, "{name}", display_safe(w.name));
    if (w.zoomed) text += " \u00b7 " + i18n::tr(lang, "terminal.tmux.zoomed");
    windows.push_back(QVariantMap{{"id", qs(w.id)}, {"text", qs(text)}, {"active", w.active}});
  }
  out["windows"] = windows;
  const auto* w = active_window(model);
  // What the split, close and rename buttons act on.
  if (w) {
    out["window"] = qs(w->id);
    out["windowName"] = qs(display_safe(w->name));
    std::string pane = t->focused;
    if (std::none_of(w->panes.begin(), w->panes.end(), [&](const auto& p) { return p.id == pane; }))
      for (const auto& p : w->panes)
        if (p.active) pane = p.id;
    out["pane"] = qs(pane);
  }
  QVariantMap zoom{{"shown", false}};
  QVariantMap copy{{"shown", false}};
  QVariantList panes, divs, floats;
  if (w) {
    for (const auto& p : w->panes)
      if (p.active) {
        zoom = QVariantMap{{"shown", true},
                           {"pane", qs(p.id)},
                           {"text", qs(i18n::tr(lang, w->zoomed ? "terminal.tmux.unzoom" : "terminal.tmux.zoom"))}};
        break;
      }
    for (const auto& p : w->panes)
      if (p.in_mode) {
        copy = QVariantMap{{"shown", true}, {"pane", qs(p.id)}};
        break;
      }
    const auto [cw, ch] = t->cell;
    if (auto layout = shown_layout(*w)) {
      std::vector<const mux_tab::LayoutTree*> leaves;
      layout->collect_panes(leaves);
      for (const auto* leaf : leaves) {
        const auto r = mux_tab::place(leaf->rect, cw, ch);
        QVariantMap pane{{"id", qs(leaf->pane)}, {"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height},
                         {"dead", false}, {"focused", leaf->pane == t->focused}};
        for (const auto& info : w->panes)
          if (info.id == leaf->pane && info.dead) {
            pane["dead"] = true;
            // tmux may report the end before its status.
            pane["deadText"] = qs(info.exit_status ? i18n::tr_filled(lang, "terminal.tmux.pane_dead", "{status}",
                                                                     std::to_string(*info.exit_status))
                                                   : i18n::tr(lang, "terminal.tmux.pane_ended"));
          }
        panes.push_back(pane);
      }
      const auto list = mux_tab::layout_dividers(*layout);
      for (std::size_t n = 0; n < list.size(); ++n) {
        const auto r = mux_tab::place(list[n].rect, cw, ch);
        divs.push_back(QVariantMap{{"index", int(n)}, {"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height},
                                   {"vertical", list[n].vertical}});
      }
    }
    // Over the tiled panes, also in a window without a layout; only panes with a terminal here.
    if (!t->tmux->panes().empty())
      for (const auto& f : mux_tab::floating_boxes(*w, [&](const std::string& id) { return t->tmux->pane(id).has_value(); })) {
        const auto r = mux_tab::place(f.rect, cw, ch);
        floats.push_back(QVariantMap{
            {"id", qs(f.pane)}, {"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height},
            {"name", qs(i18n::tr_filled(lang, "terminal.tmux.floating", "{index}", f.index ? std::to_string(*f.index) : ""))}});
      }
    out["window"] = qs(w->id);
  }
  out["zoom"] = zoom;
  out["copyMode"] = copy;
  out["panes"] = panes;
  out["dividers"] = divs;
  out["floating"] = floats;
  out["cellWidth"] = t->cell.first;
  out["cellHeight"] = t->cell.second;
  return out;
}

bool MuxTabs::place_pane(const QString& tab_key, const QString& pane_id, QQuickItem* slot) {
  auto* t = tab(tab_key);
  if (!t || !slot) return false;
  const auto id = pane_id.toStdString();
  auto& p = t->panes[id];
  if (!p || !p->item || !p->canvas) {
    auto view = t->tmux->pane(id);
    auto [item, canvas] = view && view->link ? make_terminal_pane(slot, shell_.data(), qs(t->name), this) : MadePane{};
    if (!canvas) {
      t->panes.erase(id);
      return false;
    }
    item->setObjectName(QStringLiteral("tmux-terminal-") + pane_id);
    if (font_size_ > 0) canvas->set_font_size(font_size_);
    p = std::make_unique<Pane>();
    p->item = item;
    p->canvas = canvas;
    p->link = view->link;
    canvas->attach(*view->link->terminal());
    // tmux decides every pane's size; the pane's terminal follows tmux, never the canvas.
    canvas->set_resize_handler([](const term::GridSize&) { return true; });
    // A click makes the pane tmux's active one, and its terminal takes the keys.
    connect(
        canvas, &view::TerminalItem::pressed, this,
        [this, tab_key, id] {
          // A multiplexer pane is no plain session: the core's record of one goes.
          bridge::TerminalView::session_action(bridge::core_weakly(), std::nullopt);
          auto* t = tab(tab_key);
          if (!t) return;
          focus_pane(*t, id);
          if (id != t->tmux_active) send(*t, {enc::SelectPane{id}});
          ++revision_;
          emit changed();
        },
        Qt::QueuedConnection);
  }
  QQuickItem* item = p->item;
  item->setParentItem(slot);
  item->setPosition(QPointF(0, 0));
  item->setSize(slot->size());
  connect(slot, &QQuickItem::widthChanged, item, [item, slot] { item->setWidth(slot->width()); });
  connect(slot, &QQuickItem::heightChanged, item, [item, slot] { item->setHeight(slot->height()); });
  if (id == t->focused) focus_pane(*t, id);
  follow_broadcast();
  return true;
}

void MuxTabs::set_font_size(int px) {
  font_size_ = px;
  for (auto& [id, t] : tabs_)
    for (auto& [pane, p] : t->panes)
      if (p->canvas) p->canvas->set_font_size(px);
}

std::optional<core::session::OpenedTerminal> MuxTabs::front_terminal(const std::string& tab_session) const {
  auto it = tabs_.find(tab_session);
  if (it == tabs_.end() || it->second->plain) return std::nullopt;
  const auto& t = *it->second;
  auto view = t.tmux->pane(t.focused.empty() ? t.tmux_active : t.focused);
  if (!view || !view->link) return std::nullopt;
  return core::session::OpenedTerminal{t.session, view->attachment, view->link};
}

void MuxTabs::follow_broadcast() {
  // While broadcast is on, what is typed into a member tmux tab's pane goes to the other members too.
  const auto members = broadcast_members(tab_summary_);
  for (auto& [id, t] : tabs_) {
    const auto targets = broadcast_targets(members, id, sessions_);
    for (auto& [pane, p] : t->panes)
      if (p->canvas) p->canvas->set_broadcast_targets(targets);
  }
}

void MuxTabs::focus_pane(Tab& t, const std::string& pane, bool keep_divider) {
  t.focused = pane;
  if (!tab_summary_.terminal_may_take_keys()) return;
  if (auto a = tab_summary_.active_tab(); !a || *a >= tab_summary_.tabs().size() || tab_summary_.tabs()[*a].session_id != t.id)
    return;
  auto it = t.panes.find(pane);
  if (it == t.panes.end() || !it->second->canvas || !it->second->item || !it->second->item->parentItem()) return;
  // A divider moved by its arrow keys, or a window's or session's name being typed, keeps the keys while tmux's layout follows.
  if (auto* w = keep_divider ? it->second->canvas->window() : nullptr)
    if (auto* f = w->activeFocusItem(); f && (f->objectName().startsWith(QStringLiteral("tmux-divider-")) ||
                                              f->objectName().startsWith(QStringLiteral("tmux-rename-"))))
      return;
  it->second->canvas->forceActiveFocus(Qt::OtherFocusReason);
}

void MuxTabs::focus(const QString& tab_key) {
  if (auto* t = tab(tab_key)) focus_pane(*t, t->focused);
}

void MuxTabs::open_search(const QString& tab_key) {
  auto* t = tab(tab_key);
  if (!t) return;
  const auto& pane = t->focused.empty() ? t->tmux_active : t->focused;
  if (auto it = t->panes.find(pane); it != t->panes.end() && it->second->item)
    QMetaObject::invokeMethod(it->second->item.data(), "openSearch");
}

void MuxTabs::replace_ended(const QString& tab_key) {
  auto* t = tab(tab_key);
  if (!t) return;
  const auto host = t->host;
  // A connection the session still has carries the shell; else the host is
  // dialled for a shell (no session choice), which takes the ended tab's place.
  if (!sessions_.open_shell_on(t->session, host)) {
    tab_summary_.terminals().dial_in_place(host, tab_key.toULongLong(), true);
    return;
  }
  tab_summary_.terminals().ask_close_tab(tab_key);
}

void MuxTabs::drop_closed() {
  std::erase_if(tabs_, [this](auto& entry) {
    for (const auto& t : tab_summary_.tabs())
      if (t.session_id == entry.first) return false;
    end_client(entry.second->tmux);
    return true;
  });
  if (tabs_.empty()) poll_.stop();
}

}  // namespace korvane::desktop::workspace
