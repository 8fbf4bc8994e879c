// The GL driver's preload: where it applies, and under a real Xvfb that it
// loads exactly the file Mesa's own GLX then loads.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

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

TEST(GlPreload, AppliesOnlyWhereQtTakesGlOnX11) {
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
      {"EGL on xcb named", [](GlEnvironment& e) { e.xcb_gl_integration = "xcb_egl"; }, true},
      {"another GL integration", [](GlEnvironment& e) { e.xcb_gl_integration = "xcb_other"; }, false},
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

TEST(GlPreload, SoftwareWindowTakesEglUnlessGlxIsNamed) {
  auto env = x11_env();
  EXPECT_TRUE(software_window_takes_egl(env));
  env.xcb_gl_integration = "xcb_egl";
  EXPECT_TRUE(software_window_takes_egl(env));
  env.xcb_gl_integration = "xcb_glx";
  EXPECT_FALSE(software_window_takes_egl(env));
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

// The software driver's render threads: they exist once its screen is made
// for a display, one set per display.
int driver_threads() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("llvmpipe-")) ++n;
  }
  return n;
}

// The application's side: an Xlib display of its own, on which GLX is then
// used as the window's GL does. The display stays open until the end: closing
// it lets GLX put its driver down.
class AppDisplay {
 public:
  explicit AppDisplay(const std::string& display) {
    x11_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    glx_ = ::dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!x11_ || !glx_) return;
    if (auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay")))
      dpy_ = open(display.c_str());
  }
  ~AppDisplay() {
    if (dpy_) reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"))(dpy_);
    if (glx_) ::dlclose(glx_);
    if (x11_) ::dlclose(x11_);
  }
  void* display() const { return dpy_; }
  // What the window's GL does first: choose a configuration.
  int window_configs() {
    auto screen = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XDefaultScreen"));
    auto free = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFree"));
    auto choose = reinterpret_cast<void** (*)(void*, int, const int*, int*)>(::dlsym(glx_, "glXChooseFBConfig"));
    if (!dpy_ || !screen || !free || !choose) return 0;
    const int attributes[] = {0x8010 /* drawable type */, 0x1 /* window */, 5 /* double buffer */, 1, 0};
    int count = 0;
    if (void** configs = choose(dpy_, screen(dpy_), attributes, &count)) free(configs);
    return count;
  }
  // As Qt's EGL integration starts: the X11 platform display of this Xlib
  // display, initialised, and a pbuffer context made current, then put down.
  bool first_egl_context() {
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!egl || !dpy_) return false;
    auto proc = reinterpret_cast<void* (*)(const char*)>(::dlsym(egl, "eglGetProcAddress"));
    auto initialize = reinterpret_cast<unsigned (*)(void*, int*, int*)>(::dlsym(egl, "eglInitialize"));
    auto choose = reinterpret_cast<unsigned (*)(void*, const int*, void**, int, int*)>(::dlsym(egl, "eglChooseConfig"));
    auto bind = reinterpret_cast<unsigned (*)(unsigned)>(::dlsym(egl, "eglBindAPI"));
    auto create = reinterpret_cast<void* (*)(void*, void*, void*, const int*)>(::dlsym(egl, "eglCreateContext"));
    auto pbuffer = reinterpret_cast<void* (*)(void*, void*, const int*)>(::dlsym(egl, "eglCreatePbufferSurface"));
    auto current = reinterpret_cast<unsigned (*)(void*, void*, void*, void*)>(::dlsym(egl, "eglMakeCurrent"));
    auto platform = proc ? reinterpret_cast<void* (*)(unsigned, void*, const int*)>(proc("eglGetPlatformDisplayEXT")) : nullptr;
    bool made = false;
    if (initialize && choose && bind && create && pbuffer && current && platform) {
      void* display = platform(0x31D5 /* X11 platform */, dpy_, nullptr);
      int major = 0, minor = 0;
      const int wanted[] = {0x3033 /* surface type */, 0x1 /* pbuffer */, 0x3040 /* renderable */, 0x8 /* OpenGL */,
                            0x3038 /* none */};
      void* config = nullptr;
      int count = 0;
      if (display && initialize(display, &major, &minor) && choose(display, wanted, &config, 1, &count) && count > 0 &&
          bind(0x30A2 /* OpenGL */)) {
        const int size[] = {0x3057 /* width */, 1, 0x3056 /* height */, 1, 0x3038};
        void* context = create(display, config, nullptr, nullptr);
        void* surface = context ? pbuffer(display, config, size) : nullptr;
        made = surface && current(display, surface, surface, context);
        if (made) current(display, nullptr, nullptr, nullptr);
      }
    }
    return made;  // libEGL stays: the display keeps its driver
  }
  // A pbuffer context made current on this thread, then put down.
  bool first_context() {
    auto screen = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XDefaultScreen"));
    auto free = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFree"));
    auto choose = reinterpret_cast<void** (*)(void*, int, const int*, int*)>(::dlsym(glx_, "glXChooseFBConfig"));
    auto create = reinterpret_cast<void* (*)(void*, void*, int, void*, int)>(::dlsym(glx_, "glXCreateNewContext"));
    auto pbuffer = reinterpret_cast<unsigned long (*)(void*, void*, const int*)>(::dlsym(glx_, "glXCreatePbuffer"));
    auto current =
        reinterpret_cast<int (*)(void*, unsigned long, unsigned long, void*)>(::dlsym(glx_, "glXMakeContextCurrent"));
    auto drop_pbuffer = reinterpret_cast<void (*)(void*, unsigned long)>(::dlsym(glx_, "glXDestroyPbuffer"));
    auto drop_context = reinterpret_cast<void (*)(void*, void*)>(::dlsym(glx_, "glXDestroyContext"));
    if (!dpy_ || !screen || !free || !choose || !create || !pbuffer || !current || !drop_pbuffer || !drop_context)
      return false;
    const int wanted[] = {0x8010 /* drawable type */, 0x4 /* pbuffer */, 0x8011 /* render type */, 0x1 /* rgba */, 0};
    int count = 0;
    void** configs = choose(dpy_, screen(dpy_), wanted, &count);
    if (!configs || count <= 0) return false;
    const int size[] = {0x8041 /* width */, 1, 0x8040 /* height */, 1, 0};
    void* context = create(dpy_, configs[0], 0x8014 /* rgba type */, nullptr, 1);
    const unsigned long surface = context ? pbuffer(dpy_, configs[0], size) : 0;
    const bool made = surface && current(dpy_, surface, surface, context);
    if (made) current(dpy_, 0, 0, nullptr);
    if (surface) drop_pbuffer(dpy_, surface);
    if (context) drop_context(dpy_, context);
    free(configs);
    return made;
  }

 private:
  void* x11_ = nullptr;
  void* glx_ = nullptr;
  void* dpy_ = nullptr;
};

