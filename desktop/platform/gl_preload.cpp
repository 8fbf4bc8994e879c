#include "desktop/platform/gl_preload.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "desktop/entry/start_trace.h"

namespace korvane::desktop::platform {
namespace {
namespace fs = std::filesystem;

std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Mesa reads its boolean variables as on unless they say otherwise.
bool env_on(const std::string& v) { return !v.empty() && v != "0" && v != "false" && v != "no"; }

bool server_has(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, std::uint16_t(std::strlen(name)), name);
  std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(xcb_query_extension_reply(c, cookie, nullptr),
                                                                          &std::free);
  return reply && reply->present;
}

// The folder of the GLX library the program is linked with (Qt's GL takes it).
fs::path glx_library_dir() {
  void* glx = ::dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!glx) return {};
  fs::path dir;
  Dl_info info{};
  if (void* sym = ::dlsym(glx, "glXChooseFBConfig"); sym && ::dladdr(sym, &info) && info.dli_fname)
    dir = fs::path(info.dli_fname).parent_path();
  ::dlclose(glx);
  return dir;
}

// The window's first context, done early on the application's display: what
// Qt's check before its threaded render loop does (a small pbuffer, a context
// made current), so the display's GLX state and the driver's screen exist
// when the window asks. The entry points come from the GLX library the
// program is linked with; nothing is loaded for them.
bool warm_glx(Display* dpy) {
  void* glx = ::dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!glx) return false;
  auto sym = [glx](const char* name) { return ::dlsym(glx, name); };
  auto choose = reinterpret_cast<decltype(&glXChooseFBConfig)>(sym("glXChooseFBConfig"));
  auto create = reinterpret_cast<decltype(&glXCreateNewContext)>(sym("glXCreateNewContext"));
  auto pbuffer = reinterpret_cast<decltype(&glXCreatePbuffer)>(sym("glXCreatePbuffer"));
  auto current = reinterpret_cast<decltype(&glXMakeContextCurrent)>(sym("glXMakeContextCurrent"));
  auto drop_pbuffer = reinterpret_cast<decltype(&glXDestroyPbuffer)>(sym("glXDestroyPbuffer"));
  auto drop_context = reinterpret_cast<decltype(&glXDestroyContext)>(sym("glXDestroyContext"));
  auto x_free = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "XFree"));
  // The screen the display opened on, which is the one Qt's window takes.
  auto x_screen = reinterpret_cast<int (*)(Display*)>(::dlsym(RTLD_DEFAULT, "XDefaultScreen"));
  bool done = false;
  if (choose && create && pbuffer && current && drop_pbuffer && drop_context && x_free && x_screen) {
    const int screen = x_screen(dpy);
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int count = 0;
    if (GLXFBConfig* configs = choose(dpy, screen, wanted, &count)) {
      if (count > 0) {
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        GLXContext context = create(dpy, configs[0], GLX_RGBA_TYPE, nullptr, True);
        GLXPbuffer surface = context ? pbuffer(dpy, configs[0], size) : 0;
        if (surface && current(dpy, surface, surface, context)) {
          current(dpy, None, None, nullptr);
          done = true;
        }
        if (surface) drop_pbuffer(dpy, surface);
        if (context) drop_context(dpy, context);
      }
      x_free(configs);
    }
  }
  ::dlclose(glx);
  return done;
}

