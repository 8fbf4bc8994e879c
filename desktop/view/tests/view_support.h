#pragma once
// Shared pieces of the view tests: the built-in theme sections, a started
// terminal and event-loop waits.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <chrono>
#include <optional>

#include "term/binding/terminal.h"

namespace korvane::desktop::view::testing {

extern bool g_have_display;

// The "korvane" section (roles, terminal) of a built-in theme.
inline QVariantMap theme_section(bool dark) {
  QFile f(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/themes/korvane-%1.json").arg(dark ? "dark" : "light"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object()["themes"].toArray()[0].toObject()["korvane"].toObject().toVariantMap();
}

inline std::optional<term::Terminal> start_terminal(int cols, int rows) {
  term::TerminalConfig c;
  c.vt.cols = cols;
  c.vt.rows = rows;
  c.frame_interval = std::chrono::milliseconds(0);
  auto t = term::Terminal::start(std::move(c));
  if (!t) return std::nullopt;
  return std::move(*t);
}

// Runs the event loop for at least ms, and until done() holds (at most 5 s).
template <class Done>
void spin_until(int ms, Done done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms || !done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (t.elapsed() > 5000) break;
  }
}
inline void spin(int ms) {
  spin_until(ms, [] { return true; });
}

}  // namespace korvane::desktop::view::testing