// Runs `check` in a child that ends without the exit handlers: GLX keeps
// what it allocated for the display, which the leak check would report.
// Returns what the child wrote, empty when it passed.
std::string in_child(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string failure = check();
    (void)!::write(fds[1], failure.data(), failure.size());
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child ended by a signal";
  if (WEXITSTATUS(status) != 0 && out.empty()) return "the child failed";
  return out;
}

TEST(GlPreload, LoadsTheDriverMesaLoadsOnASoftwareDisplay) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  const std::string display = xvfb.display();
  EXPECT_EQ(in_child([&]() -> std::string {
              if (!loaded_drivers().empty()) return "a driver was loaded before";
              // The program's own connection, open before the wait as the application's is.
              std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(xcb_connect(display.c_str(), nullptr),
                                                                             &xcb_disconnect);
              GlPreload preload;
              preload.start(x11_env(display));
              if (preload.wait() != GlPreloadResult::loaded || !preload.driver()) return "nothing preloaded";
              const auto preloaded = loaded_drivers();
              if (preloaded.size() != 1) return "not one driver loaded: " + std::to_string(preloaded.size());
              // Without a display handed over, the preload makes no GL call.
              if (preload.warmed() || driver_threads() != 0) return "GLX was set up without a display";
              // GLX's own choice finds nothing further to load.
              AppDisplay glx(display);
              if (glx.window_configs() <= 0) return "GLX offered no configuration";
              if (loaded_drivers() != preloaded) return "GLX loaded another driver than " + preload.driver()->string();
              // Joined once: a second wait finds the same outcome.
              if (preload.wait() != GlPreloadResult::loaded) return "a second wait differs";
              return {};
            }),
            "");
}

