/*
 * Turns a key id into an identity the agent can sign with, plus the key's decoded certificates.
 * load_agent_key calls load_identity, which finds the kind of key and hands over to one of three
 * loaders; a loader answers with an error, with nothing, or with an identity and the public key
 * its certificates must match. Software and hardware identities pass through caches in the
 * AgentKeyStore, while a security key's is built on the spot. load_key_task runs the whole load
 * through with_vault.
 */
#include "core/hostbook/agent/key_load.h"

#include <algorithm>

#include "core/hostbook/errors.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/doc/list.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook {
namespace {
namespace kl = ::korvane::keys;
using Identity = LoadedIdentity::Identity;

std::unexpected<CodedError> core_error(ErrorCode c) { return fail(CodedError::core(c)); }
std::unexpected<CodedError> converted(const vault::VaultError& e) { return fail(to_coded(e)); }

struct Loaded {
  Identity identity;
  kl::PublicKey public_key;  // what the certificates must certify
};
using Step = Result<std::optional<Loaded>>;  // none: nothing to load here

Step load_software(vault::storage::Storage& s, AgentKeyStore& store, const vault::records::SoftwareKey& rec) {
  if (rec.kind == vault::records::SoftwareKeyKind::software_public) return std::nullopt;
  auto plain = vault::software_keys::open_private_key(s, rec.id);
  if (!plain) return converted(plain.error());
  auto key = kl::decode_private_key(plain->span());
  // Cleared before the decode result is looked at, so the failure path does not skip it.
  plain->clear();
  if (!key) return core_error(ErrorCode::key_unavailable);
  auto pub = kl::public_key_of(*key);
  if (!pub) return core_error(ErrorCode::key_unavailable);
  // The public key derived from the private one must equal the stored one; a mismatch ends here,
  // before anything reaches the cache.
  if (kl::encode_public_key(pub->key) != rec.public_key) return core_error(ErrorCode::vault_corrupt);
  // Copied now because the next line moves pub into the store.
  kl::PublicKey certified = pub->key;
  auto cached = TRY(store.cache_software_key(rec.id, std::move(*key), std::move(*pub), rec.name, rec.confirm_policy));
  // The visit moves whichever alternative the store returned into the wider Identity variant.
  return Loaded{std::visit([](auto&& v) -> Identity { return std::move(v); }, std::move(cached)), std::move(certified)};
}

Step load_hardware(vault::storage::Storage& s, AgentKeyStore& store, const vault::records::HardwareKey& rec) {
  if (rec.device_id != s.header().device_id) return std::nullopt;
  if (rec.state == vault::records::KeyState::invalidated) return std::nullopt;
  // The device, state and declined checks all answer with nothing, not an error, and come before
  // any reference is read.
  if (store.hardware_declined.load() != 0) return std::nullopt;
  auto refs = vault::inventory::hardware_key_refs(s, rec.id);
  if (!refs) return converted(refs.error());
  if (!*refs || (*refs)->empty()) return std::nullopt;
  // Just the first reference is used, even when there are more.
  const std::string reference = (**refs)[0];
  if (!kl::parse_hardware_ref(reference)) return core_error(ErrorCode::vault_corrupt);
  auto key = kl::decode_public_key(rec.public_key);
  if (!key) return core_error(ErrorCode::vault_corrupt);
  auto identity = TRY(store.with_hardware_cache(
      [&](AgentKeyStore::HardwareCache& cache) -> Result<std::shared_ptr<AgentIdentity>> {
        // A cached identity is reused only if it matches this reference, public key and confirm
        // policy. Otherwise a new one is built and takes its place under the same id; whoever
        // still holds the old pointer keeps a working object.
        if (auto it = cache.find(rec.id); it != cache.end() && it->second->same_as(reference, *key, rec.confirm_policy))
          return it->second;
        auto built = AgentIdentity::create(store.signer(), reference, *key, rec.confirm_policy);
        if (!built) return core_error(ErrorCode::vault_corrupt);
        // Reached only after a successful build, so a failure leaves the cache as it was.
        cache[rec.id] = *built;
        return *built;
      }));
  return Loaded{HardwareLoaded{std::move(identity)}, std::move(*key)};
}

Step load_security_key(vault::storage::Storage& s, AgentKeyStore& store, const RecordId& key_id) {
  auto material = vault::security_keys::open_security_key(s, key_id);
  if (!material) return converted(material.error());
  if (!*material) return core_error(ErrorCode::key_unavailable);
  // Looked at after the key is opened, so an id that names no key still gives key_unavailable even
  // when security keys are declined.
  if (store.security_key_declined.load() != 0) return std::nullopt;
  auto form = kl::security_key_private_key((*material)->public_key, (*material)->flags, (*material)->key_handle.span());
  (*material)->key_handle.clear();
  if (!form) return core_error(ErrorCode::vault_corrupt);
  // Copied before form is moved into the identity.
  kl::PublicKey certified = form->public_key;
  auto identity = AgentIdentity::from_private_key(store.signer(), std::move(*form));
  if (!identity) return core_error(ErrorCode::vault_corrupt);
  return Loaded{SecurityKeyLoaded{std::move(*identity)}, std::move(certified)};
}

// Tries software keys, then hardware keys, and treats any other id as a security key. The first
// match settles the answer: a public-only software key gives nothing and the search does not go on
// to the other kinds.
Step load_identity(vault::storage::Storage& s, AgentKeyStore& store, const RecordId& key_id) {
  auto software = vault::doc::list<vault::records::SoftwareKey>(s.vdoc());
  if (!software) return converted(software.error());
  for (const auto& e : *software)
    if (auto* rec = std::get_if<vault::records::SoftwareKey>(&e); rec && rec->id == key_id) return load_software(s, store, *rec);

  auto hardware = vault::inventory::list_hardware_keys(s);
  if (!hardware) return converted(hardware.error());
  auto hw = std::find_if(hardware->begin(), hardware->end(), [&](const auto& k) { return k.id == key_id; });
  if (hw != hardware->end()) return load_hardware(s, store, *hw);

  return load_security_key(s, store, key_id);
}
}  // namespace

