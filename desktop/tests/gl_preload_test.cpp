// The GL driver's preload: where it applies, and under a real Xvfb that it
// loads exactly the file Mesa's own GLX then loads (each test runs in a
// process of its own, so nothing of GL is loaded before).
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "desktop/platform/gl_preload.h"
#include "testsupport/xvfb.h"

namespace korvane::desktop::platform {
namespace {
namespace fs = std::filesystem;
namespace ts = korvane::testsupport;

GlEnvironment x11_env(std::string display = ":0") {
  GlEnvironment e;
  e.display = std::move(display);
  e.qpa_platform = "xcb";
  return e;
}

TEST(GlPreload, AppliesOnlyWhereQtTakesGlxOnX11) {
  struct Case {
    const char* what;
    void (*change)(GlEnvironment&);
    bool applies;
  };
  const Case cases[] = {
      {"xcb asked for", [](GlEnvironment&) {}, true},
      {"no display", [](GlEnvironment& e) { e.display.clear(); }, false},
      {"xcb with options", [](GlEnvironment& e) { e.qpa_platform = "xcb:nograb"; }, true},
      {"xcb first of a list", [](GlEnvironment& e) { e.qpa_platform = "xcb;wayland"; }, true},
      {"wayland first of a list", [](GlEnvironment& e) { e.qpa_platform = "wayland;xcb"; }, false},
      {"offscreen", [](GlEnvironment& e) { e.qpa_platform = "offscreen"; }, false},
      {"a name that only starts like xcb", [](GlEnvironment& e) { e.qpa_platform = "xcbx"; }, false},
      {"no platform in an X11 session", [](GlEnvironment& e) { e.qpa_platform.clear(), e.session_type = "x11"; }, true},
      {"no platform in a Wayland session",
       [](GlEnvironment& e) { e.qpa_platform.clear(), e.session_type = "wayland"; }, false},
      {"no platform beside a Wayland display",
       [](GlEnvironment& e) { e.qpa_platform.clear(), e.wayland_display = "wayland-0"; }, false},
      {"xcb asked for in a Wayland session", [](GlEnvironment& e) { e.session_type = "wayland"; }, true},
      {"EGL on xcb", [](GlEnvironment& e) { e.xcb_gl_integration = "xcb_egl"; }, false},
      {"GLX on xcb named", [](GlEnvironment& e) { e.xcb_gl_integration = "xcb_glx"; }, true},
      {"software scene graph", [](GlEnvironment& e) { e.quick_backend = "software"; }, false},
      {"Vulkan", [](GlEnvironment& e) { e.rhi_backend = "vulkan"; }, false},
      {"OpenGL named", [](GlEnvironment& e) { e.rhi_backend = "opengl"; }, true},
      {"indirect GLX", [](GlEnvironment& e) { e.always_indirect = "1"; }, false},
      {"indirect GLX off", [](GlEnvironment& e) { e.always_indirect = "0"; }, true},
  };
  for (const auto& c : cases) {
    auto env = x11_env();
    c.change(env);
    EXPECT_EQ(gl_preload_applies(env), c.applies) << c.what;
  }
}

TEST(GlPreload, SoftwareOnlyWithoutDirectRenderingOrWhenMesaIsToldSo) {
  struct Case {
    std::string always_software;
    bool dri3, dri2, software;
  };
  const Case cases[] = {
      {"", false, false, true}, {"", true, false, false}, {"", false, true, false}, {"", true, true, false},
      {"1", true, true, true},  {"true", true, false, true}, {"0", true, false, false}, {"false", false, true, false},
  };
  for (const auto& c : cases) {
    GlEnvironment env;
    env.always_software = c.always_software;
    EXPECT_EQ(software_rendering(env, c.dri3, c.dri2), c.software)
        << "LIBGL_ALWAYS_SOFTWARE=" << c.always_software << " dri3=" << c.dri3 << " dri2=" << c.dri2;
  }
}

TEST(GlPreload, DriverLookedForWhereMesaLooks) {
  GlEnvironment env;
  EXPECT_EQ(software_driver_candidates(env, "/usr/lib/x"), (std::vector<fs::path>{"/usr/lib/x/dri/swrast_dri.so"}));
  EXPECT_TRUE(software_driver_candidates(env, "").empty());
  // The variable's folders stand alone, in their order; empty entries are no folder.
  env.drivers_path = "/opt/a::/opt/b:";
  EXPECT_EQ(software_driver_candidates(env, "/usr/lib/x"),
            (std::vector<fs::path>{"/opt/a/swrast_dri.so", "/opt/b/swrast_dri.so"}));
}

// The DRI driver files loaded in this process, by file identity.
std::set<std::pair<dev_t, ino_t>> loaded_drivers() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &names);
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const auto& n : names) {
    struct stat st {};
    if (::stat(n.c_str(), &st) == 0) ids.insert({st.st_dev, st.st_ino});
  }
  return ids;
}

// What the window's GL does first: choose a configuration on a connection of its own.
int glx_configs(const std::string& display) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  void* glx = ::dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!x11 || !glx) return -1;
  auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  auto screen = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XDefaultScreen"));
  auto choose = reinterpret_cast<void** (*)(void*, int, const int*, int*)>(::dlsym(glx, "glXChooseFBConfig"));
  if (!open || !screen || !choose) return -1;
  void* dpy = open(display.c_str());
  if (!dpy) return -1;
  const int attributes[] = {0x8010 /* drawable type */, 0x1 /* window */, 5 /* double buffer */, 1, 0};
  int n = 0;
  (void)choose(dpy, screen(dpy), attributes, &n);
  // Left open: closing would let GLX unload its driver before the check.
  return n;
}

TEST(GlPreload, LoadsTheDriverMesaLoadsOnASoftwareDisplay) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  ASSERT_TRUE(loaded_drivers().empty());
  GlPreload preload;
  preload.start(x11_env(xvfb.display()));
  ASSERT_EQ(preload.wait(), GlPreloadResult::loaded);
  ASSERT_TRUE(preload.driver().has_value());
  const auto preloaded = loaded_drivers();
  ASSERT_EQ(preloaded.size(), 1u) << preload.driver()->string();
  // GLX's own choice finds nothing further to load.
  ASSERT_GT(glx_configs(xvfb.display()), 0);
  EXPECT_EQ(loaded_drivers(), preloaded);
  // Joined once: a second wait finds the same outcome.
  EXPECT_EQ(preload.wait(), GlPreloadResult::loaded);
}

TEST(GlPreload, NothingLoadedWhenNoServerAnswersOrItDoesNotApply) {
  {
    GlPreload preload;
    preload.start(x11_env(":32767"));
    EXPECT_EQ(preload.wait(), GlPreloadResult::no_display);
  }
  {
    auto env = x11_env(":32767");
    env.qpa_platform = "wayland";
    GlPreload preload;
    preload.start(env);
    EXPECT_EQ(preload.wait(), GlPreloadResult::skipped);
  }
  EXPECT_TRUE(loaded_drivers().empty());
}

}  // namespace
}  // namespace korvane::desktop::platform
