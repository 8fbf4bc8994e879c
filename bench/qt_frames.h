#pragma once
// What the window benches share: the event loop run for a while, the time
// until the next frame is on screen, and the median frame of a scrolled list.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <vector>

#include "bench/bench_common.h"
#include "testsupport/xvfb.h"

namespace korvane::bench {

// Before the QGuiApplication: an Xvfb of its own when one runs (offscreen
// otherwise), with the basic render loop so a frame is timed on this thread.
inline std::unique_ptr<testsupport::Xvfb> bench_display() {
  std::unique_ptr<testsupport::Xvfb> xvfb;
  if (testsupport::Xvfb::available()) {
    testsupport::XvfbOptions o;
    o.screen = "1600x1000x24";
    xvfb = std::make_unique<testsupport::Xvfb>(o);
    qputenv("DISPLAY", xvfb->display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  qputenv("QSG_RENDER_LOOP", "basic");
  return xvfb;
}

// The window's own fonts, so text is laid out as the program draws it.
inline void add_program_fonts() {
  for (auto f : QDir(KORVANE_SOURCE_DIR "/desktop/fonts").entryList({"*.ttf"}))
    QFontDatabase::addApplicationFont(KORVANE_SOURCE_DIR "/desktop/fonts/" + f);
}

inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What the pages read of the program's shell: the dark theme's roles and
// texts shown by their keys.
inline std::unique_ptr<QObject> shell_stub(QQmlEngine& engine) {
  QQmlComponent c(&engine);
  c.setData(R"(import QtQuick
QtObject {
    property bool dark: true
    property var roles: ({ ground: "#0D0F10", surface: "#141719", raised: "#1B1F22", line: "#2A3035",
                           line_strong: "#3A4248", text: "#ECEFF1", text_muted: "#A7B0B6", caption: "#8A959C",
                           accent_fill: "#E6F03C", on_accent: "#0D0F10", active: "#E6F03C", running: "#6FC3FF",
                           danger: "#FF9A8B", accent: "#E6F03C", selected: "#2A3035", on_selected: "#ECEFF1",
                           attention_bar: "#3A3412", attention_border: "#E6F03C", on_attention: "#ECEFF1",
                           accent_frame: "" })
    property var colors: ({})
    property var terminal: ({ background: "#0D0F10", foreground: "#D7DDE0" })
    function tr(key) { return key }
})",
            QUrl());
  return std::unique_ptr<QObject>(c.create());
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
