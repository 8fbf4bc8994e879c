#pragma once
// The parts of a JSON export that hang off keys and secrets: software keys
// with their private keys, certificates, what was recorded of keys on hosts,
// the source's devices and saved passwords. Read against the open vault
// without writing; written inside the import's one journal commit.
#include <set>

#include "core/hostbook/json_import.h"
#include "vault/doc/field_change.h"
#include "vault/import/file_ids.h"
#include "vault/secrets/passwords.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook::json_import::keyed {

using vault::VaultResult;

inline constexpr std::size_t kMaxKeys = 20000;
inline constexpr std::size_t kMaxCertificates = 20000;

// The stored record with the accepted changes of its id; none when nothing was accepted.
template <class T>
vault::VaultResult<std::optional<T>> changed(const T& stored, const std::vector<vault::doc::FieldChange>& changes,
                                             const std::string& kind) {
  vault::doc::Json form = stored.to_value();
  bool any = false;
  for (const auto& c : changes) {
    if (!c.accepted || c.record_id != stored.id) continue;
    TRY(vault::doc::apply_change(c, form));
    any = true;
  }
  if (!any) return std::optional<T>{};
  auto r = T::deserialize(form);
  if (!r) return std::unexpected(vault::VaultError::invalid(kind));
  return std::optional<T>(std::move(*r));
}

// Takes every saved password out of the file's hosts, groups and defaults
// (their record readers know no password), wiping the text left in the tree.
// Kept only when the file says its secrets are included.
VaultResult<void> take_passwords(vault::doc::Json& root, Analysis& a);
// Hosts given a password by the file's defaults (as `carry_defaults_into_hosts`
// answers) get it as their own, unless they have one in the file.
void carry_passwords(const std::map<RecordId, vault::Value>& host_passwords, Analysis& a);
// The canonical record id under `key` of an object of the file; none otherwise.
std::optional<RecordId> id_in(const vault::doc::Json& v, const char* key);
// A text value's bytes overwritten where the parsed tree holds them.
void wipe(vault::doc::Json& v);
// Names the passwords' owners, drops those of records deleted here and says
// which replace a password saved here. After hosts and groups are analysed.
VaultResult<void> place_passwords(const vault::doc::VaultDoc& vd, Analysis& a);

// What the file's omissions and key heads say, read before its records,
// and the key targets the user chose.
struct FileFacts {
  std::vector<vault::import::KeyKind> key_kinds;  // one per element of "keys", in order
  std::set<RecordId> certificates_left_out;
  std::set<std::string> key_checks_left_out;  // "key id:host id"
  KeyTargets targets;
};

// Keys, certificates, key checks and devices of the file.
// Private key texts and key handles are wiped in the parsed tree once read.
VaultResult<void> analyse_keys(const vault::storage::Storage& s, vault::doc::Json& root, const FileFacts& facts,
                               Analysis& a);
// The file's hosts and groups name its keys by the file's ids: a key stored
// here under another id (a hardware copy, a security key merged into the one
// here) is named by that id instead, or the host would offer a key that is
// not here, or another one. A key deleted here is dropped from the lists (a
// list left with none offers none). Before the differences to the records here.
void follow_moved_keys(const vault::doc::VaultDoc& vd, Analysis& a);
// The file's hosts that offer each of its keys: on the security keys, and on
// the keys here whose confirmation policy the file gives otherwise, with the
// host the user chose for each (`key_hosts`): those keep the policy here, and
// the file's is taken out of the choices. After `follow_moved_keys` and the
// key changes; a choice for no such key, or on a host that does not offer
// it, is "invalid key_host".
VaultResult<void> note_key_hosts(Analysis& a, const KeyHosts& key_hosts);

// The file's hardware and security key entries (in file order), read before
// its certificates and key checks, which follow the ids the keys take here.
VaultResult<void> analyse_device_keys(const vault::storage::Storage& s, const std::vector<const vault::doc::Json*>& hardware,
                                      const std::vector<const vault::doc::Json*>& security, bool included, Analysis& a);
// Inside the commit, first of all: hardware keys, then security keys.
VaultResult<std::size_t> apply_device_keys(vault::doc::VaultDoc& vd, const Analysis& a, std::int64_t now);
bool has_device_key_changes(const Analysis& a);

// What the commit writes that must be sealed for this vault first (it needs
// the vault's field key, which the commit step does not see).
struct Sealed {
  std::map<RecordId, crypto::Bytes> private_keys;
  std::vector<vault::secrets::PasswordChange> passwords;
};
VaultResult<Sealed> seal_taken(const vault::storage::Storage& s, const Analysis& a);

// The owners whose password the import replaces: a host taking its password
// from one of them is not held to its old destination.
std::set<std::pair<std::uint8_t, RecordId>> replaced_owners(const Analysis& a);

// Inside the commit, once hosts are written: keys first (certificates and
// key checks refer to them), then certificates and key checks. Answers the
// number of records written.
VaultResult<std::size_t> apply_keys(vault::doc::VaultDoc& vd, const Analysis& a, const Sealed& sealed,
                                    std::int64_t now);
// Inside the commit, after the destination check.
VaultResult<std::size_t> apply_passwords(vault::doc::VaultDoc& vd, const Analysis& a, const Sealed& sealed);

bool has_key_changes(const Analysis& a);

}  // namespace korvane::core::hostbook::json_import::keyed
