// Start-up time of the desktop program: from exec to the first mapped top-level
// window on a private Xvfb, median of 7 runs, next to alacritty and xterm started
// the same way in the same run.
// links: xcb
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

struct Timing {
  double mapped_ms = 0;
  std::optional<double> content_ms;  // when asked for: the pixel showed the colour
};

// The colour of one pixel of a window (depth 24, read back as 0xRRGGBB).
std::optional<uint32_t> pixel(xcb_connection_t* c, xcb_window_t w, int16_t x, int16_t y) {
  auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u), nullptr);
  if (!r) return std::nullopt;
  std::optional<uint32_t> out;
  if (xcb_get_image_data_length(r) >= 4) {
    const uint8_t* d = xcb_get_image_data(r);
    out = (uint32_t(d[2]) << 16) | (uint32_t(d[1]) << 8) | d[0];
  }
  free(r);
  return out;
}

// Milliseconds from spawning argv until a top-level window is mapped, and (with
// `content`) until the pixel at (700, 10) of that window shows that colour.
std::optional<Timing> time_to_map(const std::string& display, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_env,
                                  std::optional<uint32_t> content = std::nullopt) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  for (int i = 0; i < 100 && xcb_connection_has_error(c); ++i) {
    xcb_disconnect(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c = xcb_connect(display.c_str(), nullptr);
  }
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "desktop: cannot connect to %s\n", display.c_str());
    xcb_disconnect(c);
    return std::nullopt;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // "NAME=value" replaces NAME; a bare "NAME" removes it.
  for (const auto& kv : extra_env) {
    auto name = kv.substr(0, kv.find('='));
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (kv.find('=') != std::string::npos) env.push_back(kv);
  }
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    xcb_disconnect(c);
    return std::nullopt;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::optional<Timing> result;
  xcb_window_t mapped = 0;
  const auto deadline = start + std::chrono::seconds(30);
  const int fd = xcb_get_file_descriptor(c);
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  while ((!result || (content && !result->content_ms)) && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        if (m->event == root && !m->override_redirect && !result) {
          result = Timing{ms(), std::nullopt};
          mapped = m->window;
        }
      }
      free(ev);
    }
    if (result && content && !result->content_ms && pixel(c, mapped, 700, 10) == content) result->content_ms = ms();
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  xcb_disconnect(c);
  if (!result) std::fprintf(stderr, "desktop: %s mapped no window\n", argv[0].c_str());
  return result;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Medians of the map time and (when asked for and always seen) the content time.
std::optional<std::pair<double, std::optional<double>>> median_of(int runs, const std::string& display,
                                                                  const std::vector<std::string>& argv,
                                                                  const std::vector<std::string>& env,
                                                                  std::optional<uint32_t> content = std::nullopt) {
  std::vector<double> mapped, shown;
  time_to_map(display, argv, env, content);  // warm the caches once
  for (int i = 0; i < runs; ++i) {
    auto t = time_to_map(display, argv, env, content);
    if (!t) return std::nullopt;
    mapped.push_back(t->mapped_ms);
    if (t->content_ms) shown.push_back(*t->content_ms);
  }
  std::optional<double> content_median;
  if (content && shown.size() == mapped.size()) content_median = median(shown);
  return std::make_pair(median(mapped), content_median);
}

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
  // The workspace's background (dark) tells that the first frame with content is up.
  auto desktop = median_of(7, x.display, {exe.string()}, desktop_env, 0x100F0D);
  auto alacritty = median_of(7, x.display, {"alacritty"}, env);
  auto xterm = median_of(7, x.display, {"xterm"}, env);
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
