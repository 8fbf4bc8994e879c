/*
 * Keeps a plain-text copy of the terminal's screen and serves it to assistive technology through
 * Qt's accessibility layer. publish() turns a frame into one string per row plus a caret position,
 * reusing rows that are unchanged; all() and caret() join those on demand. The accessible object
 * stores no text of its own and asks its item on each call, so its answers follow the last
 * published frame.
 */
#include "desktop/view/accessible_text.h"

#include <QAccessibleObject>

#include "desktop/view/terminal_item.h"

namespace korvane::desktop::view {

void AccessibleText::publish(const term::FrameState& f) {
  const size_t n = f.row_list.size();
  std::vector<Row> next(n);
  for (size_t i = 0; i < n; ++i) {
    const bool follows = i + 1 < n;
    // The same record at the same index keeps its string. follows is compared too because the line
    // break is part of the text: a last row that gains a successor needs one added. Moving out is
    // fine, as rows is replaced as a whole below.
    if (i < rows.size() && rows[i].source == f.row_list[i] && rows[i].follows == follows) {
      next[i] = std::move(rows[i]);
      continue;
    }
    Row r;
    r.source = f.row_list[i];
    r.follows = follows;
    for (size_t x = 0; x < r.source->cells.size(); ++x) {
      if (r.source->cells[x].flags & 2) continue;  // the tail of a wide character
      const std::string t = r.source->text(x);
      r.text += t.empty() ? QStringLiteral(" ") : QString::fromStdString(t);
    }
    if (follows) r.text += QLatin1Char('\n');
    next[i] = std::move(r);
  }
  rows = std::move(next);
  has_cursor = f.cursor_visible() && f.cursor_row < n;
  if (has_cursor) {
    cursor_row = f.cursor_row;
    cursor_offset = 0;
    const auto& row = *f.row_list[size_t(cursor_row)];
    for (size_t x = 0; x < row.cells.size(); ++x) {
      const auto& c = row.cells[x];
      if (c.flags & 2) continue;
      const int width = (c.flags & 1) ? 2 : 1;
      // Stops at the cell that covers the cursor column, counting the UTF-16 units before it. With
      // a narrow cell at 0, a wide one at 1 and 2 and a narrow one at 3, each one unit long,
      // column 3 gives offset 2 and column 2, the wide tail, gives 1.
      if (int(f.cursor_col) < int(x) + width) break;
      const std::string t = row.text(x);
      cursor_offset += t.empty() ? 1 : int(QString::fromStdString(t).size());
    }
  }
  generation = f.generation;
}

QString AccessibleText::all() const {
  QString s;
  for (const auto& r : rows) s += r.text;
  return s;
}

int AccessibleText::caret() const {
  if (!has_cursor) return 0;
  int at = 0;
  // Row texts carry their line breaks, so "ab" plus its break and a cursor offset of 1 on row 1
  // give 3 + 1 = 4.
  for (int i = 0; i < cursor_row && size_t(i) < rows.size(); ++i) at += int(rows[size_t(i)].text.size());
  return at + cursor_offset;
}

namespace {

class TerminalAccessible : public QAccessibleObject, public QAccessibleTextInterface {
public:
  explicit TerminalAccessible(TerminalItem* item) : QAccessibleObject(item) {}
  TerminalItem* item() const { return static_cast<TerminalItem*>(object()); }

  QAccessibleInterface* parent() const override {
    return item()->parentItem() ? QAccessible::queryAccessibleInterface(item()->parentItem()) : nullptr;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::Terminal; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    s.focused = item()->hasActiveFocus();
    s.readOnly = true;
    s.multiLine = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return item()->accessible_title();
    if (t == QAccessible::Value) return item()->accessible_text().all();
    return {};
  }
  QRect rect() const override {
    const QPointF p = item()->mapToGlobal(QPointF(0, 0));
    return QRect(p.toPoint(), item()->size().toSize());
  }
  // Qt reaches the text methods below through this cast; the static_cast matters because the
  // second base lies at another address in the object.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleObject::interface_cast(t);
  }

  // QAccessibleTextInterface
  void selection(int, int* s, int* e) const override { *s = *e = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return item()->accessible_text().caret(); }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override { return item()->accessible_text().all().mid(start, end - start); }
  int characterCount() const override { return int(item()->accessible_text().all().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* s, int* e) const override {
    *s = *e = offset;
    return {};
  }
};

// Null leaves the object to other factories. The name has to match the item's meta-object class
// name, namespaces included.
QAccessibleInterface* factory(const QString& cls, QObject* obj) {
  if (cls == QLatin1String("korvane::desktop::view::TerminalItem"))
    if (auto* t = qobject_cast<TerminalItem*>(obj)) return new TerminalAccessible(t);
  return nullptr;
}

}  // namespace

void install_terminal_accessibility() {
  static bool done = false;
  if (done) return;
  done = true;
  QAccessible::installFactory(factory);
}

}  // namespace korvane::desktop::view
