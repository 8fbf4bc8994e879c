#pragma once
// The agent's key store, shared by the agent and the host book: the two
// switches that decline whole key kinds, the platform signer, and one cache
// of built identities per kind, each behind its own lock. A fault that
// escapes while a cache lock is held poisons that cache for good.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>

#include "core/hostbook/agent/agent_identity.h"
#include "common/record_id.h"

namespace korvane::core::hostbook {

// A timed software key's identity, kept while its confirmation may last.
struct SoftwareCacheEntry {
  std::shared_ptr<AgentIdentity> identity;
  ::korvane::keys::CommentedKey public_key;
  std::uint32_t seconds = 0;
};

struct SoftwareCached {
  std::string name;
  ::korvane::keys::PrivateKey key;
  std::shared_ptr<SoftwareCacheEntry> entry;
};
struct SoftwareUncached {
  std::string name;
  ::korvane::keys::PrivateKey key;
};
struct SoftwareBare {
  ::korvane::keys::PrivateKey key;
};
using SoftwareIdentity = std::variant<SoftwareCached, SoftwareUncached, SoftwareBare>;

class AgentKeyStore {
public:
  explicit AgentKeyStore(std::shared_ptr<Signer> signer) : signer_(std::move(signer)) {}

  // Not zero: the store takes no key of that kind.
  std::atomic<std::uint32_t> hardware_declined{0};
  std::atomic<std::uint32_t> security_key_declined{0};

  const std::shared_ptr<Signer>& signer() const noexcept { return signer_; }

  // By policy: timed keys get a shared cache entry (reused while public key,
  // comment and seconds stay the same); every_use and device_unlock remove
  // any entry of the key. Bad timed seconds are "core.vault_corrupt".
  Result<SoftwareIdentity> cache_software_key(const RecordId& id, ::korvane::keys::PrivateKey key,
                                              ::korvane::keys::CommentedKey public_key, std::string name,
                                              vault::records::ConfirmPolicy policy);

  using HardwareCache = std::map<RecordId, std::shared_ptr<AgentIdentity>>;
  // Runs f(cache) under the hardware cache's lock; f returns a Result.
  template <class F>
  auto with_hardware_cache(F&& f) -> std::invoke_result_t<F&, HardwareCache&> {
    return locked(hardware_mutex_, hardware_poisoned_, hardware_, std::forward<F>(f));
  }

  // What the agent reads back.
  std::shared_ptr<AgentIdentity> cached_hardware(const RecordId& id);
  std::shared_ptr<SoftwareCacheEntry> cached_software(const RecordId& id);

private:
  using SoftwareCache = std::map<RecordId, std::shared_ptr<SoftwareCacheEntry>>;

  template <class Cache, class F>
  static auto locked(std::mutex& m, bool& poisoned, Cache& cache, F&& f) -> std::invoke_result_t<F&, Cache&> {
    std::lock_guard lock(m);
    if (poisoned) return fail(CodedError::internal());
    try {
      return f(cache);
    } catch (...) {
      poisoned = true;
      throw;
    }
  }

  std::shared_ptr<Signer> signer_;
  std::mutex hardware_mutex_;
  bool hardware_poisoned_ = false;
  HardwareCache hardware_;
  std::mutex software_mutex_;
  bool software_poisoned_ = false;
  SoftwareCache software_;
};

}  // namespace korvane::core::hostbook