Result<AgentKeyLoad> load_agent_key(vault::storage::Storage& s, AgentKeyStore& store, const RecordId& key_id) {
  if (s.closed()) return core_error(ErrorCode::local_io);
  auto loaded = TRY(load_identity(s, store, key_id));
  // With nothing to load, the certificates are not read either.
  if (!loaded) return AgentKeyLoad{};

  // An identity already cached stays cached when its certificates fail.
  if (s.closed()) return core_error(ErrorCode::local_io);
  auto certs = vault::doc::certificates_for_key(s.vdoc(), key_id);
  if (!certs) return converted(certs.error());
  std::vector<kl::Certificate> decoded;
  for (const auto& c : *certs) {
    std::string_view text(reinterpret_cast<const char*>(c.certificate.data()), c.certificate.size());
    auto cert = kl::decode_certificate_for(text, loaded->public_key);
    // One certificate that does not decode for this key fails the whole load, where the
    // inventory's certificates_for_key would skip it. Type and validity time are not looked at
    // here.
    if (!cert) return core_error(ErrorCode::vault_corrupt);
    decoded.push_back(std::move(*cert));
  }
  return LoadedIdentity{std::move(loaded->identity), std::move(decoded)};
}

namespace agent {
asio::awaitable<Result<AgentKeyLoad>> load_key_task(std::shared_ptr<StorageCell> cell,
                                                    std::shared_ptr<AgentKeyStore> store, RecordId key_id) {
  // The operation holds its own reference to the store, which keeps it alive while the load runs.
  auto op = [store = std::move(store), key_id](std::unique_ptr<vault::storage::Storage>& s) {
    return load_agent_key(*s, *store, key_id);
  };
  co_return co_await with_vault(std::move(cell), std::move(op));
}
}  // namespace agent

}  // namespace korvane::core::hostbook
