#pragma once
// The one QCoreApplication of a test program, made on first use and kept to
// its end, and the event loop run until a test's condition holds.
#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace korvane::desktop::testing {

inline void ensure_core_application() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "korvane_desktop_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds; false when `limit` passed first.
template <class F>
bool pump_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvane::desktop::testing
