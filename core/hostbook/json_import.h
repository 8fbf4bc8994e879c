#pragma once
// A JSON export of a vault read against the open vault: the analysis says
// what the file would add and which fields of records already here differ
// (it never writes); the commit stores the new records and the differences
// the user took, in one journal entry, or nothing.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/secret.h"
#include "core/hostbook/host_book.h"
#include "vault/deployment_import/deployment_plan.h"
#include "vault/doc/field_change.h"
#include "vault/import/affected_records.h"
#include "vault/import/hardware_import.h"
#include "vault/import/snippets_import.h"
#include "vault/import/tunnels_import.h"
#include "vault/known_hosts/known_hosts_import.h"
#include "vault/params/merge.h"
#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/key_records.h"
#include "vault/records/snippet.h"

namespace korvane::core::hostbook::json_import {

inline constexpr std::size_t kMaxFileBytes = 64u << 20;
inline constexpr std::size_t kMaxHosts = 10000;

// A record of the file and, when the vault holds one of the same id, that
// record as the analysis saw it.
template <class T>
struct Entry {
  T record;
  std::optional<T> existing;
  bool operator==(const Entry&) const = default;
};

// The user's choice for keys of the file whose public key this vault holds
// under other ids: the file's key id -> the id of the key here it becomes.
using KeyTargets = std::map<RecordId, RecordId>;
// The user's choice for keys of the file that this vault holds with another
// confirmation policy and that hosts of the file offer: the key id -> the
// host it was chosen on. Such a key keeps its policy here.
using KeyHosts = std::map<RecordId, RecordId>;

struct Analysis {
  RecordId source_vault_id;
  RecordId vault_id;  // the vault the analysis was made against
  std::vector<Entry<vault::records::Host>> hosts;  // file order
  std::vector<Entry<vault::records::Group>> groups;
  std::vector<Entry<vault::records::Tag>> tags;
  // One per differing field of a record already here; taken when accepted.
  std::vector<vault::doc::FieldChange> host_changes, group_changes, tag_changes;
  // Snippets by id: new ones come whole; one that differs from the snippet
  // of its id here can come as a copy under a new id, when the user asks.
  struct Snippet {
    vault::records::Snippet snippet;
    vault::import::SnippetImportState state = vault::import::SnippetImportState::added;
    bool copy = false;
    bool operator==(const Snippet&) const = default;
  };
  std::vector<Snippet> snippets;
  // Tunnels with the tunnel of their id here, the differing fields, and those
  // left out with a host deleted here.
  vault::import::TunnelImport tunnels;
  // Server keys: new records, the fields that differ on those here, and the
  // revocations here that stay whatever the file says; their fingerprints by id.
  vault::known_hosts::KnownHostImport known_hosts;
  std::map<RecordId, std::string> fingerprints;
  // The file's connection defaults were copied into its hosts.
  bool source_defaults_apply = false;
  // The file's hosts and groups whose settings a field the export left out
  // can touch (directly, below it in the group chain or behind it as a jump host).
  vault::import::AffectedSets omitted_affects;
  // The file's settings that differ from this vault's, by name: the import
  // takes none, this vault keeps its own.
  std::set<std::string> kept_settings;
  // Software and public-only keys: a new one is stored whole (public only
  // unless its private key is taken); name, comment and policy that differ on
  // the key here are choices. A private key the file carries (an export with
  // its secrets) is a choice of its own, offered only where it fits the key.
  // A key with private key material that is not here under its own id but
  // whose public key this vault holds under others (`matches`) is stored as
  // none of them until the user picks one (`target`): it then becomes that
  // key, which `existing` holds as the analysis saw it.
  struct Key {
    vault::records::SoftwareKey record;
    std::optional<vault::records::SoftwareKey> existing;
    std::string fingerprint;  // "SHA256:..." of the public key
    std::shared_ptr<const SecretBytes> private_key;  // openssh-key-v1, unencrypted
    bool locked = false;  // the file's private key is under a passphrase
    bool take_private = false;
    std::shared_ptr<const SecretString> locked_text;  // the locked key's text, until unlocked
    std::uint8_t unlock_attempts = 0;  // passphrases tried on it; the page allows kUnlockAttempts
    std::vector<vault::records::SoftwareKey> matches;
    std::optional<RecordId> target;
  };
  std::vector<Key> keys;
  std::vector<vault::doc::FieldChange> key_changes;
  // Keys whose private part stays on a device (a TPM): a new one is stored
  // under its id, or under a fresh one where its id is taken or was deleted
  // here; one identical to a key here becomes that key. Name and comment
  // that differ are choices (in hardware_changes).
  struct HardwareKey {
    vault::import::HardwareImport entry;
    RecordId source_id;  // the id the file gave it
    std::string fingerprint;
  };
  std::vector<HardwareKey> hardware_keys;
  std::vector<vault::doc::FieldChange> hardware_changes;
  // Security keys: stored under `target`, their own id or, for one whose
  // public key is here under another id, that key's (a merge). A key handle
  // of an export with its secrets comes sealed for this vault where the key
  // here has none, taken only when chosen; one that differs from the handle
  // here is left out. Name, comment and label that differ are choices (in
  // security_changes).
  struct SecurityKey {
    vault::records::FidoRecord record;                   // as the file has it
    std::optional<vault::records::FidoRecord> existing;  // the target as the analysis saw it
    RecordId target;
    bool merge = false;
    std::optional<vault::Bytes> seen_handle;    // the target's sealed handle as seen
    std::optional<vault::Bytes> sealed_handle;  // the file's, sealed for this vault
    bool handle_differs = false;
    bool take_handle = false;
    std::string fingerprint;
    // The file's hosts that offer it (their key list names it), in file order.
    std::vector<std::pair<RecordId, std::string>> hosts;
  };
  std::vector<SecurityKey> security_keys;
  // Keys this vault holds whose confirmation policy the file gives otherwise,
  // offered by hosts of the file (in file order): the import waits until the
  // user picks, on one of those hosts, the key as it is here (`chosen_host`);
  // the key then keeps its policy here (`policy`) and the file's is no choice.
  // In the order of the keys above.
  struct KeyPolicy {
    RecordId key;
    std::string name, fingerprint;
    std::vector<std::pair<RecordId, std::string>> hosts;
    vault::records::ConfirmPolicy policy;
    std::optional<RecordId> chosen_host;
  };
  std::vector<KeyPolicy> key_policies;
  std::vector<vault::doc::FieldChange> security_changes;
  // Keys of the file stored here under another id: certificates and key
  // checks follow them.
  std::map<RecordId, RecordId> key_ids;
  // Certificates of keys in the file or here, each taken only when chosen; one
  // whose id here holds another certificate comes under a new id.
  struct Certificate {
    vault::records::Certificate record;
    std::string summary;
    bool as_copy = false;
    bool take = false;
  };
  std::vector<Certificate> certificates;
  std::vector<std::pair<RecordId, std::string>> skipped_certificates;
  // What the file recorded of its keys on its hosts, each a choice.
  vault::deployment_import::DeploymentPlan key_checks;
  // The file's text and the key targets it was analysed with, for an
  // analysis made again with other targets (`analyse_file` keeps them).
  std::shared_ptr<const SecretString> text;
  KeyTargets targets;
  KeyHosts key_hosts;
  // Server keys whose export left a field out: not taken.
  std::set<RecordId> incomplete_known_hosts;
  // The devices of the source vault: shown, never taken (they belong to it).
  struct Device {
    RecordId id;
    std::string name, platform;
    bool removed = false;
  };
  std::vector<Device> source_devices;
  // Saved passwords of an export with its secrets, each a choice; the text is
  // the JSON string as the file wrote it. A host whose password is replaced
  // here is not held to its old destination.
  struct Password {
    vault::params::ParamLayer owner;
    std::string name;
    std::shared_ptr<const SecretString> json;
    bool replaces = false;
    bool take = false;
  };
  std::vector<Password> passwords;
  // Records deleted here: never brought back.
  std::vector<std::pair<RecordId, std::string>> deleted;
  // Hosts and groups whose route names a jump host that neither the file nor
  // this vault holds (`missing`, the first one found): a new one is left out,
  // one here (`kept`) keeps its saved route.
  struct SkippedRoute {
    RecordId id;
    std::string name;
    RecordId missing;
    bool group = false;
    bool kept = false;
  };
  std::vector<SkippedRoute> routes_skipped;
  // The names of the jump hosts the file's hosts and groups name (the file's
  // own hosts, or this vault's).
  std::map<RecordId, std::string> jump_names;
  // What the file holds that this import does not take, by container.
  std::vector<std::pair<std::string, std::size_t>> left_out;
};

// Reads only. A text that is not an export of format "korvane-export"
// version 1 is "invalid format"; more than 10000 hosts "vault input exceeds
// its size limit"; a record the vault would refuse names its field. With
// `targets`: a target that is not one of its key's matches, or an entry for
// a key that needs none, is "invalid key_target". With `key_hosts`: a key
// that is no entry of `key_policies`, or a host that does not offer it, is
// "invalid key_host".
vault::VaultResult<Analysis> analyse(const vault::storage::Storage& s, std::string_view text,
                                     const KeyTargets& targets = {}, const KeyHosts& key_hosts = {});

// One journal commit: "host import preview is stale" when the vault is
// another one or a record differs from what the analysis saw; new records
// are stored whole, records here take only the accepted changes. A host that
// keeps a saved password it inherits while its destination moves refuses
// the whole commit. Answers the number of records written.
vault::VaultResult<std::size_t> commit_import_changes(vault::storage::Storage& s, const Analysis& chosen,
                                                      std::int64_t now_ms);

// A key whose private key came under a passphrase, opened with it: the key
// is then offered as an unencrypted one would be (where the vault lacks it).
// A wrong passphrase is "vault authentication failed" and changes nothing;
// a text that opens to another key pair is "invalid private_key".
vault::VaultResult<void> unlock_private_key(Analysis::Key& key, std::string_view passphrase);
inline constexpr std::uint8_t kUnlockAttempts = 3;

// Anything that needs no choice, or a change the user took.
bool has_changes(const Analysis& a);

// True when the text is a JSON object (its first byte past white space is "{"):
// an export, or a damaged one, never an ssh_config.
bool looks_like_json(std::string_view text);
// A chosen file named "*.json" (in any case) is an export: read up to
// kMaxFileBytes; any other file up to kMaxOtherFileBytes.
inline constexpr std::size_t kMaxOtherFileBytes = 1u << 20;
bool export_file_name(const std::filesystem::path& file);
std::size_t chosen_file_limit(const std::filesystem::path& file);

// The file read without blocking (at most chosen_file_limit), analysed under the
// host book's lock. None for a text that is no JSON and no "*.json" (an ssh_config, say);
// "core.invalid_input" for JSON that is no export, or a file that cannot be taken.
// A chosen file read whole (at most `max_bytes`) on the blocking pool into one
// zeroing copy; the read buffer is wiped.
asio::awaitable<Result<std::shared_ptr<const SecretString>>> read_chosen_text(std::filesystem::path file,
                                                                                std::size_t max_bytes);
asio::awaitable<Result<std::optional<Analysis>>> analyse_file(HostBook& book, std::filesystem::path file);
// The same file's text analysed again with the key targets and key hosts the user chose.
asio::awaitable<Result<Analysis>> reanalyse(HostBook& book, std::shared_ptr<const SecretString> text, KeyTargets targets,
                                            KeyHosts key_hosts = {});
// Every key that needs a target has one, and every key policy a host.
bool targets_chosen(const Analysis& a);
asio::awaitable<Result<std::size_t>> commit(HostBook& book, Analysis chosen, std::int64_t now_ms);
// unlock_private_key on the blocking pool (the key derivation is slow), on a
// copy: the unlocked key comes back, the caller's stays as it was.
asio::awaitable<Result<Analysis::Key>> unlock_key(Analysis::Key key, std::shared_ptr<const SecretString> passphrase);

}  // namespace korvane::core::hostbook::json_import