// The same on EGL: the display Qt's EGL integration asks for (X11's
// platform display of the application's Xlib display, which EGL gives once
// per display), initialised, and a first context made current on a small
// pbuffer and put down again. The display stays initialised for the window.
bool warm_egl(Display* dpy) {
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!egl) return false;
  auto sym = [egl](const char* name) { return ::dlsym(egl, name); };
  auto proc = reinterpret_cast<decltype(&eglGetProcAddress)>(sym("eglGetProcAddress"));
  auto query = reinterpret_cast<decltype(&eglQueryString)>(sym("eglQueryString"));
  auto get_display = reinterpret_cast<decltype(&eglGetDisplay)>(sym("eglGetDisplay"));
  auto initialize = reinterpret_cast<decltype(&eglInitialize)>(sym("eglInitialize"));
  auto choose = reinterpret_cast<decltype(&eglChooseConfig)>(sym("eglChooseConfig"));
  auto bind = reinterpret_cast<decltype(&eglBindAPI)>(sym("eglBindAPI"));
  auto create = reinterpret_cast<decltype(&eglCreateContext)>(sym("eglCreateContext"));
  auto pbuffer = reinterpret_cast<decltype(&eglCreatePbufferSurface)>(sym("eglCreatePbufferSurface"));
  auto current = reinterpret_cast<decltype(&eglMakeCurrent)>(sym("eglMakeCurrent"));
  auto drop_surface = reinterpret_cast<decltype(&eglDestroySurface)>(sym("eglDestroySurface"));
  auto drop_context = reinterpret_cast<decltype(&eglDestroyContext)>(sym("eglDestroyContext"));
  auto release = reinterpret_cast<decltype(&eglReleaseThread)>(sym("eglReleaseThread"));
  bool done = false;
  if (proc && query && get_display && initialize && choose && bind && create && pbuffer && current && drop_surface &&
      drop_context && release) {
    EGLDisplay display = EGL_NO_DISPLAY;
    // As Qt asks: the X11 platform display where the client extensions name it.
    const char* ext = query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (ext && (std::strstr(ext, "EGL_EXT_platform_x11") || std::strstr(ext, "EGL_KHR_platform_x11")))
      if (auto platform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(proc("eglGetPlatformDisplayEXT")))
        display = platform(EGL_PLATFORM_X11_KHR, dpy, nullptr);
    if (display == EGL_NO_DISPLAY) display = get_display(reinterpret_cast<EGLNativeDisplayType>(dpy));
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && initialize(display, &major, &minor)) {
      const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      EGLConfig config = nullptr;
      EGLint count = 0;
      if (choose(display, wanted, &config, 1, &count) && count > 0 && bind(EGL_OPENGL_API)) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        EGLContext context = create(display, config, EGL_NO_CONTEXT, nullptr);
        EGLSurface surface = context != EGL_NO_CONTEXT ? pbuffer(display, config, size) : EGL_NO_SURFACE;
        if (surface != EGL_NO_SURFACE && current(display, surface, surface, context)) {
          current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
          done = true;
        }
        if (surface != EGL_NO_SURFACE) drop_surface(display, surface);
        if (context != EGL_NO_CONTEXT) drop_context(display, context);
      }
      release();
    }
  }
  ::dlclose(egl);
  return done;
}

}  // namespace

bool software_window_takes_egl(const GlEnvironment& env) {
  return env.xcb_gl_integration.empty() || env.xcb_gl_integration == "xcb_egl";
}

GlEnvironment GlEnvironment::current() {
  GlEnvironment e;
  e.display = env_value("DISPLAY");
  e.qpa_platform = env_value("QT_QPA_PLATFORM");
  e.session_type = env_value("XDG_SESSION_TYPE");
  e.wayland_display = env_value("WAYLAND_DISPLAY");
  e.xcb_gl_integration = env_value("QT_XCB_GL_INTEGRATION");
  e.quick_backend = env_value("QT_QUICK_BACKEND");
  e.rhi_backend = env_value("QSG_RHI_BACKEND");
  e.always_software = env_value("LIBGL_ALWAYS_SOFTWARE");
  e.always_indirect = env_value("LIBGL_ALWAYS_INDIRECT");
  e.drivers_path = env_value("LIBGL_DRIVERS_PATH");
  return e;
}

bool gl_preload_applies(const GlEnvironment& env) {
  if (env.display.empty()) return false;
  // The first platform of the list is the one Qt tries; without one, a Wayland
  // session may give Wayland.
  if (!env.qpa_platform.empty()) {
    const std::string_view first = std::string_view(env.qpa_platform).substr(0, env.qpa_platform.find(';'));
    if (first != "xcb" && !first.starts_with("xcb:")) return false;
  } else if (env.session_type == "wayland" || !env.wayland_display.empty()) {
    return false;
  }
  if (!env.xcb_gl_integration.empty() && env.xcb_gl_integration != "xcb_glx" && env.xcb_gl_integration != "xcb_egl")
    return false;
  if (!env.quick_backend.empty() && env.quick_backend != "opengl" && env.quick_backend != "rhi") return false;
  if (!env.rhi_backend.empty() && env.rhi_backend != "opengl" && env.rhi_backend != "gl") return false;
  // Indirect GLX renders in the server: no driver is loaded here.
  return !env_on(env.always_indirect);
}

