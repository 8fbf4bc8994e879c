#pragma once
// What the benches over a real vault share: a fresh vault in a temporary
// folder of its own (removed with it), and numbered known-host records
// written into it in batches.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vault/doc/records_access.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

namespace korvane::bench {

inline const RecordId kBenchVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");

// Opened with a platform key of 32 bytes `key_fill`; a bench that cannot
// make it cannot measure anything and ends.
struct TempVault {
  explicit TempVault(std::uint8_t key_fill = 1, std::string name = "korvane-bench", RecordId id = kBenchVault) {
    std::string t = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(t.data())) std::exit(1);
    tmp = t;
    std::array<std::uint8_t, 32> k{};
    k.fill(key_fill);
    auto r = vault::storage::create(tmp / "vault" / id.to_string(), id,
                                    vault::unlock::PlatformSecret{vault::key_tree::Key32(k)}, 1700000000000,
                                    {"", "linux"});
    if (!r) {
      std::fprintf(stderr, "create: %s\n", r.error().display().c_str());
      std::exit(1);
    }
    s = std::move(*r);
  }
  ~TempVault() {
    s.reset();
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  std::filesystem::path tmp;
  std::unique_ptr<vault::storage::Storage> s;  // may be taken; the folder still goes at the end
};

// Records "host<i>.example" with an ssh-ed25519 key `key(i)`, learnt on first
// use; in batches of 1000, since one journal entry has a size limit.
inline void fill_known_hosts(vault::storage::Storage& s, std::uint32_t count,
                             const std::function<vault::Bytes(std::uint32_t)>& key) {
  for (std::uint32_t start = 0; start < count; start += 1000) {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      for (std::uint32_t i = start; i < std::min(count, start + 1000); ++i) {
        vault::records::KnownRecord rec;
        rec.id = RecordId::make();
        rec.host_patterns = {"host" + std::to_string(i) + ".example"};
        rec.key_type = "ssh-ed25519";
        rec.public_key = key(i);
        rec.source = "tofu";
        TRY(vault::doc::put(vd, rec.id, rec));
      }
      return {};
    });
    if (!r) {
      std::fprintf(stderr, "fill: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
}

}  // namespace korvane::bench
