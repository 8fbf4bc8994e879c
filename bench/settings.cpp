// links: korvane_core korvane_vault korvane_common nlohmann_json::nlohmann_json
// Figures of the settings' stored changes and of the local erase:
//   settings_save_fsync_ratio   one setting saved (a portable value: one journalled change
//                               of the vault document) in a vault of 10000 hosts ÷ writing
//                               a file of state.bin's size with `dd conv=fsync`; medians of 15
//                               (goal <= 1.0: the wait layer never shows)
//   settings_save_ms            the save alone, median
//   settings_local_save_ms      a device-local value (local.bin) saved, median
//   settings_erase_rm_ratio     erasing a data folder of 100000 files ÷ `rm -rf` of a copy
//                               of it; medians of 3 (goal <= 1.5)
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (bench::wants(prefix, "settings_save_fsync_ratio") || bench::wants(prefix, "settings_save_ms") ||
      bench::wants(prefix, "settings_local_save_ms"))
    save_figures(prefix);
  if (bench::wants(prefix, "settings_erase_rm_ratio")) erase_figure();
  return 0;
}
