#include "desktop/workspace/terminals/terminal_panes.h"

#include "desktop/bridge/core_handles.h"
#include "desktop/bridge/ui_executor.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/display_safe.h"
#include "core/session/terminal_link.h"
#include "desktop/platform/notifications.h"
#include "desktop/view/terminal_item.h"
#include "desktop/workspace/terminals/broadcast.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "term/binding/event_fanout.h"

namespace korvane::desktop::workspace {

using core::session::TerminalNotice;

struct TerminalPanes::Pane {
  QPointer<QQuickItem> item;
  QPointer<view::TerminalItem> canvas;
  QString tab_key;  // the tab it was placed for last
  std::shared_ptr<core::session::NoticeSubscriber> events;
  QMetaObject::Connection follow_w, follow_h;

  ~Pane() {
    if (events) events->close();
    // Not at once: the close may come from a click inside the pane's own frame.
    if (item) {
      item->setParentItem(nullptr);
      item->deleteLater();
    }
  }
};

MadePane make_terminal_pane(QQuickItem* slot, QObject* shell, const QString& label, QObject* owner) {
  auto* engine = qmlEngine(slot);
  auto* context = qmlContext(slot);
  if (!engine || !context) return {};
  QQmlComponent component(engine, context->resolvedUrl(QUrl(QStringLiteral("TerminalPane.qml"))));
  QVariantMap props{{QStringLiteral("shell"), QVariant::fromValue<QObject*>(shell)},
                    {QStringLiteral("hostLabel"), label}};
  QObject* obj = component.createWithInitialProperties(props, engine->rootContext());
  auto* item = qobject_cast<QQuickItem*>(obj);
  auto* canvas = item ? item->findChild<view::TerminalItem*>(QStringLiteral("terminal")) : nullptr;
  if (!canvas) {
    for (const auto& e : component.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
    delete obj;
    return {};
  }
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  item->setParent(owner);
  return {item, canvas};
}

TerminalPanes::TerminalPanes(CoreSessions& sessions, TabsSummary& window, QObject* shell)
    : sessions_(sessions), tab_summary_(window), shell_(shell) {
  connect(&tab_summary_.events(), &WindowEvents::changed, this, [this] {
    drop_closed();
    follow_broadcast();
  });
}

TerminalPanes::~TerminalPanes() = default;

const std::string* TerminalPanes::session_of(const QString& tab_key) const {
  const auto key = tab_key.toULongLong();
  for (const auto& t : tab_summary_.tabs())
    if (t.tab_key == key && !t.session_id.empty()) return &t.session_id;
  return nullptr;
}

TerminalPanes::Pane* TerminalPanes::make(const std::string& session_id, QQuickItem* slot) {
  auto terminal = sessions_.terminal(session_id);
  if (!terminal) return nullptr;
  std::string title;
  for (const auto& t : tab_summary_.tabs())
    if (t.session_id == session_id) title = t.title;
  auto [item, canvas] = make_terminal_pane(slot, shell_.data(), QString::fromStdString(title), this);
  if (!canvas) return nullptr;
  auto pane = std::make_unique<Pane>();
  pane->item = item;
  pane->canvas = canvas;
  canvas->set_title(QString::fromStdString(display_safe(title)));
  if (font_size_ > 0) canvas->set_font_size(font_size_);
  if (cursor_blink_) (void)terminal->perform(term::op::SetCursorBlink{*cursor_blink_});
  canvas->attach(*terminal);
  // The pane's grid goes to the session: the pty or the channel follows it.
  canvas->set_resize_handler(
      [this, session_id](const term::GridSize& g) { return sessions_.resize(session_id, g).has_value(); });
  if (auto link = sessions_.link(session_id)) {
    link->set_bell_muted(bell_muted_);
    QPointer<TerminalPanes> self(this);
    QPointer<QQuickItem> shown_item(item);
    QPointer<view::TerminalItem> shown_canvas(canvas);
    pane->events = core::session::TerminalLink::subscriber(
        [self, shown_item, shown_canvas, session_id, title, notifier = notifier_](TerminalNotice n) {
          // The program asked for a desktop notice (already cleaned and throttled by the session).
          if (auto* note = std::get_if<core::session::OscNotification>(&n)) {
            if (!notifier) return;
            platform::NotificationRequest r;
            r.key = "terminal:" + session_id;
            r.title = note->title.value_or(title);
            r.body = note->body;
            r.target = "korvane://terminal/" + session_id;
            (void)notifier->submit(std::move(r));
            return;
          }
          auto* e = std::get_if<term::TerminalEvent>(&n);
          if (!e) return;
          if (auto* t = std::get_if<term::event::Title>(e)) {
            bridge::ui_executor().execute([shown_item, shown_canvas, fallback = QString::fromStdString(display_safe(title)),
                                           text = QString::fromStdString(display_safe(t->title))] {
              if (shown_item) shown_item->setProperty("terminalTitle", text);
              // A program that clears its title leaves the tab's own name.
              if (shown_canvas) shown_canvas->set_title(text.isEmpty() ? fallback : text);
            });
            return;
          }
          // The program's end changes the tab's status and header: redraw them.
          if (!std::holds_alternative<term::event::ProcessExit>(*e) && !std::holds_alternative<term::event::Exited>(*e))
            return;
          bridge::ui_executor().execute([self] {
            if (self) self->tab_summary_.notify();
          });
        });
    link->events().add(pane->events);
  }
  // A click into a split member's terminal makes its tab the active one. Only
  // the user's press does: a focus move made by the view itself (a pane placed,
  // a frame rebuilt) must not activate tabs, or two terminals hand the focus
  // back and forth without end. Queued, since the activation moves the focus again.
  connect(
      canvas, &view::TerminalItem::pressed, this,
      [this, session_id] {
        // The core learns which plain session the pointer is in.
        bridge::TerminalView::session_action(bridge::core_weakly(), session_id);
        const auto active = tab_summary_.active_tab();
        for (std::size_t i = 0; i < tab_summary_.tabs().size(); ++i)
          if (tab_summary_.tabs()[i].session_id == session_id) {
            if (active != i) tab_summary_.activate_tab(int(i));
            return;
          }
      },
      Qt::QueuedConnection);
  auto* raw = pane.get();
  panes_[session_id] = std::move(pane);
  return raw;
}

QQuickItem* TerminalPanes::place(const QString& tab_key, QQuickItem* slot, bool focus) {
  if (!slot) return nullptr;
  const auto* id = session_of(tab_key);
  if (!id) return nullptr;
  auto it = panes_.find(*id);
  Pane* p = it != panes_.end() && it->second->item && it->second->canvas ? it->second.get() : make(*id, slot);
  if (!p) return nullptr;
  disconnect(p->follow_w);
  disconnect(p->follow_h);
  QQuickItem* item = p->item;
  p->tab_key = tab_key;
  // A slot that goes away unparents the pane; it waits, alive, for the next one.
  item->setParentItem(slot);
  item->setPosition(QPointF(0, 0));
  item->setSize(slot->size());
  p->follow_w = connect(slot, &QQuickItem::widthChanged, item, [item, slot] { item->setWidth(slot->width()); });
  p->follow_h = connect(slot, &QQuickItem::heightChanged, item, [item, slot] { item->setHeight(slot->height()); });
  if (focus && tab_summary_.terminal_may_take_keys()) p->canvas->forceActiveFocus(Qt::OtherFocusReason);
  return item;
}

TerminalPanes::Pane* TerminalPanes::shown(const QString& tab_key) const {
  const auto* id = session_of(tab_key);
  if (!id) return nullptr;
  auto it = panes_.find(*id);
  if (it == panes_.end() || !it->second->canvas || !it->second->item || !it->second->item->parentItem()) return nullptr;
  return it->second.get();
}

void TerminalPanes::focus(const QString& tab_key) {
  // A dialog, menu or field that owns the keyboard keeps it.
  if (!tab_summary_.terminal_may_take_keys()) return;
  if (auto* p = shown(tab_key)) p->canvas->forceActiveFocus(Qt::OtherFocusReason);
}

void TerminalPanes::open_search(const QString& tab_key) {
  if (auto* p = shown(tab_key)) QMetaObject::invokeMethod(p->item.data(), "openSearch");
}

void TerminalPanes::terminal_action(const QString& tab_key, const QString& action) {
  auto* p = shown(tab_key);
  if (!p) return;
  auto* c = p->canvas.data();
  if (action == "copy") c->copySelection();
  else if (action == "paste") c->pasteClipboard();
  else if (action == "select_all") c->selectAll();
  else if (action == "clear") c->clearScrollback();
  else if (action == "larger" || action == "smaller") c->set_font_size(c->font_size() + (action == "larger" ? 1 : -1));
}

void TerminalPanes::set_font_size(int px) {
  font_size_ = px;
  for (auto& [id, p] : panes_)
    if (p->canvas) p->canvas->set_font_size(px);
}

void TerminalPanes::set_cursor_style(std::uint8_t style) {
  for (auto& [id, p] : panes_)
    if (auto t = sessions_.terminal(id)) (void)t->perform(term::op::SetCursorStyle{style});
}

void TerminalPanes::set_cursor_blink(bool blink) {
  cursor_blink_ = blink;
  for (auto& [id, p] : panes_)
    if (auto t = sessions_.terminal(id)) (void)t->perform(term::op::SetCursorBlink{blink});
}

void TerminalPanes::set_bell_muted(bool muted) {
  bell_muted_ = muted;
  for (auto& [id, p] : panes_)
    if (auto link = sessions_.link(id)) link->set_bell_muted(muted);
}

view::TerminalItem* TerminalPanes::canvas(const std::string& session_id) const {
  auto it = panes_.find(session_id);
  return it == panes_.end() ? nullptr : it->second->canvas.data();
}

void TerminalPanes::drop_closed() {
  // A closed tab's pane goes with it (its view's terminal handle too). A tab
  // that shows another session now (a reconnect in its place) gets the new
  // session's pane in the slot the old one stood in.
  struct Refill {
    QString tab_key;
    QPointer<QQuickItem> slot;
    bool focus = false;
  };
  std::vector<Refill> refills;
  std::erase_if(panes_, [&](const auto& entry) {
    for (const auto& t : tab_summary_.tabs())
      if (t.session_id == entry.first) return false;
    const auto& p = *entry.second;
    if (p.item && p.item->parentItem() && !p.tab_key.isEmpty())
      refills.push_back({p.tab_key, p.item->parentItem(), p.canvas && p.canvas->hasActiveFocus()});
    return true;
  });
  const auto active = tab_summary_.active_tab();
  const auto& tabs = tab_summary_.tabs();
  for (const auto& r : refills) {
    if (!r.slot || !session_of(r.tab_key)) continue;
    const bool in_front = active && *active < tabs.size() && QString::number(tabs[*active].tab_key) == r.tab_key;
    place(r.tab_key, r.slot, r.focus || in_front);
  }
}

void TerminalPanes::follow_broadcast() {
  // While broadcast is on, what is pasted or committed in one member's pane
  // goes to every other member's terminal too.
  const auto members = broadcast_members(tab_summary_);
  for (auto& [id, pane] : panes_)
    if (pane->canvas) pane->canvas->set_broadcast_targets(broadcast_targets(members, id, sessions_));
}

}  // namespace korvane::desktop::workspace
