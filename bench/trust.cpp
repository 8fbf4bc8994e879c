// links: korvane_core korvane_vault korvane_keys korvane_common nlohmann_json::nlohmann_json
// Figures of the trust store over a real vault in a temporary directory:
//   trust_preview_keygen_ratio   previewing a 128 MiB known_hosts against 50000 stored entries
//                                / `ssh-keygen -l -f` on the same file
//   trust_preview_rss_ratio      the preview's growth of the peak resident size / the file's size
//   trust_write_fsync_ratio      1000 record_host_key calls / a plain loop of write, fsync, rename
//                                and folder fsync of the same sizes, in the same folder
//   trust_list_20k_ms            the known hosts rows of 20000 records, as the page loads them
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/temp_vault.h"
#include "common/crypto/base64.h"
#include "core/hostbook/known_hosts_tasks.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/doc/records_access.h"
#include "vault/storage/storage.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;
namespace trust = core::hostbook::trust;
namespace kh = core::hostbook::known_hosts;
using korvane::bench::Clock;
using korvane::bench::ms_since;

struct Vault : bench::TempVault {
  Vault() : TempVault(1, "korvane-bench-trust") {}
};

// An ssh-ed25519 key blob: its name and 32 key bytes.
vault::Bytes ed25519(std::mt19937_64& rng) {
  const std::string type = "ssh-ed25519";
  vault::Bytes b = {0, 0, 0, std::uint8_t(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), {0, 0, 0, 32});
  for (int i = 0; i < 4; ++i) {
    const auto v = rng();
    for (int j = 0; j < 8; ++j) b.push_back(std::uint8_t(v >> (8 * j)));
  }
  return b;
}

void fill(Vault& v, std::uint32_t count, std::mt19937_64& rng) {
  bench::fill_known_hosts(*v.s, count, [&](std::uint32_t) { return ed25519(rng); });
}

// The resident size now, in bytes.
double rss_now() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void preview_figures(const std::string& prefix) {
  std::mt19937_64 rng(7);
  char t[] = "/tmp/korvane-bench-trust-file-XXXXXX";
  const fs::path dir = mkdtemp(t);
  const fs::path file = dir / "known_hosts";
  // Lines of the usual form up to 128 MiB; a twentieth of them are stored already.
  std::vector<trust::KnownHostEntry> stored;
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    std::size_t written = 0;
    for (std::uint64_t n = 0;; ++n) {
      const auto key = ed25519(rng);
      const std::string line =
          "server" + std::to_string(n) + ".example.org ssh-ed25519 " + crypto::base64_encode(key) + "\n";
      if (written + line.size() > kh::kMaxKnownHostsFile) break;
      std::fwrite(line.data(), 1, line.size(), f);
      written += line.size();
      if (n % 20 == 0 && stored.size() < 50000)
        stored.push_back({{"server" + std::to_string(n) + ".example.org"}, vault::records::KnownHostMarker::none,
                          "ssh-ed25519", key});
    }
    std::fclose(f);
    while (stored.size() < 50000) stored.push_back({{"other.example"}, {}, "ssh-ed25519", ed25519(rng)});
  }
  const double size = double(fs::file_size(file));
  const double keygen = korvane::bench::program_ms({"ssh-keygen", "-l", "-f", file.string()});
  // The peak is sampled beside the work: the high-water mark of the process
  // already holds what building the file took.
  const double rss_before = rss_now();
  std::atomic<bool> done{false};
  std::atomic<double> peak{rss_before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), rss_now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto t0 = Clock::now();
  std::size_t fresh = 0;
  {
    auto text = kh::read_known_hosts_file(file);
    if (!text) {
      std::fprintf(stderr, "read: %s\n", text.error().key.c_str());
      std::exit(1);
    }
    auto p = kh::preview_add(*text, stored);
    fresh = std::get<kh::AddPreview>(p).fresh_total;
  }
  const double ours = ms_since(t0);
  done = true;
  sampler.join();
  const double grown = peak - rss_before;
  if (fresh == 0) std::fprintf(stderr, "preview found nothing new\n");
  if (korvane::bench::wants(prefix, "trust_preview_keygen_ratio") && keygen > 0)
    std::printf("trust_preview_keygen_ratio: %.2f\n", ours / keygen);
  if (korvane::bench::wants(prefix, "trust_preview_rss_ratio")) std::printf("trust_preview_rss_ratio: %.2f\n", grown / size);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void write_figures(const std::string& prefix) {
  std::mt19937_64 rng(11);
  Vault v;
  const fs::path journal = v.s->dir() / "journal";
  std::uintmax_t bytes_before = 0;
  for (const auto& e : fs::directory_iterator(journal)) bytes_before += e.file_size();
  const std::size_t files_before = std::distance(fs::directory_iterator(journal), fs::directory_iterator{});
  const auto matcher = trust::known_hosts_matcher();
  const auto t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    const std::string host = "new" + std::to_string(i) + ".example";
    trust::HostKeyChange c{{{host}, vault::records::KnownHostMarker::none, "ssh-ed25519", ed25519(rng)},
                           host, {}, false, 1700000001000 + i, v.s->header().device_id};
    if (auto r = trust::record_host_key(*v.s, c, matcher); !r) {
      std::fprintf(stderr, "record_host_key: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
  const double ours = ms_since(t0);
  // The sizes written: the journal files of the calls (snapshots on the way are ours to pay too).
  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(journal)) bytes += e.file_size(), ++files;
  const std::size_t each = files > files_before ? (bytes - bytes_before) / (files - files_before) : 256;
  const fs::path plain = v.tmp / "plain";
  fs::create_directories(plain);
  const std::string payload(std::max<std::size_t>(each, 1), 'x');
  const auto t1 = Clock::now();
  const int dfd = ::open(plain.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 1000; ++i) {
    const auto tmp = plain / "f.tmp";
    const auto dst = plain / (std::to_string(i) + ".bin");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, payload.data(), payload.size()) < 0) std::exit(1);
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), dst.c_str());
    ::fsync(dfd);
  }
  ::close(dfd);
  const double plain_ms = ms_since(t1);
  if (korvane::bench::wants(prefix, "trust_write_fsync_ratio")) std::printf("trust_write_fsync_ratio: %.2f\n", ours / plain_ms);
}

void list_figure(const std::string& prefix) {
  if (!korvane::bench::wants(prefix, "trust_list_20k_ms")) return;
  std::mt19937_64 rng(13);
  Vault v;
  fill(v, 20000, rng);
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    auto rows = kh::list_rows(*v.s);
    runs.push_back(ms_since(t0));
    if (!rows || rows->rows.size() != 20000) std::fprintf(stderr, "list: wrong rows\n");
  }
  std::printf("trust_list_20k_ms: %.1f\n", korvane::bench::median(runs));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (korvane::bench::wants(prefix, "trust_preview_keygen_ratio") || korvane::bench::wants(prefix, "trust_preview_rss_ratio"))
    preview_figures(prefix);
  if (korvane::bench::wants(prefix, "trust_write_fsync_ratio")) write_figures(prefix);
  list_figure(prefix);
}
