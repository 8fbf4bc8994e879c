#pragma once
// What the window benches share: the event loop run for a while, the time
// until the next frame is on screen, and the median frame of a scrolled list.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <vector>

#include "bench/bench_common.h"

namespace korvane::bench {

inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Milliseconds since `t` started once the window has swapped a new frame.
inline double until_frame_ms(QQuickWindow& win, const QElapsedTimer& t) {
  bool swapped = false;
  auto conn = QObject::connect(&win, &QQuickWindow::frameSwapped, [&] { swapped = true; });
  win.update();
  while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QObject::disconnect(conn);
  return double(t.nsecsElapsed()) / 1e6;
}

// Median time of one frame while the list scrolls by `step` pixels a frame.
inline double scroll_median_ms(QQuickWindow& win, QQuickItem* list, double step) {
  std::vector<double> frames;
  for (int i = 0; i < 300; ++i) {
    QElapsedTimer t;
    t.start();
    list->setProperty("contentY", list->property("contentY").toDouble() + step);
    frames.push_back(until_frame_ms(win, t));
  }
  return median(frames);
}

}  // namespace korvane::bench
