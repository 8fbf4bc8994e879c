// Start-up time of the desktop program: from exec to the first mapped top-level
// window on a private Xvfb, median of 7 runs, next to alacritty and xterm started
// the same way in the same run.
// links: xcb
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "bench/start_timing.h"

namespace {
namespace fs = std::filesystem;
using korvane::bench::median_start;
using korvane::bench::window_pixel;

struct Xvfb {
  pid_t pid = -1;
  std::string display;
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) > 0) {
      ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
      if (n > 0) display = ":" + std::string(buf, strcspn(buf, "\n"));
    }
    close(fds[0]);
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  const char* build = std::getenv("KORVANE_BUILD_DIR");
  fs::path exe = fs::path(build ? build : KORVANE_BINARY_DIR) / "desktop" / "korvane-desktop";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "desktop: %s is not built\n", exe.c_str());
    return 0;
  }
  Xvfb x;
  if (x.display.empty()) {
    std::fprintf(stderr, "desktop: Xvfb did not start\n");
    return 0;
  }
  char tmpl[] = "/tmp/korvane-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 0;
  fs::path dir = tmpl;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  chmod((dir / "run").c_str(), 0700);
  const std::vector<std::string> env = {
      "DISPLAY=" + x.display, "HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
      // Unset rather than empty: an empty XDG_CACHE_HOME turns Mesa's shader cache off.
      "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORM=xcb",
      // Nothing may reach an update server during the measurement.
      "https_proxy=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "no_proxy="};

  // KORVANE_BENCH_ENV="A=1 B=2" adds entries for the program only (for looking into the figure).
  auto desktop_env = env;
  if (const char* more = std::getenv("KORVANE_BENCH_ENV")) {
    std::string all = more;
    for (std::size_t p = 0; p < all.size();) {
      auto q = all.find(' ', p);
      if (q == std::string::npos) q = all.size();
      if (q > p) desktop_env.push_back(all.substr(p, q - p));
      p = q + 1;
    }
  }
  // The first frame with content is up once the workspace's menu bar is
  // drawn: the dark ground (#0D0F10) behind it and its rule below it, which
  // an empty frame of the window's ground colour does not have.
  auto dark = [](xcb_connection_t* c, xcb_window_t w) {
    const auto ground = window_pixel(c, w, 700, 10);
    const auto rule = window_pixel(c, w, 700, 29);
    return ground == 0x0D0F10u && rule && *rule != 0x0D0F10u;
  };
  auto desktop = median_start(7, x.display, {exe.string()}, desktop_env, dark);
  auto alacritty = median_start(7, x.display, {"alacritty"}, env);
  auto xterm = median_start(7, x.display, {"xterm"}, env);
  fs::remove_all(dir);
  if (desktop) std::printf("desktop_startup_ms: %.1f\n", desktop->first);
  if (desktop && alacritty)
    std::printf("desktop_startup_ratio_alacritty: %.3f\n", desktop->first / alacritty->first);
  if (desktop && xterm) std::printf("desktop_startup_ratio_xterm: %.3f\n", desktop->first / xterm->first);
  if (alacritty) std::printf("desktop_startup_alacritty_ms: %.1f\n", alacritty->first);
  if (xterm) std::printf("desktop_startup_xterm_ms: %.1f\n", xterm->first);
  // Mapped is not drawn: the time until the workspace is on screen, for comparison.
  if (desktop && desktop->second) std::printf("desktop_startup_content_ms: %.1f\n", *desktop->second);
  return 0;
}
