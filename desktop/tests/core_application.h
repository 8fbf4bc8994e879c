#pragma once
// The one QCoreApplication of a test program, made on first use and kept to its end.
#include <QCoreApplication>

namespace korvane::desktop::testing {

inline void ensure_core_application() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "korvane_desktop_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

}  // namespace korvane::desktop::testing
