// The canvas's input: keys and the input method, the mouse (selection,
// reports to the program, links, the wheel), pastes, copy and search.
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "desktop/bridge/ui_executor.h"
#include "desktop/view/input_method.h"
#include "desktop/view/terminal_item.h"
#include "term/vt/keys.h"

namespace korvane::desktop::view {
namespace {

uint16_t mods_of(Qt::KeyboardModifiers m) {
  return uint16_t(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::ControlModifier) ? 2 : 0) |
                  ((m & Qt::AltModifier) ? 4 : 0) | ((m & Qt::MetaModifier) ? 8 : 0));
}

// The keypad's Enter and operators keep their own names while NumLock is off
// (X's Mod2 in the native state); with it on they type as the main keys do.
std::string keypad_name(const QKeyEvent& e) {
  if (!(e.modifiers() & Qt::KeypadModifier) || (e.nativeModifiers() & 0x10)) return {};
  switch (e.key()) {
    case Qt::Key_Enter: return "kp_enter";
    case Qt::Key_Plus: return "kp_add";
    case Qt::Key_Minus: return "kp_subtract";
    case Qt::Key_Asterisk: return "kp_multiply";
    case Qt::Key_Slash: return "kp_divide";
    default: return {};
  }
}

std::string key_name(int key, const QString& text) {
  switch (key) {
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Tab: case Qt::Key_Backtab: return "tab";
    case Qt::Key_Return: case Qt::Key_Enter: return "enter";
    case Qt::Key_Space: return "space";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_Insert: return "insert";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_AltGr: return "iso_level3_shift";
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= 0x20 && key < 0x7F) return std::string(1, char(QChar(key).toLower().unicode()));
  return text.toLower().toStdString();
}

// The window system's keymap, read once: the layout's level-0 code point of
// each key (Ctrl+C needs "c" whatever the modifiers made of the text).
const Level0* display_level0() {
  static const std::unique_ptr<Level0> level0 = [] {
    std::unique_ptr<Level0> made;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      made = Level0::from_x11(x11->connection());
    if (!made) made = Level0::from_names("", "");
    return made;
  }();
  return level0.get();
}

bool is_modifier(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock;
}

bool openable_link(const QString& uri) {
  const int colon = uri.indexOf(QLatin1Char(':'));
  if (colon <= 0) return false;
  const QString scheme = uri.left(colon).toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
    return false;
  for (QChar c : uri)
    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.isSpace()) return false;
  return true;
}

}  // namespace

// ---- keyboard and input method ----

void TerminalItem::send_key(QKeyEvent* e, vt::KeyAction action) {
  sync_blink(true);
  Keystroke k;
  const auto m = e->modifiers();
  k.control = m & Qt::ControlModifier;
  k.alt = m & Qt::AltModifier;
  k.shift = m & Qt::ShiftModifier;
  k.super = m & Qt::MetaModifier;
  k.name = keypad_name(*e);
  if (k.name.empty()) k.name = key_name(e->key(), e->text());
  k.text = e->text().toStdString();
  // Control characters in the text come from Ctrl: the encoder makes them.
  if (!k.text.empty() && (uint8_t(k.text[0]) < 0x20 || k.text[0] == 0x7F)) k.text.clear();
  std::optional<DispatchInfo> info;
  if (e->nativeScanCode() >= 8) {
    DispatchInfo d;
    d.evdev = e->nativeScanCode() - 8;
    d.shift = k.shift;
    // The group the layout switch has chosen sits in bits 13-14 of the X key state.
    const uint32_t group = (e->nativeModifiers() >> 13) & 3;
    const Level0* level0 = level0_ ? level0_.get() : display_level0();
    d.unshifted = level0 ? level0->code_point(d.evdev, group) : -1;
    info = d;
  }
  const auto t = translate_key(k, caps_lock_, info);
  // Typed in all panes: each target encodes the key by its own modes.
  perform_all([&] { return term::op::Key{to_key_input(t, action)}; });
}

void TerminalItem::keyPressEvent(QKeyEvent* e) {
  e->accept();  // Tab and Backtab too: they belong to the terminal
  if (pending_paste_) {
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) finishPaste(0);
    return;
  }
  caps_lock_ = false;
  if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier) {
    paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
    return;
  }
  // Copy, paste and select all come by the window's shortcut table, which
  // sees every keystroke first; a chord it leaves is the program's.
  if (is_modifier(e->key())) return;
  // Shift+PageUp/PageDown page through the scrollback; a full-screen program
  // (the alternate screen has none) gets them as keys.
  if (e->modifiers() == Qt::ShiftModifier && (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) &&
      !(frame_.mode_flags & 1)) {
    const int page = std::max(1, int(frame_.rows) - 1);
    perform(term::op::ScrollBy{e->key() == Qt::Key_PageUp ? -page : page});
    return;
  }
  follow_input();
  send_key(e, e->isAutoRepeat() ? vt::KeyAction::repeat : vt::KeyAction::press);
}

