// links: korvane_core korvane_vault korvane_keys korvane_testsupport nlohmann_json::nlohmann_json
// The portable export file of a large vault (20000 hosts, 20000 known hosts,
// 2000 keys), and the import's preparation of a file at its 64 MiB limit:
//   export_json_python_ratio     our write of the file / python3's json.dumps(indent=2)
//                                of the same document, timed inside python3
//   export_json_rss_ratio        resident memory added while writing / the file's size
//   export_prepare_python_ratio  our analysis of the 64 MiB file / python3's json.load of it
//   export_prepare_rss_ratio     resident memory added while analysing / the file's size
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/temp_vault.h"
#include "core/hostbook/json_import.h"
#include "keys/public_key.h"
#include "testsupport/testsupport.h"
#include "vault/exchange/portable_export.h"
#include "vault/records/host_rules.h"
#include "vault/software_keys/software_keys.h"

namespace {

using namespace korvane;
namespace ex = vault::exchange;

constexpr std::uint32_t kHosts = 20000, kKnownHosts = 20000, kKeys = 2000;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

vault::Bytes ed25519_blob(std::uint32_t i) {
  keys::PublicKey k;
  k.type = keys::KeyType::ed25519;
  k.ed25519.assign(32, 0);
  for (int b = 0; b < 4; ++b) k.ed25519[b] = static_cast<std::uint8_t>(i >> (8 * b));
  k.ed25519[31] = 0x5a;
  return keys::encode_public_key(k);
}

void fill(vault::storage::Storage& s, std::uint32_t hosts = kHosts) {
  for (std::uint32_t start = 0; start < hosts; start += 1000) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::uint32_t i = start; i < start + 1000; ++i) {
        auto h = vault::records::hosts::new_host("host" + std::to_string(i) + ".example", 1700000000000);
        h.name = "host " + std::to_string(i);
        h.params.user = "ops";
        h.params.port = static_cast<std::uint16_t>(2200 + i % 100);
        TRY(vault::doc::put(vd, h.id, h));
      }
      return {};
    });
    if (!r) std::exit(1);
  }
  bench::fill_known_hosts(s, kKnownHosts, ed25519_blob);
  for (std::uint32_t start = 0; start < kKeys; start += 500) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::uint32_t i = start; i < start + 500; ++i) {
        auto k = vault::software_keys::new_software_key("key " + std::to_string(i), "ssh-ed25519",
                                                         ed25519_blob(1000000 + i), 1700000000000);
        k.kind = vault::records::SoftwareKeyKind::software_public;
        TRY(vault::doc::put(vd, k.id, k));
      }
      return {};
    });
    if (!r) std::exit(1);
  }
}

// Best of three.
double write_seconds(const vault::storage::Storage& s, std::string& out) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto text = ex::write(s, 1700000001000, ex::Secrets::omitted);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!text) std::exit(1);
    best = std::min(best, t);
    out.assign(text->view());
  }
  return best;
}

// In a child: the peak is reset, the work runs, and its growth over the
// resident size before it, per byte of `size`, comes back through a pipe.
template <class F>
double peak_ratio(F&& work, std::size_t size) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    // Free memory of earlier runs goes back first, so that what the work
    // takes again counts.
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = status_kib("VmRSS:");
    const bool ok = work();
    const long peak = status_kib("VmHWM:");
    double ratio = ok ? (peak - before) * 1024.0 / double(size) : -1;
    if (write(fd[1], &ratio, sizeof ratio) != sizeof ratio) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  double ratio = -1;
  if (read(fd[0], &ratio, sizeof ratio) != sizeof ratio) ratio = -1;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ratio;
}

// One write's growth, per byte of the file it writes.
double rss_ratio(const vault::storage::Storage& s, std::size_t file_size) {
  return peak_ratio([&] { return ex::write(s, 1700000001000, ex::Secrets::omitted).has_value(); }, file_size);
}

