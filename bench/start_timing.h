#pragma once
// Timing a program's start on an X server: from exec to its first mapped
// top-level window, and on to the first frame that shows what `content` looks
// for (pixels read back from the server).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane::bench {

using StartClock = std::chrono::steady_clock;

struct StartTiming {
  double mapped_ms = 0;
  std::optional<double> content_ms;  // when asked for: the content showed
};

// Polled on the mapped window until it says the content is up.
using ContentCheck = std::function<bool(xcb_connection_t*, xcb_window_t)>;

// The pixels of a rectangle of a window (Z pixmap, 4 bytes per pixel at depth 24).
inline std::optional<std::vector<uint8_t>> window_pixels(xcb_connection_t* c, xcb_window_t w, int16_t x, int16_t y,
                                                         uint16_t width, uint16_t height) {
  auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr);
  if (!r) return std::nullopt;
  const uint8_t* d = xcb_get_image_data(r);
  std::vector<uint8_t> out(d, d + xcb_get_image_data_length(r));
  free(r);
  return out;
}

// The colour of one pixel (read back as 0xRRGGBB).
inline std::optional<uint32_t> window_pixel(xcb_connection_t* c, xcb_window_t w, int16_t x, int16_t y) {
  auto px = window_pixels(c, w, x, y, 1, 1);
  if (!px || px->size() < 4) return std::nullopt;
  return (uint32_t((*px)[2]) << 16) | (uint32_t((*px)[1]) << 8) | (*px)[0];
}

// Two reads of one rectangle show the same picture: glyph edges may differ
// by a few levels between starts, so a channel within 32 counts as equal and at
// most one pixel in 200 may differ by more.
inline bool same_picture(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.size() % 4 != 0) return false;
  std::size_t off = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    bool far = false;
    for (std::size_t k = 0; k < 3; ++k) far |= std::abs(int(a[i + k]) - int(b[i + k])) > 32;
    off += far;
  }
  return off * 200 <= a.size() / 4;
}

inline xcb_connection_t* connect_display(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  for (int i = 0; i < 100 && xcb_connection_has_error(c); ++i) {
    xcb_disconnect(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c = xcb_connect(display.c_str(), nullptr);
  }
  if (!xcb_connection_has_error(c)) return c;
  std::fprintf(stderr, "bench: cannot connect to %s\n", display.c_str());
  xcb_disconnect(c);
  return nullptr;
}

// "NAME=value" replaces NAME in the bench's own environment; a bare "NAME" removes it.
inline std::vector<std::string> child_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& kv : extra) {
    auto name = kv.substr(0, kv.find('='));
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (kv.find('=') != std::string::npos) env.push_back(kv);
  }
  return env;
}

// Milliseconds from spawning argv until a top-level window is mapped and, with
// `content`, until it reports the content shown. The program is stopped after.
inline std::optional<StartTiming> time_start(const std::string& display, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra_env, const ContentCheck& content = {},
                                             std::chrono::seconds limit = std::chrono::seconds(30)) {
  xcb_connection_t* c = connect_display(display);
  if (!c) return std::nullopt;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  auto env = child_env(extra_env);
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
  const auto start = StartClock::now();
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    xcb_disconnect(c);
    return std::nullopt;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::optional<StartTiming> result;
  xcb_window_t mapped = 0;
  const auto deadline = start + limit;
  const int fd = xcb_get_file_descriptor(c);
  auto ms = [&] { return std::chrono::duration<double, std::milli>(StartClock::now() - start).count(); };
  while ((!result || (content && !result->content_ms)) && StartClock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        if (m->event == root && !m->override_redirect && !result) {
          result = StartTiming{ms(), std::nullopt};
          mapped = m->window;
        }
      }
      free(ev);
    }
    if (result && content && !result->content_ms && content(c, mapped)) result->content_ms = ms();
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  xcb_disconnect(c);
  if (!result) std::fprintf(stderr, "bench: %s mapped no window\n", argv[0].c_str());
  return result;
}

inline double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Medians over `runs` starts (after one that warms the caches) of the map time
// and, when asked for and seen every time, of the content time.
inline std::optional<std::pair<double, std::optional<double>>> median_start(int runs, const std::string& display,
                                                                          const std::vector<std::string>& argv,
                                                                          const std::vector<std::string>& env,
                                                                          const ContentCheck& content = {}) {
  std::vector<double> mapped, shown;
  (void)time_start(display, argv, env, content);
  for (int i = 0; i < runs; ++i) {
    auto t = time_start(display, argv, env, content);
    if (!t) return std::nullopt;
    mapped.push_back(t->mapped_ms);
    if (t->content_ms) shown.push_back(*t->content_ms);
  }
  std::optional<double> content_median;
  if (content && shown.size() == mapped.size()) content_median = median(shown);
  return std::make_pair(median(mapped), content_median);
}

}  // namespace korvane::bench