bool software_rendering(const GlEnvironment& env, bool server_has_dri3, bool server_has_dri2) {
  return env_on(env.always_software) || (!server_has_dri3 && !server_has_dri2);
}

std::vector<fs::path> software_driver_candidates(const GlEnvironment& env, const fs::path& glx_library_dir) {
  std::vector<fs::path> out;
  std::string_view rest = env.drivers_path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (!dir.empty()) out.push_back(fs::path(dir) / "swrast_dri.so");
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (out.empty() && !glx_library_dir.empty()) out.push_back(glx_library_dir / "dri" / "swrast_dri.so");
  return out;
}

void GlPreload::start(const GlEnvironment& env) {
  if (thread_.joinable() || result_ != GlPreloadResult::skipped || !gl_preload_applies(env)) return;
  // The display is asked here, before the application connects: libXau's
  // reading of the authority file is not safe on two threads at once.
  int screen = 0;
  xcb_connection_t* c = xcb_connect(env.display.c_str(), &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    result_ = GlPreloadResult::no_display;
    return;
  }
  // Kept open until wait(): see there.
  connection_ = c;
  const bool dri3 = server_has(c, "DRI3");
  const bool dri2 = server_has(c, "DRI2");
  if (!software_rendering(env, dri3, dri2)) {
    result_ = GlPreloadResult::direct_rendering;
    return;
  }
  // GLX's first set-up on a software display matches each of the server's
  // configurations (hundreds on Xvfb) against the driver's, some 30 ms; EGL
  // asks the driver alone. Set before the thread starts: setenv is not safe
  // beside another thread's getenv.
  if (software_window_takes_egl(env)) {
    if (env.xcb_gl_integration.empty()) ::setenv("QT_XCB_GL_INTEGRATION", "xcb_egl", 1);
    egl_ = true;
  }
  thread_ = std::thread([this, env] {
    ::pthread_setname_np(::pthread_self(), "korvane-gl");
    run(env);
  });
}

GlPreload::~GlPreload() {
  wait();
  if (held_) ::dlclose(held_);
}

void GlPreload::warm(void* xlib_display) {
  {
    std::lock_guard l(lock_);
    if (closing_ || display_) return;
    display_ = xlib_display;
  }
  handed_.notify_all();
}

void GlPreload::on_done(std::function<void()> done) {
  bool later = false;
  {
    std::lock_guard l(lock_);
    if (thread_.joinable() && !over_) {
      done_ = std::move(done);
      later = true;
      // No display was handed: none will be, the thread ends after the load.
      if (!display_) closing_ = true;
    }
  }
  if (later) return handed_.notify_all();
  done();
}

bool GlPreload::over() {
  std::lock_guard l(lock_);
  return over_ || !thread_.joinable();
}

GlPreloadResult GlPreload::wait() {
  {
    std::lock_guard l(lock_);
    closing_ = true;
  }
  handed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (connection_) xcb_disconnect(std::exchange(connection_, nullptr));
  return result_;
}

void GlPreload::run(const GlEnvironment& env) {
  work(env);
  std::function<void()> done;
  {
    std::lock_guard l(lock_);
    over_ = true;
    done = std::move(done_);
  }
  if (done) done();
}

void GlPreload::work(const GlEnvironment& env) {
  entry::start_mark("gl-preload");
  result_ = GlPreloadResult::no_driver;
  for (const auto& path : software_driver_candidates(env, glx_library_dir())) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // Local scope: the driver's symbols become global only when Mesa's own
    // load asks for it, as without the preload.
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      held_ = h;
      driver_ = path;
      result_ = GlPreloadResult::loaded;
    }
    break;
  }
  entry::start_mark("gl-preloaded");
  if (result_ != GlPreloadResult::loaded) return;
  void* dpy = nullptr;
  {
    std::unique_lock l(lock_);
    handed_.wait(l, [this] { return display_ || closing_; });
    dpy = display_;
  }
  if (!dpy) return;
  warmed_ = egl_ ? warm_egl(static_cast<Display*>(dpy)) : warm_glx(static_cast<Display*>(dpy));
  entry::start_mark("gl-warmed");
}

}  // namespace korvane::desktop::platform