// The file at the limit: the most hosts an import takes, and snippets whose
// bodies fill it up.
void fill_to_limit(vault::storage::Storage& s) {
  fill(s, 10000);
  for (std::uint32_t start = 0; start < 880; start += 40) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::uint32_t i = start; i < start + 40; ++i) {
        vault::records::Snippet sn;
        sn.id = RecordId::make();
        sn.created_at = sn.updated_at = 1700000000000;
        sn.name = "snippet " + std::to_string(i);
        sn.body = std::string(58000, static_cast<char>('a' + i % 26));
        TRY(vault::doc::put(vd, sn.id, sn));
      }
      return {};
    });
    if (!r) std::exit(1);
  }
}

// The best time a python3 script prints for the file; -1 when it cannot run.
double python_best(const std::string& script, const std::string& file) {
  auto py = testsupport::find_program("python3");
  if (!py) return -1;
  auto r = testsupport::run_stdout({py->string(), "-c", script, file});
  double t = -1;
  if (r.status != 0 || std::sscanf(r.output.c_str(), "%lf", &t) != 1) return -1;
  return t;
}

double python_load_seconds(const std::string& file) {
  return python_best(
      "import json, sys, time\n"
      "best = 1e9\n"
      "for _ in range(2):\n"
      "    t = time.perf_counter(); d = json.load(open(sys.argv[1])); best = min(best, time.perf_counter() - t)\n"
      "print(best)\n",
      file);
}

void prepare_figures() {
  std::string text;
  {
    bench::TempVault src(2, "korvane-bench-export-src", *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a77"));
    fill_to_limit(*src.s);
    auto written = ex::write(*src.s, 1700000001000, ex::Secrets::omitted);
    if (!written) std::exit(1);
    text.assign(written->view());
  }
  if (text.size() > core::hostbook::json_import::kMaxFileBytes) {
    std::fprintf(stderr, "the file is over the limit: %zu bytes\n", text.size());
    return;
  }
  bench::TempVault dest(1, "korvane-bench-export-dest");
  double ours = 1e9;
  for (int round = 0; round < 2; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto a = core::hostbook::json_import::analyse(*dest.s, text);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!a) {
      std::fprintf(stderr, "analyse: %s\n", a.error().display().c_str());
      return;
    }
    ours = std::min(ours, t);
  }
  const auto file = dest.tmp / "limit.json";
  std::ofstream(file, std::ios::binary) << text;
  const double theirs = python_load_seconds(file.string());
  if (theirs > 0) std::printf("export_prepare_python_ratio: %.3f\n", ours / theirs);
  std::printf("export_prepare_rss_ratio: %.3f\n",
              peak_ratio([&] { return core::hostbook::json_import::analyse(*dest.s, text).has_value(); }, text.size()));
}

double python_seconds(const std::string& file) {
  return python_best(
      "import json, sys, time\n"
      "d = json.load(open(sys.argv[1]))\n"
      "best = 1e9\n"
      "for _ in range(3):\n"
      "    t = time.perf_counter(); s = json.dumps(d, indent=2); best = min(best, time.perf_counter() - t)\n"
      "print(best)\n",
      file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](const std::string& p) { return p.starts_with(prefix) || prefix.starts_with(p); };
  if (wants("export_prepare_")) prepare_figures();
  if (!wants("export_json_")) return 0;
  bench::TempVault v(1, "korvane-bench-export");
  fill(*v.s);
  std::string text;
  const double ours = write_seconds(*v.s, text);
  const auto file = v.tmp / "korvane-export.json";
  std::ofstream(file, std::ios::binary) << text;
  const double theirs = python_seconds(file.string());
  if (theirs > 0) std::printf("export_json_python_ratio: %.3f\n", ours / theirs);
  std::printf("export_json_rss_ratio: %.3f\n", rss_ratio(*v.s, text.size()));
  std::fflush(stdout);
  return 0;
}
