// links: korvane_core korvane_vault korvane_common nlohmann_json::nlohmann_json korvane_acceptance SDBusCpp::sdbus-c++
// Figures of the settings' stored changes and of the local erase:
//   settings_save_fsync_ratio   one setting saved (a portable value: one journalled change
//                               of the vault document) in a vault of 10000 hosts ÷ writing
//                               a file of state.bin's size with `dd conv=fsync`; medians of 15
//                               (goal <= 1.0: the wait layer never shows)
//   settings_save_ms            the save alone, median
//   settings_local_save_ms      a device-local value (local.bin) saved, median
//   settings_erase_rm_ratio     erasing a data folder of 100000 files ÷ `rm -rf` of a copy
//                               of it; medians of 3 (goal <= 1.5)
//   settings_recolor_ms         the real window under Xvfb with 50 terminal tabs open and
//                               "Match system" chosen: a stand-in portal sends the desktop's
//                               scheme change, until the shown terminal's own ground turned
//                               (read back from the X server); median of 9 changes
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/fake_portal.h"
#include "core/local_erase.h"
#include "vault/doc/records_access.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"
#include "vault/storage/storage.h"

namespace {

using namespace korvane;
using bench::median;
using bench::ms_since;
using Clock = bench::Clock;
namespace fs = std::filesystem;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5c");

fs::path temp_dir(const char* stem) {
  std::string t = std::string("/tmp/") + stem + "-XXXXXX";
  return mkdtemp(t.data());
}

void save_figures(const std::string& prefix) {
  const fs::path tmp = temp_dir("kv-bench-settings");
  std::array<std::uint8_t, 32> k{};
  k.fill(3);
  const fs::path dir = tmp / "vault" / kVault.to_string();
  auto made = vault::storage::create(dir, kVault, vault::unlock::PlatformSecret{vault::key_tree::Key32(k)},
                                     1700000000000, {"", "linux"});
  if (!made) {
    std::fprintf(stderr, "create: %s\n", made.error().display().c_str());
    std::exit(1);
  }
  auto& s = **made;
  // In batches: one journal entry has a size limit.
  for (int start = 0; start < 10000; start += 500) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (int i = start; i < start + 500; ++i) {
        auto h = vault::records::hosts::new_host("host-" + std::to_string(i) + ".example.org", 1);
        h.name = "host-" + std::to_string(i);
        TRY(vault::doc::put(vd, h.id, h));
      }
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "fill: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
  std::error_code ec;
  const auto state_size = fs::file_size(dir / "state.bin", ec);
  std::printf("# state.bin: %llu bytes\n", static_cast<unsigned long long>(ec ? 0 : state_size));

  namespace ops = vault::ops::settings;
  std::vector<double> save, local, dd;
  const fs::path dd_out = tmp / "dd.out";
  for (int i = 0; i < 15; ++i) {
    // Interleaved, so both see the same disk.
    auto settings = ops::read_settings(s).value();
    settings.terminal_cursor_style =
        i % 2 ? vault::records::CursorStyle::bar : vault::records::CursorStyle::underline;
    auto t0 = Clock::now();
    if (auto r = ops::update_portable(s, settings); !r) std::fprintf(stderr, "save: %s\n", r.error().display().c_str());
    save.push_back(ms_since(t0));
    auto l = ops::load_local(s).value();
    l.terminal_font_size = std::uint8_t(12 + i % 2 * 2);
    t0 = Clock::now();
    if (auto r = ops::update_local(s, l); !r) std::fprintf(stderr, "local: %s\n", r.error().display().c_str());
    local.push_back(ms_since(t0));
    dd.push_back(bench::program_ms({"dd", "if=/dev/zero", "of=" + dd_out.string(),
                                    "bs=" + std::to_string(std::max<std::uintmax_t>(state_size, 1)), "count=1",
                                    "conv=fsync"}));
  }
  if (bench::wants(prefix, "settings_save_fsync_ratio"))
    std::printf("settings_save_fsync_ratio: %.2f\n", median(save) / median(dd));
  if (bench::wants(prefix, "settings_save_ms")) std::printf("settings_save_ms: %.2f\n", median(save));
  if (bench::wants(prefix, "settings_local_save_ms")) std::printf("settings_local_save_ms: %.2f\n", median(local));
  std::printf("# dd conv=fsync: %.2f ms\n", median(dd));
  made->reset();
  fs::remove_all(tmp, ec);
}

// 100 folders of 1000 small files under `root`.
void make_tree(const fs::path& root) {
  for (int d = 0; d < 100; ++d) {
    const fs::path sub = root / ("d" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 1000; ++f) std::ofstream(sub / ("f" + std::to_string(f))) << "x";
  }
}

void erase_figure() {
  std::vector<double> ours, rm;
  for (int round = 0; round < 3; ++round) {
    const fs::path tmp = temp_dir("kv-bench-erase");
    const fs::path data = tmp / "share" / "korvane", copy = tmp / "copy" / "korvane";
    make_tree(data);
    make_tree(copy);
    local_erase::ErasePlan plan;
    local_erase::add_folders(plan, {data});
    auto t0 = Clock::now();
    auto left = local_erase::execute(plan);
    ours.push_back(ms_since(t0));
    if (!left.empty() || fs::exists(data)) std::fprintf(stderr, "erase left %zu paths\n", left.size());
    rm.push_back(bench::program_ms({"rm", "-rf", copy.string()}));
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
  std::printf("settings_erase_rm_ratio: %.2f\n", median(ours) / median(rm));
  std::printf("# erase %.0f ms, rm -rf %.0f ms\n", median(ours), median(rm));
}

// The colour most of the pixels have.
unsigned ground_of(const std::vector<unsigned>& px) {
  std::map<unsigned, std::size_t> n;
  for (unsigned v : px) ++n[v];
  unsigned best = 0;
  std::size_t most = 0;
  for (auto [c, k] : n)
    if (k > most) best = c, most = k;
  return best;
}

// The processes whose parent is `pid` (each local tab's shell is one).
int children(int pid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    n += ppid == pid;
  }
  return n;
}

int recolor_figure() {
  using namespace korvane::acceptance;
  using namespace std::chrono_literals;
  if (!World::available()) {
    std::fprintf(stderr, "settings_recolor_ms: needs Xvfb, gnome-keyring and sshd as root\n");
    return 0;
  }
  auto& world = World::get();
  // The desktop says dark before the program asks.
  desktop::testing::FakePortal portal(1, true, world.bus().address());
  Program p(world, "bench-recolor");
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "settings_recolor_ms: %s\n%s\n", what, p.report().c_str());
    return 1;
  };
  if (!p.wait([](const Look& l) { return l.shown("host-list-page") && !l.shown("wait-layer"); }, "the host list", 60s))
    return fail("no host list");
  p.key("ctrl+shift+s");
  auto s = p.wait([](const Look& l) { return l.shown("settings-page") && !l.shown("wait-layer"); }, "the settings");
  if (!s) return fail("no settings");
  p.click(*s, "settings.nav.terminal");
  auto page = p.wait([](const Look& l) { return l.shown("settings.appearance.match_system") && !l.shown("wait-layer"); },
                     "the terminal page");
  if (!page) return fail("no terminal page");
  p.click(*page, "settings.appearance.match_system");
  std::this_thread::sleep_for(500ms);
  p.key("Escape");
  if (!p.wait([](const Look& l) { return !l.shown("settings-page"); }, "the settings closed")) return fail("settings stay");
  constexpr int kViews = 50;
  const int others = children(p.pid());
  for (int i = 0; i < kViews; ++i) {
    auto l = p.wait([](const Look& k) { return k.shown("new-session") && !k.shown("wait-layer"); }, "the new tab button");
    if (!l) return fail("no new tab button");
    p.new_local_tab(*l);
    // The strip draws only the tabs in view: the shells are counted instead.
    const auto t0 = Clock::now();
    while (children(p.pid()) < others + i + 1 && Clock::now() - t0 < 30s) std::this_thread::sleep_for(20ms);
    if (children(p.pid()) < others + i + 1 || !p.wait_prompt(60s)) return fail("a tab did not open");
  }
  auto at = p.look();
  const Item* term = at ? at->focus_item() : nullptr;
  if (!term || term->name != "terminal") return fail("no terminal in focus");
  const int x = at->wx + int(term->x) + 4, y = at->wy + int(term->y) + 4, w = int(term->w) - 8, h = int(term->h) - 8;
  std::vector<double> ms;
  std::uint32_t scheme = 1;
  for (int run = 0; run < 9; ++run) {
    const unsigned before = ground_of(world.input().pixels(x, y, w, h));
    scheme = scheme == 1 ? 2 : 1;
    const auto t0 = Clock::now();
    portal.change("color-scheme", sdbus::Variant(scheme));
    bool turned = false;
    while (Clock::now() - t0 < 10s)
      if (ground_of(world.input().pixels(x, y, w, h)) != before) {
        turned = true;
        break;
      }
    if (!turned) return fail("the terminal kept its colours");
    ms.push_back(ms_since(t0));
    std::this_thread::sleep_for(300ms);  // the rest of the window settles
  }
  std::printf("settings_recolor_ms: %.1f\n", median(ms));
  std::printf("# %d tabs, fastest %.1f ms, slowest %.1f ms\n", kViews, *std::min_element(ms.begin(), ms.end()),
              *std::max_element(ms.begin(), ms.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (bench::wants(prefix, "settings_save_fsync_ratio") || bench::wants(prefix, "settings_save_ms") ||
      bench::wants(prefix, "settings_local_save_ms"))
    save_figures(prefix);
  if (bench::wants(prefix, "settings_erase_rm_ratio")) erase_figure();
  if (bench::wants(prefix, "settings_recolor_ms")) return recolor_figure();
  return 0;
}