// A server left without clients resets and forgets its atoms: the preload's
// connection must not be the last one to close before the program has its own.
TEST(GlPreload, LeavesTheServerNoClientlessMomentBeforeTheWait) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  const std::string display = xvfb.display();
  EXPECT_EQ(in_child([&]() -> std::string {
              const char mark[] = "KORVANE_TEST_MARK";
              auto atom = [&](xcb_connection_t* c, bool only_if_exists) {
                auto cookie = xcb_intern_atom(c, only_if_exists, sizeof mark - 1, mark);
                std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
                    xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
                return r ? r->atom : xcb_atom_t(XCB_NONE);
              };
              xcb_connection_t* first = xcb_connect(display.c_str(), nullptr);
              if (xcb_connection_has_error(first) || atom(first, false) == XCB_NONE) return "no first client";
              GlPreload preload;
              preload.start(x11_env(display));
              // The driver comes in after the query: the preload's connection is made by then.
              for (int i = 0; i < 500 && loaded_drivers().empty(); ++i) ::usleep(10'000);
              if (loaded_drivers().empty()) return "no driver loaded";
              xcb_disconnect(first);
              // Time for the server to take the close in (and to reset, were it its last client).
              ::usleep(300'000);
              xcb_connection_t* next = xcb_connect(display.c_str(), nullptr);
              const bool kept = !xcb_connection_has_error(next) && atom(next, true) != XCB_NONE;
              xcb_disconnect(next);
              if (!kept) return "the server reset before the wait";
              return preload.wait() == GlPreloadResult::loaded ? "" : "nothing preloaded";
            }),
            "");
}

// The display handed over gets its GLX set-up on the preload's thread, early
// or once the driver is in: the application's own first context then finds
// the driver's screen made for that display and makes no second one.
TEST(GlPreload, SetsUpGlxOnTheHandedDisplayForTheApplicationsFirstContext) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  const std::string display = xvfb.display();
  for (const bool after_the_driver : {false, true}) {
    EXPECT_EQ(in_child([&]() -> std::string {
                AppDisplay app(display);
                if (!app.display()) return "no display";
                GlPreload preload;
                auto env = x11_env(display);
                env.xcb_gl_integration = "xcb_glx";
                preload.start(env);
                if (preload.egl()) return "EGL chosen where GLX was named";
                for (int i = 0; after_the_driver && i < 500 && loaded_drivers().empty(); ++i) ::usleep(10'000);
                preload.warm(app.display());
                if (preload.wait() != GlPreloadResult::loaded) return "nothing preloaded";
                if (!preload.warmed()) return "GLX was not set up";
                const int threads = driver_threads();
                if (threads == 0) return "no driver screen was made";
                if (!app.first_context()) return "the application's context failed on its display";
                if (driver_threads() != threads) return "the application's context made a second driver screen";
                return {};
              }),
              "")
        << (after_the_driver ? "handed once the driver is in" : "handed at once");
  }
}

// Where nothing is named, the window takes EGL: Qt is told so before the
// preload's thread starts, and the display handed over gets its EGL set-up
// there, so that Qt's own start on it makes no second driver screen.
TEST(GlPreload, SetsUpEglOnTheHandedDisplayWhereTheWindowTakesIt) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  const std::string display = xvfb.display();
  EXPECT_EQ(in_child([&]() -> std::string {
              ::unsetenv("QT_XCB_GL_INTEGRATION");
              AppDisplay app(display);
              if (!app.display()) return "no display";
              GlPreload preload;
              preload.start(x11_env(display));
              if (!preload.egl()) return "EGL not chosen";
              const char* told = std::getenv("QT_XCB_GL_INTEGRATION");
              if (!told || std::string(told) != "xcb_egl") return "Qt was not told to take EGL";
              preload.warm(app.display());
              if (preload.wait() != GlPreloadResult::loaded) return "nothing preloaded";
              if (!preload.warmed()) return "EGL was not set up";
              const int threads = driver_threads();
              if (threads == 0) return "no driver screen was made";
              if (!app.first_egl_context()) return "the application's EGL context failed on its display";
              if (driver_threads() != threads) return "the application's EGL start made a second driver screen";
              return {};
            }),
            "");
}

// The window waits for the preload without blocking the UI thread: the
// preload tells when its work is over, from its own thread, and the wait
// then returns at once. Without a display handed by then, it ends after the
// load and sets nothing up.
TEST(GlPreload, TellsWhenItsWorkIsOverSoTheWaitFindsItDone) {
  if (!ts::Xvfb::available()) GTEST_SKIP() << "no Xvfb";
  ts::Xvfb xvfb;
  const std::string display = xvfb.display();
  for (const bool handed : {true, false}) {
    EXPECT_EQ(in_child([&]() -> std::string {
                AppDisplay app(display);
                if (!app.display()) return "no display";
                GlPreload preload;
                preload.start(x11_env(display));
                if (handed) preload.warm(app.display());
                std::mutex m;
                std::condition_variable told;
                std::optional<std::thread::id> teller;
                preload.on_done([&] {
                  std::lock_guard l(m);
                  teller = std::this_thread::get_id();
                  told.notify_all();
                });
                {
                  std::unique_lock l(m);
                  if (!told.wait_for(l, std::chrono::seconds(20), [&] { return teller.has_value(); }))
                    return "never told";
                  if (*teller == std::this_thread::get_id()) return "told on the caller's thread";
                }
                if (!preload.over()) return "told before the work was over";
                // A display handed after the word is not taken.
                if (!handed) preload.warm(app.display());
                if (preload.wait() != GlPreloadResult::loaded) return "nothing preloaded";
                if (preload.warmed() != handed) return handed ? "GL not set up" : "GL set up without a display";
                if (!handed && driver_threads() != 0) return "a driver screen without a display";
                return {};
              }),
              "")
        << (handed ? "display handed" : "no display handed");
  }
  // Nothing to wait for: told at once, on the caller's thread.
  GlPreload preload;
  preload.start(x11_env(":32767"));
  std::optional<std::thread::id> teller;
  preload.on_done([&] { teller = std::this_thread::get_id(); });
  EXPECT_EQ(teller, std::this_thread::get_id());
  EXPECT_TRUE(preload.over());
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
