// The view tests run in one QGuiApplication on an Xvfb display with GL
// (llvmpipe): the software scene graph would skip the canvas's geometry.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#include "desktop/view/terminal_item.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop::view::testing {
bool g_have_display = false;
}

// The GL driver is loaded and unloaded by Qt; kept loaded, its own leaks can
// be named and left out of the report.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri\nleak:libgallium\nleak:libLLVM\n"; }

int main(int argc, char** argv) {
  (void)dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<korvane::testsupport::Xvfb> xvfb;
  if (korvane::testsupport::Xvfb::available()) {
    korvane::testsupport::XvfbOptions o;
    o.screen = "1280x1024x24";
    xvfb = std::make_unique<korvane::testsupport::Xvfb>(o);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    korvane::desktop::view::testing::g_have_display = true;
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("QSG_RENDER_LOOP", "basic", 1);  // grabbing under the threaded loop is flaky on Qt 6.4
  unsetenv("XDG_CACHE_HOME");             // an empty one turns Mesa's shader cache off
  QGuiApplication app(argc, argv);
  for (const char* f : {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf"})
    QFontDatabase::addApplicationFont(QStringLiteral(KORVANE_SOURCE_DIR "/desktop/fonts/") + QLatin1String(f));
  korvane::desktop::view::register_view_types();
  const int rc = RUN_ALL_TESTS();
  return rc;
}
