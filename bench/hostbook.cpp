// links: korvane_core korvane_vault korvane_common nlohmann_json::nlohmann_json
// Figures of the host book over a real vault in a temporary directory:
//   hostbook_known_hosts_lookup_growth  host-name lookup at 20000 trust records / at 2000
//   hostbook_record_host_key_growth     record_host_key at 20000 trust records / at 2000
//   hostbook_commit_p99_ms              host save (one committed change) at 1000 hosts, 99th percentile
//   hostbook_commit_p50_ms              the same, median
//   hostbook_list_hosts_20k_ms          listing 20000 hosts
#include <fnmatch.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/temp_vault.h"
#include "core/hostbook/trust/trust_store.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace trust = core::hostbook::trust;

using Vault = bench::TempVault;

// Decides whether a host fits a pattern list, ignoring case. A negated pattern that hits wins
// wherever it stands: with "*.example" and "!host3.example", host4.example gives true and
// host3.example false. An empty list, or one of negations only, gives false.
Expected<bool, vault::VaultError> matcher(const std::vector<std::string>& patterns, std::string_view host) {
  bool positive = false;
  // fnmatch needs a terminated string, which a string_view doesn't promise.
  std::string h(host);
  for (const auto& raw : patterns) {
    bool negated = raw.starts_with("!");
    std::string p = negated ? raw.substr(1) : raw;
    bool hit = fnmatch(p.c_str(), h.c_str(), FNM_CASEFOLD) == 0;
    if (hit && negated) return false;
    // No early return on a hit, since a later negated pattern may still rule the host out.
    positive |= hit;
  }
  return positive;
}

// A key blob in SSH's layout as far as the type name: a 4-byte length with the high byte first
// (11), then the name. The 4 bytes after it are n with the low byte first, so different numbers
// give different blobs: 1000000 ends in 40 42 0f 00.
vault::Bytes blob(std::uint32_t n) {
  std::string type = "ssh-ed25519";
  vault::Bytes b = {0, 0, 0, static_cast<std::uint8_t>(type.size())};
  b.insert(b.end(), type.begin(), type.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return b;
}

void fill_known_hosts(Vault& v, std::uint32_t count) { bench::fill_known_hosts(*v.s, count, blob); }

// The shortest run in seconds, as other load on the machine can only lengthen a run.
double best_of(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Filling the vault is not timed. The key looked for is number count / 2: 10000 in the large
// vault, 1000 in the small one.
double lookup_time(std::uint32_t count) {
  Vault v;
  fill_known_hosts(v, count);
  return best_of(5, [&] { (void)trust::lookup_host_name(*v.s, blob(count / 2)); });
}

double record_time(std::uint32_t count) {
  Vault v;
  fill_known_hosts(v, count);
  // Recording changes the vault, so each run takes another host, 0 to 4; repeating one would find
  // its old key already replaced.
  std::uint32_t next = 0;
  return best_of(5, [&] {
    // A new key for a known host: its old record is retired, the new one added.
    std::uint32_t i = next++;
    std::string host = "host" + std::to_string(i) + ".example";
    // The offset keeps new keys apart from the old ones: the run with i = 2 puts blob(1000002) in
    // place of blob(2).
    trust::HostKeyChange c{{{host}, vault::records::KnownHostMarker::none, "ssh-ed25519", blob(1000000 + i)},
                           host,
                           {{{host}, vault::records::KnownHostMarker::none, "ssh-ed25519", blob(i)}},
                           false,
                           1700000001000,
                           v.s->header().device_id};
    auto r = trust::record_host_key(*v.s, c, matcher);
    if (!r) std::fprintf(stderr, "record_host_key: %s\n", r.error().display().c_str());
  });
}

// Matches in both directions: "hostbook_commit" selects the p99 block, and so does a longer text
// that begins with a figure's full name.
bool wants(const std::string& prefix, const std::string& name) {
  return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name);
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = argc > 1 ? argv[1] : "";
  // The large vault has ten times the records, so about 1 means the time doesn't depend on their
  // number and about 10 that it grows in step.
  if (wants(prefix, "hostbook_known_hosts_lookup_growth"))
    std::printf("hostbook_known_hosts_lookup_growth: %.2f\n", lookup_time(20000) / lookup_time(2000));
  if (wants(prefix, "hostbook_record_host_key_growth"))
    std::printf("hostbook_record_host_key_growth: %.2f\n", record_time(20000) / record_time(2000));
  if (wants(prefix, "hostbook_commit_p99_ms")) {
    Vault v;
    std::vector<vault::records::Host> hosts;
    for (int i = 0; i < 1000; ++i) {
      auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example", 1);
      (void)vault::ops::hosts::save_with_tags(*v.s, h, {}, 1);
      hosts.push_back(h);
    }
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
      // Steps by 3 through the book, so the 300 timed saves go to 300 different hosts, the last at
      // index 897 of 1000.
      auto& h = hosts[static_cast<std::size_t>(i * 3)];
      // Gives each timed save a real change to commit.
      h.notes = "edit " + std::to_string(i);
      auto t0 = Clock::now();
      (void)vault::ops::hosts::save_with_tags(*v.s, h, {"bench"}, 2 + i);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // Needs the sorted list. With 300 samples the index is 297, the fourth slowest save.
    std::printf("hostbook_commit_p99_ms: %.2f\n", ms[ms.size() * 99 / 100]);
    // For context: the middle commit (the p99 holds the snapshot rewrites).
    std::printf("hostbook_commit_p50_ms: %.2f\n", ms[ms.size() / 2]);
  }
  if (wants(prefix, "hostbook_list_hosts_20k_ms")) {
    Vault v;
    // Forty commits of 500 hosts each, because a journal entry has a size limit.
    for (int start = 0; start < 20000; start += 500) {
      auto r = vault::storage::journal::commit(*v.s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        for (int i = start; i < start + 500; ++i) {
          auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example", 1);
          TRY(vault::doc::put(vd, h.id, h));
        }
        return {};
      });
      if (!r) std::fprintf(stderr, "fill hosts: %s\n", r.error().display().c_str());
    }
    // Shows whether the fill reached 20000; this listing is not timed.
    std::printf("# hosts listed: %zu\n", vault::ops::hosts::list(*v.s).value().size());
    double t = best_of(3, [&] { (void)vault::ops::hosts::list(*v.s); });
    std::printf("hostbook_list_hosts_20k_ms: %.1f\n", t * 1000);
  }
  return 0;
}
