// Opening a password vault from the lock screen, under Xvfb, next to the bare
// password hash in the same run:
//   unlock_password_open_ratio  from Enter in the lock screen's password field to the frame
//                               that shows the first row of a 1000-host vault's host list
//                               (pixels read back from the X server), ÷ bare Argon2id with the
//                               vault's own parameters and salt (medians of 5; goal <= 1.3)
// Also printed: unlock_password_open_ms, unlock_password_argon2id_ms.
// links: korvane_desktop korvane_core korvane_testsupport xcb korvane_acceptance
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "bench/start_timing.h"
#include "bench/vault_fill.h"
#include "common/crypto/argon2id.h"
#include "common/local_files.h"
#include "desktop/entry/environment.h"
#include "desktop/tests/acceptance/x_input.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "vault/unlock/header.h"

namespace {
namespace fs = std::filesystem;
namespace ts = korvane::testsupport;
using namespace korvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 1000;
constexpr int kRuns = 5;
const std::string kPassword = "a long enough vault password";

using bench::Rect;
std::string field(const std::string& line, const std::string& key) { return bench::probe_field(line, key); }

std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& kv : env)
    if (kv.starts_with(name + "=")) return kv.substr(name.size() + 1);
  return {};
}

// A password vault with its hosts, and its unlock header (the hash's parameters and salt).
std::optional<vault::unlock::UnlockHeader> make_vault(const fs::path& data_dir) {
  if (!bench::fill_vault(data_dir, nullptr, kPassword, kHosts, "unlock_password")) return std::nullopt;
  auto id = vault_dir::locate(data_dir);
  if (!id || !*id) return std::nullopt;
  auto h = vault::unlock::load_header(data_dir / "vault" / (*id)->to_string(), **id);
  if (!h) return std::nullopt;
  return *h;
}

// What the probe of the latest settled frame says: the window, the lock
// screen's password field and the first host row when they are shown.
struct Seen {
  std::string window;
  bool password_field = false;
  Rect field_rect;  // the password field, where the user clicks before typing
  std::optional<Rect> first_row;
};
Seen read_probe(const fs::path& prefix) {
  Seen s;
  for (int n = 0; fs::exists(prefix.string() + "-" + std::to_string(n) + ".txt"); ++n) {
    std::ifstream in(prefix.string() + "-" + std::to_string(n) + ".txt");
    Seen now;
    int best = 1 << 30;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("window ")) now.window = field(line, "id");
      if (bench::probe_item(line) == "vault-password-0" && field(line, "visible") == "1") {
        now.password_field = true;
        now.field_rect = Rect{int16_t(std::stod(field(line, "x"))), int16_t(std::stod(field(line, "y"))),
                              uint16_t(std::stod(field(line, "w"))), uint16_t(std::stod(field(line, "h")))};
      }
      if (auto r = bench::host_row(line); r && r->y < best) best = r->y, now.first_row = *r;
    }
    if (!now.window.empty()) s = now;
  }
  return s;
}

bool xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return ts::run(args, std::nullopt, {"DISPLAY=" + display}).status == 0;
}