void TerminalItem::follow_input() {
  // Typing goes where the cursor is: a view scrolled back comes to the bottom.
  if (frame_.scroll_offset) perform(term::op::ScrollTo{UINT64_MAX});
}

void TerminalItem::keyReleaseEvent(QKeyEvent* e) {
  e->accept();
  if (pending_paste_ || is_modifier(e->key()) || e->isAutoRepeat()) return;
  send_key(e, vt::KeyAction::release);
}

void TerminalItem::inputMethodEvent(QInputMethodEvent* e) {
  e->accept();
  if (!e->commitString().isEmpty()) {
    composition_.clear();
    perform(term::op::SetOverlay{0, term::WipedBytes()});
    if (!pending_paste_) {
      follow_input();
      const std::string text = e->commitString().toStdString();
      perform_all([&] { return term::op::TypeText{term::WipedBytes(text)}; });
    }
  }
  if (e->preeditString() != composition_ && !pending_paste_) {
    composition_ = e->preeditString();
    perform(term::op::SetOverlay{uint32_t(composition_.size()), term::WipedBytes(composition_.toStdString())});
  }
  update();
}

QVariant TerminalItem::inputMethodQuery(Qt::InputMethodQuery q) const {
  const qreal cw = cell_w_ / dpr_, ch = cell_h_ / dpr_;
  switch (q) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return QRectF(frame_.cursor_col * cw, frame_.cursor_row * ch, cw, ch);
    case Qt::ImCursorPosition: return composition_.size();
    case Qt::ImSurroundingText: return composition_;
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default: return QQuickItem::inputMethodQuery(q);
  }
}

void TerminalItem::set_focus_state(bool on) {
  if (on == focused_) return;
  focused_ = on;
  if (!on && !composition_.isEmpty()) {
    composition_.clear();
    perform(term::op::SetOverlay{0, term::WipedBytes()});
  }
  perform(term::op::Focus{on});
  sync_blink(true);
  update();
}
void TerminalItem::focusInEvent(QFocusEvent* e) {
  QQuickItem::focusInEvent(e);
  set_focus_state(true);
}
void TerminalItem::focusOutEvent(QFocusEvent* e) {
  QQuickItem::focusOutEvent(e);
  set_focus_state(false);
}

// ---- mouse ----

QPoint TerminalItem::cell_at(QPointF pos) const {
  const qreal cw = cell_w_ / dpr_, ch = cell_h_ / dpr_;
  const int cols = std::max<int>(1, frame_.cols), rows = std::max<int>(1, frame_.rows);
  return {std::clamp(int(pos.x() / cw), 0, cols - 1), std::clamp(int(pos.y() / ch), 0, rows - 1)};
}

void TerminalItem::send_mouse(uint8_t action, uint8_t button, uint8_t clicks, QPointF pos, Qt::KeyboardModifiers m) {
  const float x = float(pos.x() * dpr_), y = float(pos.y() * dpr_);
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  perform(term::op::Mouse{x, y, mods_of(m), action, button, clicks});
}

namespace {
uint8_t button_number(Qt::MouseButton b) {
  return b == Qt::LeftButton ? 1 : b == Qt::RightButton ? 2 : b == Qt::MiddleButton ? 3 : 0;
}
}  // namespace

void TerminalItem::mousePressEvent(QMouseEvent* e) {
  if (pending_paste_) return;
  forceActiveFocus(Qt::MouseFocusReason);
  emit pressed();
  const uint8_t b = button_number(e->button());
  if (!b) return;
  const bool tracking = frame_.mouse_tracking() && !(e->modifiers() & Qt::ShiftModifier);
  if (tracking) {
    reported_buttons_ |= uint8_t(1u << b);
    send_mouse(0, b, 1, e->position(), e->modifiers());
    return;
  }
  if (b == 1) {
    const QPoint cell = cell_at(e->position());
    const qint64 now = clock_.elapsed();
    clicks_ = (now - last_click_ms_ < 400 && cell == last_click_cell_) ? std::min(clicks_ + 1, 3) : 1;
    last_click_ms_ = now;
    last_click_cell_ = cell;
    if (clicks_ >= 2) {
      perform(term::op::SelectAt{uint8_t(clicks_), uint16_t(cell.x()), uint16_t(cell.y())});
      selecting_ = false;
      dragged_ = true;
      copy_to_primary();
      return;
    }
    selecting_ = true;
    dragged_ = false;
    drag_anchor_ = cell;
    perform(term::op::ClearSelection{});
  } else if (b == 3) {
    paste(QGuiApplication::clipboard()->text(QClipboard::Selection));
  } else {
    reported_buttons_ |= uint8_t(1u << b);
    send_mouse(0, b, 1, e->position(), e->modifiers());
  }
}

