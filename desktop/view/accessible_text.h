#pragma once
// What screen readers see of a terminal: one text line per screen row and the
// caret's offset. Rows whose frame record did not change keep their text.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>

#include <memory>
#include <vector>

#include "term/binding/frame.h"

class QQuickItem;

namespace korvane::desktop::view {

struct AccessibleText {
  struct Row {
    std::shared_ptr<const term::FrameRow> source;
    bool follows = false;
    QString text;
  };
  std::vector<Row> rows;
  bool has_cursor = false;
  int cursor_row = 0, cursor_offset = 0;  // offset in characters within the row
  uint64_t generation = 0;

  void publish(const term::FrameState& f);
  QString all() const;
  int caret() const;  // characters from the start of all()
};

// The accessibility interface of a terminal canvas (installed as a factory).
void install_terminal_accessibility();

}  // namespace korvane::desktop::view
