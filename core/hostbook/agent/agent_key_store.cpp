/*
 * Sorts a software key by its confirmation policy, caching an identity for timed keys only, and
 * lets the agent read both caches back. Entries are shared pointers, so a reader keeps its entry
 * alive after the cache drops or replaces it.
 */
#include "core/hostbook/agent/agent_key_store.h"

namespace korvane::core::hostbook {
namespace kl = ::korvane::keys;
using PK = vault::records::ConfirmPolicy::Kind;

Result<SoftwareIdentity> AgentKeyStore::cache_software_key(const RecordId& id, kl::PrivateKey key,
                                                           kl::CommentedKey public_key, std::string name,
                                                           vault::records::ConfirmPolicy policy) {
  return locked(software_mutex_, software_poisoned_, software_,
                [&](SoftwareCache& cache) -> Result<SoftwareIdentity> {
                  if (policy.kind != PK::timed) {
                    // A key that was timed before must not leave its old identity behind.
                    cache.erase(id);
                    if (policy.kind == PK::every_use) return SoftwareUncached{std::move(name), std::move(key)};
                    return SoftwareBare{std::move(key)};
                  }
                  // A hit needs the same seconds too: an entry for 300 is replaced when the policy
                  // now says 600. Entries were validated when stored, so the range check comes
                  // after this.
                  if (auto it = cache.find(id); it != cache.end() && it->second->public_key == public_key &&
                                                it->second->seconds == policy.seconds)
                    return SoftwareCached{std::move(name), std::move(key), it->second};
                  if (!valid_confirm_policy(policy)) return fail(CodedError::core(ErrorCode::vault_corrupt));
                  // Cloned because the caller gets the original key back beside the entry.
                  auto identity = AgentIdentity::software(key.clone(), policy);
                  if (!identity) return fail(CodedError::core(ErrorCode::vault_corrupt));
                  auto entry = std::make_shared<SoftwareCacheEntry>(
                      SoftwareCacheEntry{std::move(*identity), std::move(public_key), policy.seconds});
                  cache[id] = entry;
                  return SoftwareCached{std::move(name), std::move(key), std::move(entry)};
                });
}

std::shared_ptr<AgentIdentity> AgentKeyStore::cached_hardware(const RecordId& id) {
  std::lock_guard lock(hardware_mutex_);
  // locked() reports poisoning through a Result; a plain pointer can't, so here it looks like a
  // miss.
  if (hardware_poisoned_) return nullptr;
  auto it = hardware_.find(id);
  return it == hardware_.end() ? nullptr : it->second;
}

std::shared_ptr<SoftwareCacheEntry> AgentKeyStore::cached_software(const RecordId& id) {
  std::lock_guard lock(software_mutex_);
  if (software_poisoned_) return nullptr;
  auto it = software_.find(id);
  return it == software_.end() ? nullptr : it->second;
}

}  // namespace korvane::core::hostbook
