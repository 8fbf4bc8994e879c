// Start-up to a usable window under Xvfb, next to alacritty in the same run:
//   workspace_start_alacritty_ratio  exec to the first frame showing the host list of a
//                                    1000-host vault opened with its keyring key ÷ alacritty's
//                                    exec to its first drawn prompt (median of 7, pixels
//                                    read back from the X server; goal <= 1.2)
// Also printed: workspace_start_ms, workspace_start_alacritty_ms.
// links: korvane_core korvane_platform_desktop korvane_testsupport xcb
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench/start_timing.h"
#include "bench/vault_fill.h"
#include "common/async/runtime.h"
#include "core/boot/host_book_open.h"
#include "platform-desktop/keyring/keyring.h"
#include "testsupport/dbus_session.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "vault/records/host_rules.h"

namespace {
namespace fs = std::filesystem;
namespace ts = korvane::testsupport;
using namespace korvane;
using namespace std::chrono_literals;

constexpr int kHosts = 1000;

using bench::Rect;
std::string field(const std::string& line, const std::string& key) { return bench::probe_field(line, key); }

// The vault gets its hosts in this process, then is closed again for the program.
bool add_hosts(const fs::path& data_dir) {
  return bench::fill_vault(data_dir, std::make_shared<keyring::Keyring>(), std::nullopt, kHosts, "workspace_start");
}

// Started with a probe: where the first host row lies once the list is loaded.
struct Calibration {
  std::string window;
  Rect row;
};
std::optional<Calibration> calibrate(const fs::path& exe, const std::vector<std::string>& env, const fs::path& prefix,
                                     bool need_rows) {
  auto proc = bench::start_probed(exe, env, prefix);
  std::optional<Calibration> found;
  (void)ts::wait_until(
      [&] {
        for (int n = 0; fs::exists(prefix.string() + "-" + std::to_string(n) + ".txt"); ++n) {
          std::ifstream in(prefix.string() + "-" + std::to_string(n) + ".txt");
          Calibration c;
          int best = 1 << 30;
          bool any = false;
          for (std::string line; std::getline(in, line);) {
            if (line.starts_with("window ")) c.window = field(line, "id");
            // A first start shows the first-run screen in place of the host list.
            const auto item = bench::probe_item(line);
            if ((item == "add-host" || item == "first-time-setup") && field(line, "visible") == "1") any = true;
            if (auto r = bench::host_row(line); r && r->y < best) best = r->y, c.row = *r;
          }
          if (!c.window.empty() && (need_rows ? best < (1 << 30) : any)) {
            found = c;
            return true;
          }
        }
        return false;
      },
      60s, 50ms);
  // Give the keyring write of a first start its time before the stop.
  std::this_thread::sleep_for(500ms);
  proc.stop();
  return found;
}

}  // namespace

