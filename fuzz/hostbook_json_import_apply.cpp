// links: korvane_core
// enters: json_import::analyse json_import::commit_import_changes json_import::unlock_private_key
// A JSON export file taken whole into a new vault: the analysis, every
// choice taken (each differing field, private key, certificate, saved
// password, key check and security-key handle), the private keys the file
// locks opened with "fuzzpass" (derivations of more than 2 bcrypt rounds are
// left out), then the commit.
// Oracles: an unlocked key is offered as an unencrypted one; after a commit,
// the same file analysed again finds every host of the file in the vault and
// no field of a host left to take; a refused commit writes nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/hostbook/json_import.h"
#include "fuzz/openssh_key_file.h"
#include "fuzz/oracles.h"
#include "vault/credentials/unlock_settings.h"
#include "vault/storage/storage.h"
#include "vault/unlock/unlock.h"

using namespace korvane;
namespace ji = korvane::core::hostbook::json_import;
using fuzz::require;

namespace {

// A scratch folder in memory when there is one: the commit's syncs stay cheap.
std::filesystem::path scratch() {
  const std::filesystem::path shm = "/dev/shm";
  const auto base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
  return base / ("korvane-fuzz-apply-" + std::to_string(::getpid()));
}

// A new, empty vault per input (what one input commits must not reach the
// next), its recovery key confirmed.
struct FreshVault {
  std::filesystem::path dir = scratch();
  std::unique_ptr<vault::storage::Storage> storage;
  FreshVault() {
    std::filesystem::remove_all(dir);
    std::array<std::uint8_t, 32> k{};
    k.fill(1);
    vault::unlock::UnlockCredential cred = vault::unlock::PlatformSecret{vault::key_tree::Key32(k)};
    auto id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");
    auto r = vault::storage::create(dir / id.to_string(), id, cred, 1700000000000, {"", "linux"});
    require(r.has_value());
    storage = std::move(*r);
    confirm_recovery();
  }
  // As the user does once after creating: three of the recovery words.
  void confirm_recovery() {
    const std::string phrase(vault::unlock::recovery_phrase(storage->device_keys())->view());
    std::vector<std::string> words;
    for (std::size_t p = 0, q; p < phrase.size(); p = q + 1) {
      q = phrase.find(' ', p);
      if (q == std::string::npos) q = phrase.size();
      words.push_back(phrase.substr(p, q - p));
    }
    auto c = vault::credentials::recovery_challenge(*storage);
    require(c.has_value());
    require(vault::credentials::confirm_recovery_key(*storage, {words[(*c)[0]], words[(*c)[1]], words[(*c)[2]]}).has_value());
  }
  ~FreshVault() {
    storage.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

bool slow_to_open(const SecretString& text) {
  auto blob = fuzz::openssh_body(text.view());
  if (!blob) return false;
  auto h = fuzz::header(*blob);
  return !h || h->rounds > 2;
}

void take_everything(ji::Analysis& a) {
  for (auto* changes : {&a.host_changes, &a.group_changes, &a.tag_changes, &a.key_changes, &a.hardware_changes,
                        &a.security_changes, &a.tunnels.changes, &a.known_hosts.changes})
    for (auto& c : *changes) c.accepted = true;
  for (auto& k : a.keys) {
    if (k.locked && k.locked_text && !slow_to_open(*k.locked_text)) {
      if (ji::unlock_private_key(k, "fuzzpass")) require(!k.locked && !k.locked_text);
    }
    k.take_private = k.private_key && !k.locked;
  }
  for (auto& c : a.certificates) c.take = true;
  for (auto& p : a.passwords) p.take = true;
  for (auto& [pair, d] : a.key_checks.planned) d.accepted = true;
  for (auto& s : a.security_keys) s.take_handle = s.sealed_handle.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ji::looks_like_json(text)) return 0;
  FreshVault v;
  auto& s = *v.storage;
  auto a = ji::analyse(s, text);
  if (!a) return 0;
  take_everything(*a);
  auto committed = ji::commit_import_changes(s, *a, 1700000009000);
  auto again = ji::analyse(s, text);
  require(again.has_value());
  if (!committed) {
    // Nothing was written: the file reads against the vault as it did.
    require(again->hosts.size() == a->hosts.size());
    for (const auto& h : again->hosts) require(!h.existing);
    return 0;
  }
  for (const auto& h : again->hosts) require(h.existing.has_value());
  require(again->host_changes.empty());
  return 0;
}