// The second press of a double click came as a press already (and was
// counted or reported there); this event only follows it.
void TerminalItem::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void TerminalItem::mouseMoveEvent(QMouseEvent* e) {
  if (pending_paste_) return;
  update_hover(e->position());
  if (selecting_ && (e->buttons() & Qt::LeftButton)) {
    const QPoint cell = cell_at(e->position());
    if (cell != drag_anchor_) dragged_ = true;
    if (dragged_)
      perform(term::op::SelectRange{uint16_t(drag_anchor_.x()), uint16_t(drag_anchor_.y()), uint16_t(cell.x()),
                                    uint16_t(cell.y())});
    return;
  }
  if (frame_.mouse_tracking()) {
    uint8_t held = 0;
    if (e->buttons() & Qt::LeftButton) held = 1;
    else if (e->buttons() & Qt::RightButton) held = 2;
    else if (e->buttons() & Qt::MiddleButton) held = 3;
    send_mouse(2, held, 0, e->position(), e->modifiers());
  }
}

void TerminalItem::mouseReleaseEvent(QMouseEvent* e) {
  const uint8_t b = button_number(e->button());
  if (b == 1 && selecting_) {
    selecting_ = false;
    const QPoint cell = cell_at(e->position());
    if (!dragged_ && cell == drag_anchor_) {
      // A link opens only on Ctrl+click; a plain click just places nothing.
      if ((e->modifiers() & Qt::ControlModifier) && term_) {
        QPointer<TerminalItem> self(this);
        term_->link_at(uint16_t(cell.x()), uint16_t(cell.y()), [self](term::Terminal::Answer a) {
          if (!a.text) return;
          bridge::ui_executor().execute([self, uri = QString::fromStdString(*a.text)] {
            if (self && openable_link(uri)) emit self->openUrlRequested(uri);
          });
        });
      }
      return;
    }
    copy_to_primary();
    return;
  }
  if (b && (reported_buttons_ & (1u << b))) {
    reported_buttons_ &= uint8_t(~(1u << b));
    send_mouse(1, b, 0, e->position(), e->modifiers());
  }
}

// A finished selection goes to the primary selection, unless the terminal was
// hidden meanwhile (the lock screen covers it): a hidden terminal hands no text out.
void TerminalItem::copy_to_primary() {
  if (!term_) return;
  QPointer<TerminalItem> self(this);
  term_->copy_selection([self](term::Terminal::Answer a) {
    if (!a.text || a.text->empty()) return;
    bridge::ui_executor().execute([self, s = QString::fromStdString(*a.text)] {
      if (self && self->isVisible()) QGuiApplication::clipboard()->setText(s, QClipboard::Selection);
    });
  });
}

void TerminalItem::hoverMoveEvent(QHoverEvent* e) { update_hover(e->position()); }

void TerminalItem::update_hover(QPointF pos) {
  const QPoint cell = cell_at(pos);
  if (size_t(cell.y()) >= frame_.row_list.size()) return;
  const auto& row = *frame_.row_list[size_t(cell.y())];
  std::optional<std::tuple<int, int, int>> span;
  if (size_t(cell.x()) < row.cells.size() && (row.cells[size_t(cell.x())].flags & 8)) {
    int a = cell.x(), b = cell.x() + 1;
    while (a > 0 && (row.cells[size_t(a - 1)].flags & 8)) --a;
    while (size_t(b) < row.cells.size() && (row.cells[size_t(b)].flags & 8)) ++b;
    span = std::tuple{cell.y(), a, b};
  }
  if (span == hovered_span_) return;
  hovered_span_ = span;
  update();
  if (!span) {
    hovered_uri_.clear();
    emit hoveredUriChanged();
    return;
  }
  if (!term_) return;
  QPointer<TerminalItem> self(this);
  term_->link_at(uint16_t(cell.x()), uint16_t(cell.y()), [self, span](term::Terminal::Answer a) {
    bridge::ui_executor().execute([self, span, uri = a.text ? QString::fromStdString(*a.text) : QString()] {
      if (!self || self->hovered_span_ != span) return;
      self->hovered_uri_ = uri;
      emit self->hoveredUriChanged();
    });
  });
}

