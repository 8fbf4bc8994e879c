// links: korvane_core korvane_vault korvane_keys korvane_testsupport
// The export folder's job:
//   exportdir_keys_keygen_ratio  writing 100 key files under a passphrase (bcrypt-pbkdf, 16
//                                rounds) as the export does / `ssh-keygen -p -N pw -a 16` over
//                                copies of the same keys
//   exportdir_lock_hold_ms       how long the host book's lock is held by an export of 20000
//                                hosts (the job builds every file under it, then lets it go)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/temp_vault.h"
#include "core/hostbook/export_job.h"
#include "keys/private_key.h"
#include "testsupport/testsupport.h"
#include "vault/records/host_rules.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;
namespace ej = core::hostbook::export_job;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 100;
constexpr std::uint32_t kHosts = 20000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Ours against ssh-keygen over the same 100 keys, each side best of two.
void keys_ratio(const fs::path& dir) {
  auto keygen = testsupport::find_program("ssh-keygen");
  if (!keygen) return;
  std::vector<SecretBytes> stored;
  for (int i = 0; i < kKeys; ++i) {
    const auto path = dir / ("k" + std::to_string(i));
    if (testsupport::run({keygen->string(), "-q", "-t", "ed25519", "-N", "", "-f", path.string()}).status != 0) return;
    auto parsed = keys::parse_openssh_private(testsupport::read_file(path.string()));
    if (!parsed) return;
    auto blob = keys::encode_private_key(*parsed);
    if (!blob) return;
    stored.push_back(std::move(*blob));
  }
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto t0 = Clock::now();
    for (const auto& k : stored)
      if (!ej::key_file_text(k.span(), "pw")) return;
    ours = std::min(ours, seconds_since(t0));
    // Fresh unencrypted copies each round: -p rewrites the file in place.
    for (int i = 0; i < kKeys; ++i)
      fs::copy_file(dir / ("k" + std::to_string(i)), dir / ("c" + std::to_string(i)), fs::copy_options::overwrite_existing);
    t0 = Clock::now();
    for (int i = 0; i < kKeys; ++i)
      if (testsupport::run({keygen->string(), "-q", "-p", "-P", "", "-N", "pw", "-a", "16", "-f",
                            (dir / ("c" + std::to_string(i))).string()})
              .status != 0)
        return;
    theirs = std::min(theirs, seconds_since(t0));
  }
  std::printf("exportdir_keys_keygen_ratio: %.3f\n", ours / theirs);
}

void lock_hold(vault::storage::Storage& s) {
  for (std::uint32_t start = 0; start < kHosts; start += 1000) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::uint32_t i = start; i < start + 1000; ++i) {
        auto h = vault::records::hosts::new_host("host" + std::to_string(i) + ".example", 1700000000000);
        h.name = "host " + std::to_string(i);
        h.params.user = "ops";
        TRY(vault::doc::put(vd, h.id, h));
      }
      return {};
    });
    if (!r) return;
  }
  ej::Input in;  // every format, public parts only
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    auto files = ej::collect_files(s, in);
    if (!files) return;
    best = std::min(best, seconds_since(t0));
  }
  std::printf("exportdir_lock_hold_ms: %.1f\n", best * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](const std::string& name) { return name.starts_with(prefix); };
  bench::TempVault v(1, "korvane-bench-exportdir");
  if (wants("exportdir_keys_keygen_ratio")) keys_ratio(v.tmp);
  if (wants("exportdir_lock_hold_ms")) lock_hold(*v.s);
  std::fflush(stdout);
  return 0;
}
