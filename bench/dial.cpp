// links: korvane_core korvane_vault korvane_keys korvane_common
// Figures of dialling a saved host:
//   dial_hostkey_check_growth  the host-key lookup of a connection for a known host (the host book's keys for
//                              the host, through the trust store the connection uses) among 20000 trust
//                              records ÷ among 2000 (goal <= 2)
//   dial_hostkey_check_us      the same at 20000 records, in microseconds
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wire.h"
#include "core/host_key_store.h"
#include "core/hostbook/trust/trust_store.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5c");

// An ed25519 key blob of the wire form, its 32 bytes from `n`.
vault::Bytes filler_key(std::uint32_t n) {
  vault::Bytes out;
  wire::Writer w(out);
  const std::string type = "ssh-ed25519";
  w.string(ByteView(reinterpret_cast<const std::uint8_t*>(type.data()), type.size()));
  std::vector<std::uint8_t> k(32, 0x5a);
  for (int i = 0; i < 4; ++i) k[std::size_t(i)] = std::uint8_t(n >> (8 * i));
  w.string(k);
  return out;
}

struct Book {
  fs::path tmp;
  std::shared_ptr<core::hostbook::HostBook::Cell> cell;
  RecordId device;

  explicit Book(std::uint32_t count, const vault::Bytes& target_key) {
    char t[] = "/tmp/korvane-bench-XXXXXX";
    tmp = mkdtemp(t);
    std::array<std::uint8_t, 32> k{};
    k.fill(3);
    auto r = vault::create(tmp / "vault" / kVault.to_string(), kVault, vault::PlatformSecret{vault::key_tree::Key32(k)},
                           1700000000000, {"", "linux"});
    if (!r) {
      std::fprintf(stderr, "create: %s\n", r.error().display().c_str());
      std::exit(1);
    }
    auto s = std::move(*r);
    device = s->header().device_id;
    // In batches: one journal entry has a size limit.
    for (std::uint32_t start = 0; start < count; start += 1000) {
      auto c = vault::journal::commit(*s, [&](vault::VaultDoc& vd) -> vault::VaultResult<void> {
        for (std::uint32_t i = start; i < std::min(count, start + 1000); ++i) {
          vault::KnownRecord rec;
          rec.id = RecordId::make();
          rec.host_patterns = {"host" + std::to_string(i) + ".example"};
          rec.key_type = "ssh-ed25519";
          rec.public_key = i == count / 2 ? target_key : filler_key(i);
          rec.source = "tofu";
          if (auto w = vault::doc::put(vd, rec.id, rec); !w) return w;
        }
        return {};
      });
      if (!c) {
        std::fprintf(stderr, "fill: %s\n", c.error().display().c_str());
        std::exit(1);
      }
    }
    cell = std::make_shared<core::hostbook::HostBook::Cell>(std::move(s));
  }
  ~Book() {
    cell.reset();
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
};


// Seconds per lookup, best of several runs after one that builds what a first
// connection builds.
double check_time(std::uint32_t count) {
  auto key = keys::generate_private_key(keys::KeyType::ed25519);
  if (!key) std::exit(1);
  const auto blob = keys::encode_public_key(key->public_key);
  Book b(count, blob);
  // The store a connection uses; a known host asks no question, so no prompt is needed.
  core::PromptedHostKeys store(b.cell, core::hostbook::trust::known_hosts_matcher(), b.device, nullptr, std::nullopt);
  const std::string host = "host" + std::to_string(count / 2) + ".example";
  double best = 1e300;
  for (int run = 0; run < 8; ++run) {
    auto t0 = Clock::now();
    auto found = store.known_keys(host);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!found || found->size() != 1 || keys::encode_public_key(found->front().key) != blob) {
      std::fprintf(stderr, "the known host's key was not found\n");
      std::exit(1);
    }
    if (run > 0) best = std::min(best, s);
  }
  return best;
}

bool wants(const std::string& prefix, const std::string& name) {
  return prefix.empty() || name.starts_with(prefix) || prefix.starts_with(name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (wants(prefix, "dial_hostkey_check_growth") || wants(prefix, "dial_hostkey_check_us")) {
    const double large = check_time(20000);
    const double small = check_time(2000);
    std::printf("dial_hostkey_check_growth: %.2f\n", large / small);
    std::printf("dial_hostkey_check_us: %.1f\n", large * 1e6);
  }
  return 0;
}
