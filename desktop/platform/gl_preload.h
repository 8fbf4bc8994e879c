#pragma once
// Loading the software GL driver (swrast with libLLVM: relocations and static
// initialisers) is the slowest step of the window's start on a display without
// direct rendering (Xvfb, VNC, remote X), and the window pays it on the UI
// thread. A thread of its own loads the very file the window's GL will load,
// so that the window finds it loaded. The preload only runs where Qt will take
// GL on X11 and Mesa its software driver; there the window takes EGL unless
// the user named Qt's GL integration (see start()). It only loads a library,
// without any GL call, until the application hands over its own display (see
// warm()).
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace korvane::desktop::platform {

// What decides Qt's platform and GL and Mesa's driver, from the environment.
struct GlEnvironment {
  std::string display;             // DISPLAY
  std::string qpa_platform;        // QT_QPA_PLATFORM
  std::string session_type;        // XDG_SESSION_TYPE
  std::string wayland_display;     // WAYLAND_DISPLAY
  std::string xcb_gl_integration;  // QT_XCB_GL_INTEGRATION
  std::string quick_backend;       // QT_QUICK_BACKEND
  std::string rhi_backend;         // QSG_RHI_BACKEND
  std::string always_software;     // LIBGL_ALWAYS_SOFTWARE
  std::string always_indirect;     // LIBGL_ALWAYS_INDIRECT
  std::string drivers_path;        // LIBGL_DRIVERS_PATH
  static GlEnvironment current();
};

// Whether the window will take GL (GLX or EGL) on X11 with a client-side driver.
bool gl_preload_applies(const GlEnvironment& env);

// Whether Mesa renders in software on a display whose server offers these
// direct-rendering extensions.
bool software_rendering(const GlEnvironment& env, bool server_has_dri3, bool server_has_dri2);

// Where Mesa looks for its software driver, in its order: the folders of
// LIBGL_DRIVERS_PATH when set, else the dri/ folder beside the GLX library.
std::vector<std::filesystem::path> software_driver_candidates(const GlEnvironment& env,
                                                              const std::filesystem::path& glx_library_dir);

// Whether the window takes EGL rather than GLX on a display where Mesa renders
// in software: unless the user named GLX for Qt's GL integration.
bool software_window_takes_egl(const GlEnvironment& env);

enum class GlPreloadResult { skipped, loaded, no_display, direct_rendering, no_driver };

class GlPreload {
 public:
  GlPreload() = default;
  GlPreload(const GlPreload&) = delete;
  GlPreload& operator=(const GlPreload&) = delete;
  // Joins, then lets go of the driver.
  ~GlPreload();

  // Asks the display on the calling thread (before the application connects),
  // then starts the thread that loads the driver, where the preload applies
  // (once). Where it starts and the window takes EGL, it sets
  // QT_XCB_GL_INTEGRATION for Qt first.
  void start(const GlEnvironment& env);
  // Hands over the application's own Xlib display (with threads enabled, as
  // Qt's is). Once the driver is in, the thread sets up GL (EGL or GLX, as the
  // window will take it) on that display as
  // the window's first context would: the driver's screen, the configurations,
  // a first context made current and put down again. That set-up belongs to
  // the display, so on any other connection it would be done twice. Call it
  // before wait(), and run no GL on the display until wait() returns.
  void warm(void* xlib_display);
  // Calls `done` once the thread's work is over (the driver loaded and, on a
  // handed display, GL set up there), so wait() will not block: on the
  // preload's thread, or on the caller's at once when no thread runs or it is
  // over already. `done` should only post. Call it once, after warm() (a
  // display not handed by then is never), on the thread that calls wait().
  void on_done(std::function<void()> done);
  // Whether wait() would return at once: no thread runs, or its work is over.
  bool over();
  // Joins the thread (the window's GL set-up never runs beside it), then closes
  // the preload's X connection. Call it once the application has its own: a
  // server left without clients resets (X's default, Xvfb's too), and a
  // connection made during the reset fails.
  GlPreloadResult wait();
  // Whether the thread set up GL on the handed display, after wait().
  bool warmed() const { return warmed_; }
  // Whether start() chose EGL for the window (and told Qt so).
  bool egl() const { return egl_; }
  // The driver file held loaded, after wait().
  const std::optional<std::filesystem::path>& driver() const { return driver_; }

 private:
  void run(const GlEnvironment& env);
  void work(const GlEnvironment& env);

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable handed_;
  void* display_ = nullptr;  // guarded by lock_
  bool closing_ = false;     // guarded by lock_
  bool over_ = false;        // guarded by lock_: run() is done
  std::function<void()> done_;  // guarded by lock_
  bool warmed_ = false;
  bool egl_ = false;
  xcb_connection_t* connection_ = nullptr;  // open from the query until wait()
  GlPreloadResult result_ = GlPreloadResult::skipped;
  void* held_ = nullptr;
  std::optional<std::filesystem::path> driver_;
};

}  // namespace korvane::desktop::platform