int main(int, char**) {
  const fs::path exe = bench::desktop_program();
  if (!fs::exists(exe) || !ts::Xvfb::available() || !ts::DbusSession::available(true) ||
      !ts::find_program("alacritty")) {
    std::fprintf(stderr, "workspace_start: needs korvane-desktop, Xvfb, gnome-keyring and alacritty\n");
    return 0;
  }
  ts::XvfbOptions xo;
  xo.screen = "1280x1024x24";
  ts::Xvfb xvfb(xo);
  ts::DbusSession bus;
  auto env = bus.env();
  for (const char* kv : {"QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8", "LC_ALL=", "https_proxy=http://127.0.0.1:9",
                         "http_proxy=http://127.0.0.1:9", "no_proxy="})
    env.emplace_back(kv);
  env.push_back("DISPLAY=" + xvfb.display());
  // The program's step trace, when asked for (KORVANE_TRACE_START=/absolute/file).
  if (const char* trace = std::getenv("KORVANE_TRACE_START")) env.push_back(std::string("KORVANE_TRACE_START=") + trace);
  const fs::path work = bus.dir() / "bench";
  fs::create_directories(work);

  // A first start makes the vault and keeps its key in the keyring.
  if (!calibrate(exe, env, work / "first", false)) {
    std::fprintf(stderr, "workspace_start: the first start showed no workspace\n");
    return 0;
  }
  fs::path data_dir;
  for (const auto& e : fs::recursive_directory_iterator(bus.dir()))
    if (e.path().filename() == "unlock.json") data_dir = e.path().parent_path().parent_path().parent_path();
  // The in-process open finds the key through this process's bus.
  for (const auto& kv : bus.env()) {
    auto eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  // The first-run screen was seen once; the starts measured show the host list.
  if (!data_dir.empty()) ts::write_file(data_dir / "setup-dismissed", "");
  if (data_dir.empty() || !add_hosts(data_dir)) {
    std::fprintf(stderr, "workspace_start: no vault to fill under %s\n", bus.dir().c_str());
    return 0;
  }
  auto cal = calibrate(exe, env, work / "cal", true);
  if (!cal) {
    std::fprintf(stderr, "workspace_start: the host list never showed\n");
    return 0;
  }
  // The first row as the settled window drew it.
  std::optional<std::vector<uint8_t>> row;
  auto row_shown = [&](xcb_connection_t* c, xcb_window_t w) {
    auto px = bench::window_pixels(c, w, cal->row.x, cal->row.y, cal->row.w, cal->row.h);
    return px && row && bench::same_picture(*px, *row);
  };
  // Reference pixels: taken from a settled start, then every timed start waits for them.
  auto capture = [&](const std::vector<std::string>& argv, const std::vector<std::string>& e, Rect r,
                     std::chrono::milliseconds settle) -> std::optional<std::vector<uint8_t>> {
    std::optional<std::vector<uint8_t>> shot;
    (void)bench::time_start(
        xvfb.display(), argv, e,
        [&, since = std::optional<bench::StartClock::time_point>()](xcb_connection_t* c, xcb_window_t w) mutable {
          if (!since) since = bench::StartClock::now();
          if (bench::StartClock::now() - *since < settle) return false;
          shot = bench::window_pixels(c, w, r.x, r.y, r.w, r.h);
          return true;
        },
        60s);
    return shot;
  };
  row = capture({exe.string()}, env, cal->row, 4s);
  if (!row || std::all_of(row->begin(), row->end(), [&](uint8_t b) { return b == (*row)[0]; })) {
    std::fprintf(stderr, "workspace_start: the first row shows nothing to wait for\n");
    return 0;
  }
  std::fprintf(stderr, "workspace_start: first row at %d,%d %ux%u\n", cal->row.x, cal->row.y, cal->row.w, cal->row.h);
  auto ours = bench::median_start(7, xvfb.display(), {exe.string()}, env, row_shown);

  // alacritty with a shell whose prompt is known; its first cells are what is waited for.
  std::vector<std::string> a_env = {"DISPLAY=" + xvfb.display(), "HOME=" + (work / "alacritty-home").string(),
                                    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "PS1=korvane$ ",
                                    "ENV", "LANG=C.UTF-8"};
  fs::create_directories(work / "alacritty-home");
  const std::vector<std::string> a_argv = {"alacritty", "-e", "/bin/sh"};
  const Rect prompt{0, 0, 48, 20};
  auto a_ref = capture(a_argv, a_env, prompt, 2s);
  std::optional<std::pair<double, std::optional<double>>> theirs;
  if (a_ref && !std::all_of(a_ref->begin(), a_ref->end(), [&](uint8_t b) { return b == (*a_ref)[0]; }))
    theirs = bench::median_start(7, xvfb.display(), a_argv, a_env, [&](xcb_connection_t* c, xcb_window_t w) {
      auto px = bench::window_pixels(c, w, prompt.x, prompt.y, prompt.w, prompt.h);
      return px && bench::same_picture(*px, *a_ref);
    });
  else
    std::fprintf(stderr, "workspace_start: alacritty's prompt showed nothing to wait for\n");

  if (ours && ours->second) std::printf("workspace_start_ms: %.1f\n", *ours->second);
  if (theirs && theirs->second) std::printf("workspace_start_alacritty_ms: %.1f\n", *theirs->second);
  if (ours && ours->second && theirs && theirs->second)
    std::printf("workspace_start_alacritty_ratio: %.3f\n", *ours->second / *theirs->second);
  return 0;
}