// One start: waits for the password question, types the password, and times
// Enter to the first host row drawn as `reference` shows it (none: settles and
// takes the reference instead).
struct Run {
  std::optional<double> ms;
  std::optional<Rect> row;
  std::optional<std::vector<uint8_t>> pixels;
};
Run one_start(const fs::path& exe, const std::vector<std::string>& env, const std::string& display,
              const fs::path& prefix, const std::optional<Rect>& row, const std::optional<std::vector<uint8_t>>& reference) {
  Run out;
  auto proc = bench::start_probed(exe, env, prefix);
  Seen asked;
  if (!ts::wait_until([&] { return (asked = read_probe(prefix)).password_field; }, 60s, 20ms)) {
    const auto log = ts::read_file(prefix.string() + ".log");
    std::fprintf(stderr, "unlock_password: no password question; the program said:\n%s\n",
                 log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
    return out;
  }
  xcb_connection_t* c = bench::connect_display(display);
  if (!c) return out;
  const auto window = static_cast<xcb_window_t>(std::stoul(asked.window));
  (void)xdotool(display, {"windowfocus", "--sync", asked.window});
  (void)xdotool(display, {"mousemove", "--window", asked.window, std::to_string(asked.field_rect.x + asked.field_rect.w / 2),
                          std::to_string(asked.field_rect.y + asked.field_rect.h / 2), "click", "1"});
  (void)xdotool(display, {"type", "--delay", "0", kPassword});
  // The field holds every character before the clock starts. Enter is sent
  // from here: a helper program's start is no part of the unlock.
  acceptance::XInput keyboard(display);
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  keyboard.key("Return");
  if (reference && row) {
    while (Clock::now() - t0 < 60s) {
      auto px = bench::window_pixels(c, window, row->x, row->y, row->w, row->h);
      if (px && bench::same_picture(*px, *reference)) {
        out.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
    }
  } else {
    Seen shown;
    if (!ts::wait_until([&] { return (shown = read_probe(prefix)).first_row.has_value(); }, 60s, 50ms)) {
      int last = 0;
      while (fs::exists(prefix.string() + "-" + std::to_string(last + 1) + ".txt")) ++last;
      std::istringstream in(ts::read_file(prefix.string() + "-" + std::to_string(last) + ".txt"));
      std::fprintf(stderr, "unlock_password: after the password the window showed:\n");
      for (std::string line; std::getline(in, line);)
        if (line.find(" visible=1 ") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    } else {
      std::this_thread::sleep_for(2s);  // settled: the reference picture
      out.row = read_probe(prefix).first_row;
      if (out.row) out.pixels = bench::window_pixels(c, window, out.row->x, out.row->y, out.row->w, out.row->h);
    }
  }
  xcb_disconnect(c);
  proc.stop();
  return out;
}

}  // namespace

int main(int, char**) {
  const fs::path exe = bench::desktop_program();
  if (!fs::exists(exe) || !ts::Xvfb::available() || !ts::find_program("xdotool")) {
    std::fprintf(stderr, "unlock_password: needs korvane-desktop, Xvfb and xdotool\n");
    return 0;
  }
  ts::XvfbOptions xo;
  xo.screen = "1280x1024x24";
  ts::Xvfb xvfb(xo);
  ts::TempDir tmp("korvane-bench-unlock");
  const fs::path home = tmp.path();
  fs::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  fs::create_directories(home / "cache");
  // No Secret Service: the vault is a password vault and the program asks for it.
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
                                  "DISPLAY=" + xvfb.display(),
                                  "QT_QPA_PLATFORM=xcb",
                                  "LANG=C.UTF-8",
                                  "LC_ALL=",
                                  "https_proxy=http://127.0.0.1:9",
                                  "http_proxy=http://127.0.0.1:9",
                                  "no_proxy="};
  // The program's step trace, when asked for (KORVANE_TRACE_START=/absolute/file).
  if (const char* trace = std::getenv("KORVANE_TRACE_START")) env.push_back(std::string("KORVANE_TRACE_START=") + trace);
  auto data = desktop::entry::data_dir([&](const char* name) -> std::optional<std::string> {
    auto v = env_value(env, name);
    if (v.empty()) return std::nullopt;
    return v;
  });
  if (!data) return 1;
  fs::create_directories(*data);
  auto header = make_vault(*data);
  if (!header) return 0;

  // The bare hash the open has to do, with the vault's parameters and salt.
  std::vector<double> bare;
  for (int i = 0; i < kRuns + 1; ++i) {
    auto norm = crypto::normalize_password(kPassword);
    if (!norm) return 1;
    const auto t0 = Clock::now();
    auto k = crypto::argon2id(norm->span(), header->salt,
                              crypto::Argon2Params{header->kdf.m_kib, header->kdf.t, header->kdf.p}, 32);
    const auto t1 = Clock::now();
    if (!k) return 1;
    if (i > 0) bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }

  auto cal = one_start(exe, env, xvfb.display(), home / "cal", std::nullopt, std::nullopt);
  if (!cal.row || !cal.pixels ||
      std::all_of(cal.pixels->begin(), cal.pixels->end(), [&](uint8_t b) { return b == (*cal.pixels)[0]; })) {
    std::fprintf(stderr, "unlock_password: the host list never showed a row to wait for\n");
    return 0;
  }
  std::vector<double> open;
  for (int i = 0; i < kRuns + 1; ++i) {
    auto r = one_start(exe, env, xvfb.display(), home / ("run" + std::to_string(i)), cal.row, cal.pixels);
    if (!r.ms) {
      std::fprintf(stderr, "unlock_password: run %d never showed the host list\n", i);
      return 0;
    }
    if (i > 0) open.push_back(*r.ms);  // the first warms the caches
  }
  const double open_ms = bench::median(open), bare_ms = bench::median(bare);
  std::printf("unlock_password_open_ms: %.1f\n", open_ms);
  std::printf("unlock_password_argon2id_ms: %.1f\n", bare_ms);
  std::printf("unlock_password_open_ratio: %.3f\n", open_ms / bare_ms);
  return 0;
}