void TerminalItem::wheelEvent(QWheelEvent* e) {
  if (pending_paste_) return;
  if (frame_.mouse_tracking()) {
    // A program that reads the mouse gets one wheel report per notch, as from
    // xterm; it picks its own step (a notch scrolls vim three lines).
    wheel_notches_ += float(e->angleDelta().y()) / 120.f;
    if (!std::isfinite(wheel_notches_)) wheel_notches_ = 0;
    const int notches = int(std::trunc(wheel_notches_));
    wheel_notches_ -= float(notches);
    for (int i = 0; i < std::abs(notches); ++i) send_mouse(0, notches > 0 ? 4 : 5, 1, e->position(), e->modifiers());
    return;
  }
  float lines;
  if (!e->pixelDelta().isNull()) lines = float(e->pixelDelta().y() / (cell_h_ / dpr_));
  else lines = float(e->angleDelta().y()) / 120.f * 3.f;
  lines += scroll_remainder_;
  if (!std::isfinite(lines)) lines = 0;
  const int whole = int(std::trunc(lines));
  scroll_remainder_ = lines - float(whole);
  if (!whole) return;
  if (frame_.mode_flags & 1) {
    // The alternate screen has no scrollback: the lines go to the program.
    for (int i = 0; i < std::abs(whole); ++i) send_mouse(0, whole > 0 ? 4 : 5, 1, e->position(), e->modifiers());
  } else {
    perform(term::op::ScrollBy{-whole});
  }
}

// ---- paste, copy and search ----

QString TerminalItem::screen_text() const {
  AccessibleText t;
  t.publish(frame_);
  QString out;
  for (const auto& r : t.rows) {
    QString line = r.text;
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    if (!out.isEmpty() || &r != &t.rows.front()) out += QLatin1Char('\n');
    out += line;
  }
  return out;
}

QString TerminalItem::paste_preview() const {
  return pending_paste_ ? QString::fromStdString(vt::paste_preview(*pending_paste_)) : QString();
}
int TerminalItem::paste_lines() const {
  if (!pending_paste_) return 0;
  int n = int(vt::check_paste(*pending_paste_).lines);
  // The count the user reads: a line break at the very end ends the last line, it adds none.
  const auto& t = *pending_paste_;
  if (n > 1 && !t.empty() && (t.back() == '\n' || t.back() == '\r')) --n;
  return n;
}
bool TerminalItem::paste_has_controls() const { return pending_paste_ && vt::check_paste(*pending_paste_).controls; }

void TerminalItem::paste(const QString& text) {
  if (text.isEmpty() || !term_ || term_->closed()) return;
  std::string bytes = text.toStdString();
  if (!vt::check_paste(bytes).needs_confirmation()) {
    perform_all([&] { return term::op::InputBytes{false, term::WipedBytes(bytes)}; });
    term::WipedBytes wipe(std::move(bytes));
    return;
  }
  // Line breaks as line feeds only, so the preview counts lines right.
  std::string norm;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      norm += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      norm += bytes[i];
    }
  }
  term::WipedBytes wipe(std::move(bytes));
  if (pending_paste_) term::WipedBytes old(std::move(*pending_paste_));
  pending_paste_ = std::move(norm);
  emit pasteChanged();
}

void TerminalItem::finishPaste(int choice) {
  if (!pending_paste_) return;
  std::string text = std::move(*pending_paste_);
  pending_paste_.reset();
  if (choice == 1) std::replace(text.begin(), text.end(), '\n', ' ');
  if (choice != 0 && term_ && !term_->closed()) perform_all([&] { return term::op::InputBytes{true, term::WipedBytes(text)}; });
  term::WipedBytes wipe(std::move(text));
  forceActiveFocus();
  emit pasteChanged();
  update();
}

void TerminalItem::pasteClipboard() { paste(QGuiApplication::clipboard()->text()); }

void TerminalItem::copySelection() {
  if (!term_) return;
  QPointer<TerminalItem> self(this);
  term_->copy_selection([self](term::Terminal::Answer a) {
    if (!a.text || a.text->empty()) return;
    bridge::ui_executor().execute([self, s = QString::fromStdString(*a.text)] {
      if (self && self->isVisible()) QGuiApplication::clipboard()->setText(s);
    });
  });
}

void TerminalItem::selectAll() { perform(term::op::SelectRows{UINT32_MAX}); }
void TerminalItem::clearScrollback() { perform(term::op::ClearScrollback{}); }

void TerminalItem::search(const QString& text) { perform(term::op::Search{0, text.toStdString()}); }
void TerminalItem::searchStep(bool next) { perform(term::op::Search{uint8_t(next ? 1 : 2), {}}); }
void TerminalItem::endSearch() {
  perform(term::op::Search{3, {}});
  forceActiveFocus();
}

}  // namespace korvane::desktop::view
