/*
 * Reads the keys, certificates, key deployments, source devices and passwords of a JSON export
 * against the open vault, collects them in an Analysis, and later writes what the user chose.
 * analyse_keys reads the keys before certificates and deployments, because those need the id map
 * and the key lists that read_keys fills. Passwords go their own way: take_passwords lifts them
 * out of the JSON tree, and place_passwords matches them to the analysed hosts and groups.
 * seal_taken then encrypts the chosen private keys and prepares the chosen passwords, and
 * apply_keys and apply_passwords put them into the document. Between analysis and commit the vault
 * may change, so apply_keys compares it with what was seen and answers import_preview_stale on a
 * difference.
 */
#include "core/hostbook/json_import_keys.h"

#include <array>

#include "keys/certificate.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/doc/key_import.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/inventory/key_inventory.h"
#include "vault/key_tree/local_keys.h"
#include "vault/params/stored.h"
#include "vault/records/text_rules.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook::json_import::keyed {
namespace {

using vault::VaultError;
using vault::doc::FieldChange;
using vault::doc::Json;
using vault::params::ParamLayer;
using vault::records::SoftwareKey;
using vault::records::SoftwareKeyKind;
using K = VaultError::Kind;
namespace kl = ::korvane::keys;

// 2 x 1,048,576 = 2,097,152 bytes, checked on the text before it is parsed.
constexpr std::size_t kMaxPrivateKeyText = 2u << 20;
constexpr std::size_t kMaxDevices = 10000;

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// Only the exact string "included" counts. A missing member or another value means the file
// carries no secrets, and a private key or password found in it is then refused.
bool secrets_included(const Json& root) {
  auto it = root.find("secrets");
  return it != root.end() && *it == "included";
}

// The password member of a params object taken out; kept as its JSON text.
// Without the file's secrets only null may stand there: anything else would
// be a secret the file says it does not carry.
VaultResult<void> take_password(Json& params, const ParamLayer& owner, bool included, bool keep, Analysis& a) {
  if (!params.is_object()) return {};
  auto it = params.find("password");
  if (it == params.end()) return {};
  // Decided while the member still exists, but returned only after it has been wiped and erased,
  // so a refused password does not stay in the tree. In a file without secrets, "password": "x" is
  // erased and then refused, while null is erased and accepted.
  const bool refused = !included && !it->is_null();
  if (keep && it->is_string()) {
    // The kept text is the JSON form, quotes included. The plain string that held it is zeroed
    // once the SecretString has been built.
    std::string text = it->dump(-1, ' ', false, Json::error_handler_t::strict);
    a.passwords.push_back({owner, {}, std::make_shared<const SecretString>(text)});
    secure_zero(text.data(), text.size());
  }
  wipe(*it);
  params.erase(it);
  if (refused) return invalid("password");
  return {};
}

// Name, comment and policy of a key are the user's to take; its kind and
// public key are what make it the key.
bool key_field(const std::string& path) {
  // The dot in the prefix matters: confirm_policy.x is a part of the policy and passes,
  // confirm_policyx is another field and does not.
  return path == "name" || path == "comment" || path == "confirm_policy" || path.starts_with("confirm_policy.");
}

std::string_view as_text(const vault::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The vault's software and public-only keys with the public key of `blob`,
// as the document holds them; the listing is made on first use.
class HeldKeys {
public:
  explicit HeldKeys(const vault::doc::VaultDoc& vd) : vd_(vd) {}
  // The map from public key to ids is built once and not refreshed, so keys put later are not
  // found. The records themselves are read from the document on each call, and an id that no
  // longer has one is dropped from the result.
  VaultResult<std::vector<SoftwareKey>> with(const vault::Bytes& blob) {
    if (!by_blob_) {
      by_blob_.emplace();
      auto listed = TRY(vault::doc::list<vault::records::Metadata>(vd_));
      for (auto& e : listed) {
        auto* m = std::get_if<vault::records::Metadata>(&e);
        if (m && (m->kind == "software" || m->kind == "software_public")) (*by_blob_)[m->public_key].push_back(m->id);
      }
    }
    std::vector<SoftwareKey> out;
    if (auto it = by_blob_->find(blob); it != by_blob_->end())
      for (const auto& id : it->second)
        if (auto k = TRY(vault::doc::get<SoftwareKey>(vd_, id))) out.push_back(std::move(*k));
    return out;
  }

private:
  const vault::doc::VaultDoc& vd_;
  std::optional<std::map<vault::Bytes, std::vector<RecordId>>> by_blob_;
};

// Sorts the entries by kind. Software keys are checked and analysed in the loop, hardware and
// security keys are gathered for analyse_device_keys, and other kinds are only counted.
VaultResult<void> read_keys(const vault::storage::Storage& s, Json& root, const FileFacts& facts, Analysis& a) {
  const auto& vd = s.vdoc();
  auto it = root.find("keys");
  if (it == root.end()) return {};
  if (!it->is_array()) return invalid("keys");
  if (it->size() > kMaxKeys) return verr(K::input_too_large);
  // key_kinds is matched to the array by position, so a different length would pair entries with
  // the wrong kind and id.
  if (facts.key_kinds.size() != it->size()) return invalid("json_import");
  const bool included = secrets_included(root);
  HeldKeys held(vd);
  std::size_t targeted = 0;
  // Every private key text and key handle of the file is wiped in the tree
  // on the way out, whatever entry a refusal stops at.
  struct WipeAll {
    Json& list;
    ~WipeAll() {
      for (auto& v : list) {
        if (!v.is_object()) continue;
        for (const char* secret : {"private_key", "key_handle"})
          if (auto f = v.find(secret); f != v.end()) wipe(*f);
      }
    }
  } wipe_all{*it};
  std::set<RecordId> ids;
  // These point into the tree's own array, so it must not grow or shrink until analyse_device_keys
  // has read them.
  std::vector<const Json*> hardware, security;
  std::size_t other = 0;
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto& v = (*it)[i];
    // Kind and id as the record's own text has them pick its reader.
    const auto& head = facts.key_kinds[i];
    if (v.is_array() && !vault::import::key_list_as_object(v, head.kind)) return invalid("keys");
    if (!v.is_object()) return invalid("keys");
    // Ids are compared before the split by kind, so a software key and a hardware key cannot share
    // one either.
    if (!ids.insert(head.id).second) return invalid("key_id");
    const std::string& kind = head.kind;
    if (kind == "security_key" || kind == "security_key_public") {
      auto flags = v.find("flags");
      // Flags must fit in one byte: 255 passes, 256 is refused, and so is -1, which JSON holds as
      // a signed number.
      if (flags == v.end() || !flags->is_number_unsigned() || flags->get<std::uint64_t>() > 255)
        return invalid("keys");
      security.push_back(&v);
      continue;
    }
    if (vault::import::is_hardware_kind(kind)) {
      hardware.push_back(&v);
      continue;
    }
    if (kind != "software" && kind != "software_public") {
      // An unknown kind does not stop the import; the number of such entries is reported under
      // left_out.
      ++other;
      continue;
    }
    // The record is read from a copy without the private key, and the copied secret is zeroed
    // before it is erased. pk still points at the original entry, where the text is needed further
    // down.
    Json form = v;
    auto pk = v.find("private_key");
    if (auto f = form.find("private_key"); f != form.end()) wipe(*f), form.erase(f);
    auto stored_form = vault::exchange::stored_key_form(form);
    if (!stored_form) return invalid("keys");
    auto r = SoftwareKey::deserialize(*stored_form);
    if (!r) return invalid("keys");
    TRY(vault::software_keys::validate_software_key(*r));
    if (vault::doc::is_tombstoned(vd, r->id.to_string())) {
      a.deleted.emplace_back(r->id, r->name);
      continue;
    }
    auto meta = TRY(vault::inventory::get_key_metadata(vd, r->id));
    // An id may move between software and software_public, but not to or from a key kept on a
    // device.
    if (meta && meta->kind != "software" && meta->kind != "software_public") return invalid("keys");
    Analysis::Key k;
    k.record = *r;
    k.fingerprint = kl::fingerprint(r->public_key);
    // Matches are sought only for an id not stored here that brings a private key. Say the file
    // has X and the vault holds its public key as Y and Z: matches holds Y and Z, and choosing Y
    // sets existing to Y and maps X to Y. With nothing chosen, apply_keys refuses.
    if (!meta && pk != v.end() && included) {
      // Its public key here under other ids: it becomes the one the user picks.
      k.matches = TRY(held.with(r->public_key));
      if (auto t = facts.targets.find(r->id); t != facts.targets.end()) {
        auto chosen = std::find_if(k.matches.begin(), k.matches.end(), [&](const auto& m) { return m.id == t->second; });
        if (chosen == k.matches.end()) return invalid("key_target");
        k.target = chosen->id;
        k.existing = *chosen;
        a.key_ids[r->id] = chosen->id;
        ++targeted;
      }
    }
    if (meta) {
      k.existing = TRY(vault::doc::get<SoftwareKey>(vd, r->id));
      // One id must mean one key: the same id with another public key refuses the import instead
      // of replacing the key.
      if (!k.existing || k.existing->public_key != r->public_key) return invalid("public_key");
      // The merge lists all differences, and only the fields a user may take are passed on. kind,
      // for one, is filtered out here and changes only when a private key is written.
      std::vector<FieldChange> all;
      TRY(vault::doc::merge_entries(r->id, k.existing->to_value(), r->to_value(), all));
      for (auto& c : all)
        if (key_field(c.path)) a.key_changes.push_back(std::move(c));
    }
    if (pk != v.end()) {
      if (!included || !pk->is_string() || pk->get_ref<const std::string&>().size() > kMaxPrivateKeyText)
        return invalid("private_key");
      const auto& text = pk->get_ref<const std::string&>();
      // An encrypted key cannot be checked against its record yet. Its text waits in locked_text
      // until unlock_private_key is given the passphrase.
      if (kl::private_key_is_encrypted(text)) {
        k.locked = true;
        k.locked_text = std::make_shared<const SecretString>(text);
      } else {
        auto parsed = kl::parse_openssh_private(text);
        if (!parsed) return invalid("json_import");
        // The key is encoded anew and checked together with its record before it is kept, so what
        // gets sealed is this encoding and not the file's text.
        auto container = kl::encode_private_key(*parsed);
        if (!container) return invalid("private_key");
        TRY(vault::software_keys::is_unencrypted_openssh(*r, container->span()));
        // Offered only where the vault lacks it.
        if (!k.existing || k.existing->kind == SoftwareKeyKind::software_public)
          k.private_key = std::make_shared<const SecretBytes>(std::move(*container));
      }
    }
    a.keys.push_back(std::move(k));
  }
  // Every target the user chose is for a key that needs one.
  if (targeted != facts.targets.size()) return invalid("key_target");
  if (other) a.left_out.emplace_back("keys", other);
  // Runs before wipe_all is destroyed, so the key handles are still readable in the tree.
  return analyse_device_keys(s, hardware, security, included, a);
}

// The public key a certificate of this import may belong to.
VaultResult<std::optional<vault::Bytes>> key_blob(const vault::doc::VaultDoc& vd, const Analysis& a,
                                                           const RecordId& id) {
  // Looks among this import's keys first, then in the vault. The id has already been mapped by the
  // caller, which is why security keys are compared by target. An empty result means no such key,
  // and the certificate is then skipped rather than refused.
  for (const auto& k : a.keys)
    if (k.record.id == id) return std::optional(k.record.public_key);
  for (const auto& k : a.hardware_keys)
    if (k.entry.record.id == id) return std::optional(k.entry.record.public_key);
  for (const auto& k : a.security_keys)
    if (k.target == id) return std::optional(k.record.public_key);
  // Comes before the vault lookup, so a key the import passed over as deleted gives no public key.
  for (const auto& [gone, name] : a.deleted)
    if (gone == id) return std::optional<vault::Bytes>{};
  // This also finds a software key that becomes another one: its target id is not in a.keys, which
  // holds the file's ids, but it is in the vault.
  auto meta = TRY(vault::inventory::get_key_metadata(vd, id));
  if (!meta) return std::optional<vault::Bytes>{};
  return std::optional(meta->public_key);
}

VaultResult<void> read_certificates(const vault::doc::VaultDoc& vd, const Json& root, const std::set<RecordId>& left_out,
                                    Analysis& a) {
  auto it = root.find("certificates");
  if (it == root.end()) return {};
  if (!it->is_array()) return invalid("certificates");
  if (it->size() > kMaxCertificates) return verr(K::input_too_large);
  std::set<RecordId> ids;
  for (const auto& v : *it) {
    auto r = vault::records::Certificate::deserialize(v);
    if (!r) return invalid("certificates");
    if (!ids.insert(r->id).second) return invalid("id");
    // Its export left a field out: it is not taken as it stands.
    if (left_out.contains(r->id)) {
      a.skipped_certificates.emplace_back(r->id, r->name);
      continue;
    }
    // Mapped before the lookups below, so the key's blob and the comparison with the stored
    // certificate both use the id the key has here.
    if (auto moved = a.key_ids.find(r->key_id); moved != a.key_ids.end()) r->key_id = moved->second;
    if (!vault::records::text::is_valid_name(r->name)) return invalid("name");
    if (vault::doc::is_tombstoned(vd, r->id.to_string())) {
      a.deleted.emplace_back(r->id, r->name);
      continue;
    }
    auto cert = kl::parse_certificate(vault::records::text::trim(as_text(r->certificate)));
    // Only user certificates whose signature verifies are accepted; a host certificate refuses the
    // import.
    if (!cert || cert->type != kl::CertType::user || !kl::verify_certificate(*cert)) return invalid("certificate");
    auto blob = TRY(key_blob(vd, a, r->key_id));
    if (!blob) {
      a.skipped_certificates.emplace_back(r->id, r->name);
      continue;
    }
    // The certificate must be for the very key it is filed under. A mismatch refuses the import,
    // unlike a missing key, which only skips the certificate.
    if (*blob != kl::encode_public_key(cert->key)) return invalid("certificate");
    auto stored = TRY(vault::doc::get<vault::records::Certificate>(vd, r->id));
    // A certificate already here with the same text and key has nothing to offer. One with the
    // same id but other content goes on and is marked as a copy.
    if (stored && stored->certificate == r->certificate && stored->key_id == r->key_id) continue;
    std::string principals;
    // Principals a and b with key id k give the summary "k · a, b"; without principals it stays
    // "k".
    for (const auto& p : cert->principals) principals += (principals.empty() ? "" : ", ") + p;
    Analysis::Certificate c{*r, cert->key_id, stored.has_value(), false};
    if (!principals.empty()) c.summary += " · " + principals;
    a.certificates.push_back(std::move(c));
  }
  return {};
}

VaultResult<void> read_key_checks(const vault::doc::VaultDoc& vd, const Json& root, const std::set<std::string>& left_out,
                                  Analysis& a) {
  auto it = root.find("key_deployments");
  if (it == root.end()) return {};
  if (!it->is_array()) return invalid("key_deployments");
  if (it->size() > vault::deployment_import::kMaxImportedDeployments) return verr(K::input_too_large);
  std::vector<vault::deployment_import::ImportedDeployment> imported;
  for (const auto& v : *it) {
    if (!v.is_object()) return invalid("key_deployments");
    auto key = id_in(v, "key_id");
    auto host = id_in(v, "host_id");
    // The two ids are read separately and removed from the copy, so the deployment is deserialized
    // from the remaining members alone.
    Json form = v;
    form.erase("key_id");
    form.erase("host_id");
    auto d = vault::records::KeyDeployment::deserialize(form);
    if (!key || !host || !d) return invalid("key_deployments");
    imported.push_back({*key, *host, *d});
  }
  // Tells the planner about hosts and keys that will exist only after the commit, which a look at
  // the vault alone would not find.
  vault::deployment_import::DeploymentContext context;
  for (const auto& e : a.hosts)
    if (!e.existing) context.hosts_added.insert(e.record.id);
  for (const auto& k : a.keys)
    if (!k.existing) context.keys_added.insert(k.record.id);
  // The file's own id is used, as the deployments still carry it; key_map supplies the id the key
  // takes here.
  for (const auto& k : a.hardware_keys)
    if (k.entry.is_new) context.keys_added.insert(k.source_id);
  for (const auto& k : a.security_keys)
    if (!k.existing) context.keys_added.insert(k.record.id);
  context.key_map = a.key_ids;
  for (const auto& [id, name] : a.deleted) context.skipped_hosts.insert(id);
  for (const auto& r : a.routes_skipped)
    if (!r.group && !r.kept) context.skipped_hosts.insert(r.id);
  // Those whose export left a field out are listed as left out, not taken.
  context.skipped_texts = left_out;
  a.key_checks = TRY(vault::deployment_import::plan_deployments(vd, imported, context));
  return {};
}

// The source's devices as its membership writes them: each id once, a name
// of 1 to 64 characters, a known platform and way of joining.
VaultResult<void> read_devices(const Json& root, Analysis& a) {
  static constexpr std::array<std::string_view, 7> kPlatforms = {"ios",     "linux",   "macos", "ipados",
                                                                 "windows", "android", "fire_os"};
  static constexpr std::array<std::string_view, 4> kJoins = {"qr", "password", "recovery", "founder"};
  auto it = root.find("devices");
  if (it == root.end()) return {};
  if (!it->is_array()) return invalid("devices");
  if (it->size() > kMaxDevices) return verr(K::input_too_large);
  std::set<RecordId> seen;
  for (const auto& v : *it) {
    auto id = v.is_object() ? id_in(v, "id") : std::nullopt;
    if (!id) return invalid("devices");
    if (!seen.insert(*id).second) return invalid("source_device");
    // Keeps a missing value apart from a wrong one. Absent or null gives nullopt, which
    // enrolled_via may be; another type gives "", which fails the checks below, so "enrolled_via":
    // 5 is refused.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto f = v.find(key);
      if (f == v.end() || f->is_null()) return std::nullopt;
      return f->is_string() ? std::optional(f->get<std::string>()) : std::optional<std::string>("");
    };
    auto one_of = [](const std::optional<std::string>& t, const auto& names) {
      return t && std::find(names.begin(), names.end(), *t) != names.end();
    };
    const auto name = text("name"), platform = text("platform"), joined = text("enrolled_via");
    if (!name || !vault::records::text::is_valid_text(*name, 1, 64)) return invalid("source_device");
    if (!one_of(platform, kPlatforms)) return invalid("source_device");
    if (joined && !one_of(joined, kJoins)) return invalid("source_device");
    auto removed = v.find("removed_at");
    // Any value other than null marks the device as removed; the value itself is not read.
    a.source_devices.push_back({*id, *name, *platform, removed != v.end() && !removed->is_null()});
  }
  return {};
}

}  // namespace

// Accepts only the spelling that to_string would write. An id that parses but prints differently
// gives nullopt, so one id cannot appear in two spellings and pass as two.
std::optional<RecordId> id_in(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  auto id = RecordId::parse(it->get<std::string>());
  if (!id || id->to_string() != it->get<std::string>()) return std::nullopt;
  return id;
}

// Zeroes the characters in place and leaves the length as it was. Removing the member is up to the
// caller, and values other than strings are untouched.
void wipe(Json& v) {
  if (!v.is_string()) return;
  auto& text = v.get_ref<std::string&>();
  secure_zero(text.data(), text.size());
}

// A host's password from the file wins over one passed in here, so the file's passwords must
// already be in a.passwords. Values other than strings are dropped.
void carry_passwords(const std::map<RecordId, vault::Value>& host_passwords, Analysis& a) {
  for (const auto& [id, v] : host_passwords) {
    bool own = false;
    for (const auto& p : a.passwords) own = own || (p.owner.kind == ParamLayer::Kind::host && p.owner.id == id);
    if (own || !v.is_string()) continue;
    std::string text = v.dump(-1, ' ', false, Json::error_handler_t::strict);
    a.passwords.push_back({ParamLayer{ParamLayer::Kind::host, id}, {}, std::make_shared<const SecretString>(text)});
    secure_zero(text.data(), text.size());
  }
}

// Covers hosts, groups and the default settings. Malformed lists and entries are stepped over
// without an error here.
VaultResult<void> take_passwords(Json& root, Analysis& a) {
  const bool keep = secrets_included(root);
  for (const char* kind : {"hosts", "groups"}) {
    auto list = root.find(kind);
    if (list == root.end() || !list->is_array()) continue;
    for (auto& r : *list) {
      if (!r.is_object()) continue;
      auto params = r.find("params");
      if (params == r.end()) continue;
      auto id = id_in(r, "id");
      const auto layer_kind = kind == std::string_view("hosts") ? ParamLayer::Kind::host : ParamLayer::Kind::group;
      // An entry without a readable id still has its password wiped and erased, but it is not
      // kept, as nothing could be matched to it later. The empty id only fills the argument.
      TRY(take_password(*params, ParamLayer{layer_kind, id.value_or(RecordId{})}, keep, keep && id, a));
    }
  }
  if (auto settings = root.find("settings"); settings != root.end() && settings->is_object())
    if (auto d = settings->find("defaults"); d != settings->end())
      TRY(take_password(*d, ParamLayer{ParamLayer::Kind::defaults, RecordId{}}, keep, keep, a));
  return {};
}

// Drops the passwords whose host or group is not part of the analysis and names the rest after
// their owner. a.hosts and a.groups must be filled before this runs.
VaultResult<void> place_passwords(const vault::doc::VaultDoc& vd, Analysis& a) {
  std::vector<Analysis::Password> kept;
  const bool same_vault = a.source_vault_id == a.vault_id;
  for (auto& p : a.passwords) {
    bool found = false;
    if (p.owner.kind == ParamLayer::Kind::host) {
      for (const auto& e : a.hosts)
        if (e.record.id == p.owner.id) found = true, p.name = e.record.name;
    } else if (p.owner.kind == ParamLayer::Kind::group) {
      for (const auto& e : a.groups)
        if (e.record.id == p.owner.id) found = true, p.name = e.record.name;
    } else {
      // Another vault's default password is not this vault's default.
      found = same_vault;
    }
    if (!found) continue;
    // A record new here holds no password yet.
    bool stored = p.owner.kind == ParamLayer::Kind::defaults;
    for (const auto& e : a.hosts)
      if (e.record.id == p.owner.id && e.existing) stored = true;
    for (const auto& e : a.groups)
      if (e.record.id == p.owner.id && e.existing) stored = true;
    // Only owners already in the vault are asked for a password, so replaces keeps its initial
    // value for a new host or group.
    if (stored) p.replaces = TRY(vault::params::host_password(p.owner, vd)).has_value();
    kept.push_back(std::move(p));
  }
  a.passwords = std::move(kept);
  return {};
}

VaultResult<void> analyse_keys(const vault::storage::Storage& s, Json& root, const FileFacts& facts, Analysis& a) {
  const auto& vd = s.vdoc();
  TRY(read_devices(root, a));
  TRY(read_keys(s, root, facts, a));
  TRY(read_certificates(vd, root, facts.certificates_left_out, a));
  return read_key_checks(vd, root, facts.key_checks_left_out, a);
}

// Needs the open storage for its keys, so sealing is done apart from the apply functions, which
// get only the document and the finished result.
VaultResult<Sealed> seal_taken(const vault::storage::Storage& s, const Analysis& a) {
  Sealed out;
  bool secret = false;
  // All choices are scanned before the first is sealed, so a pending recovery refuses the import
  // as a whole. Security key handles count too, although the analysis already holds them sealed.
  for (const auto& k : a.keys) secret = secret || (k.take_private && k.private_key);
  for (const auto& p : a.passwords) secret = secret || p.take;
  for (const auto& k : a.security_keys) secret = secret || (k.sealed_handle && k.take_handle);
  // As everywhere: no new secret while the recovery words wait for their check.
  if (secret && vault::software_keys::recovery_pending(s)) return verr(K::recovery_unconfirmed);
  for (const auto& k : a.keys) {
    if (!k.take_private || !k.private_key) continue;
    // A key that becomes one here takes its private key under that key's id.
    const RecordId& id = k.target.value_or(k.record.id);
    // The id is an input of the sealing, so the result is filed under that id and apply_keys must
    // write it to that same record.
    auto sealed =
        TRY(vault::key_tree::seal_field(s.field_key(), vault::doc::roots::keys, id, "private_key", k.private_key->span()));
    out.private_keys.emplace(id, std::move(sealed));
  }
  for (const auto& p : a.passwords) {
    if (!p.take) continue;
    bool here = p.owner.kind == ParamLayer::Kind::defaults;
    for (const auto& e : a.hosts)
      if (e.record.id == p.owner.id && e.existing) here = true;
    for (const auto& e : a.groups)
      if (e.record.id == p.owner.id && e.existing) here = true;
    // The last argument says whether the owner is already stored. The call may return no change,
    // and then none is queued.
    auto change = TRY(vault::secrets::prepare_password(s, p.owner, p.name, p.json->view(), here));
    if (change) out.passwords.push_back(std::move(*change));
  }
  return out;
}

// The kind is part of the pair, so owners of different kinds stay apart even when their ids are
// equal.
std::set<std::pair<std::uint8_t, RecordId>> replaced_owners(const Analysis& a) {
  std::set<std::pair<std::uint8_t, RecordId>> out;
  for (const auto& p : a.passwords)
    if (p.take) out.emplace(static_cast<std::uint8_t>(p.owner.kind), p.owner.id);
  return out;
}

// Returns the number of keys, certificates and deployments written. A refusal can come after
// earlier entries were put, so the caller must not keep a document for which this failed.
VaultResult<std::size_t> apply_keys(vault::doc::VaultDoc& vd, const Analysis& a, const Sealed& sealed,
                                    std::int64_t now) {
  std::size_t written = 0;
  // The keys here before this commit writes any.
  HeldKeys held(vd);
  // The result is dropped; the call only forces the listing to be made now. Made later, it would
  // include keys written by this loop: of two new file keys with one public key, the second would
  // find the first and be refused as stale.
  TRY(held.with({}));
  for (const auto& k : a.keys) {
    // A key whose public key is here under other ids becomes the one chosen,
    // as it was seen; none chosen, or a key since stored under its own id,
    // and the analysis no longer fits.
    if (!k.matches.empty() && !k.target) return verr(K::import_preview_stale);
    if (k.target && TRY(vault::doc::get<SoftwareKey>(vd, k.record.id))) return verr(K::import_preview_stale);
    const RecordId& id = k.target.value_or(k.record.id);
    auto stored = TRY(vault::doc::get<SoftwareKey>(vd, id));
    if (stored != k.existing) return verr(K::import_preview_stale);
    // A new key with its private key whose public key arrived here meanwhile
    // would now need a target.
    if (!k.existing && (k.private_key || k.locked) && !TRY(held.with(k.record.public_key)).empty())
      return verr(K::import_preview_stale);
    auto seal = sealed.private_keys.find(id);
    std::optional<SoftwareKey> w;
    if (!k.existing) {
      w = k.record;
      // Without a sealed private key, because it was not taken or is still locked, a new key is
      // stored as public only.
      if (seal == sealed.private_keys.end()) w = TRY(vault::software_keys::public_only_record(*w));
    } else {
      w = TRY(changed(*k.existing, a.key_changes, "keys"));
    }
    if (seal != sealed.private_keys.end()) {
      // A private key can arrive with no field accepted. A public-only key then starts from its
      // stored record, becomes software and gets the sealed field.
      if (!w) w = *k.existing;
      w->kind = SoftwareKeyKind::software;
    }
    // Nothing accepted and nothing sealed: the stored key keeps its content and its updated_at.
    if (!w) continue;
    w->updated_at = now;
    TRY(vault::software_keys::validate_software_key(*w));
    TRY(vault::doc::put(vd, w->id, *w));
    if (seal != sealed.private_keys.end()) TRY(vault::doc::set_sealed_field(vd, w->id, "private_key", seal->second));
    ++written;
  }
  // Certificates follow the keys, because the check for their key must also find one written just
  // above.
  for (const auto& c : a.certificates) {
    if (!c.take) continue;
    auto stored = TRY(vault::doc::get<vault::records::Certificate>(vd, c.record.id));
    // A certificate that appeared or vanished since the analysis would turn a copy into a new
    // entry or the reverse, so it is refused.
    if (stored.has_value() != c.as_copy) return verr(K::import_preview_stale);
    if (!TRY(vault::inventory::get_key_metadata(vd, c.record.key_id))) return verr(K::import_preview_stale);
    auto cert = c.record;
    // A copy gets a fresh id and creation time, which leaves the stored certificate with the
    // file's id in place.
    if (c.as_copy) {
      cert.id = RecordId::make();
      cert.created_at = now;
    }
    cert.updated_at = now;
    TRY(vault::certificates::put_certificate(vd, cert));
    ++written;
  }
  written += TRY(vault::deployment_import::apply_deployments(a.key_checks.planned, vd));
  return written;
}

VaultResult<std::size_t> apply_passwords(vault::doc::VaultDoc& vd, const Analysis&, const Sealed& sealed) {
  for (const auto& change : sealed.passwords) TRY(vault::secrets::replace_password(change, vd));
  return sealed.passwords.size();
}

// A new key counts even when its private key is locked or not taken, as it is still stored as
// public only.
bool has_key_changes(const Analysis& a) {
  if (has_device_key_changes(a)) return true;
  for (const auto& k : a.keys)
    if (!k.existing || k.take_private) return true;
  for (const auto& c : a.key_changes)
    if (c.accepted) return true;
  for (const auto& c : a.certificates)
    if (c.take) return true;
  for (const auto& [pair, d] : a.key_checks.planned)
    if (d.accepted) return true;
  for (const auto& p : a.passwords)
    if (p.take) return true;
  return false;
}

}  // namespace korvane::core::hostbook::json_import::keyed

namespace korvane::core::hostbook::json_import {

// On failure the key stays locked and keeps its text, so another passphrase can be tried. After
// success the text is released, and a second call is refused.
vault::VaultResult<void> unlock_private_key(Analysis::Key& key, std::string_view passphrase) {
  namespace kl = ::korvane::keys;
  using vault::VaultError;
  if (!key.locked || !key.locked_text) return std::unexpected(VaultError::invalid("private_key"));
  auto parsed = kl::parse_openssh_private(key.locked_text->view(), passphrase);
  if (!parsed) {
    // A wrong and a missing passphrase both become authentication_failed, which tells the caller
    // to ask again; other parse errors mean the key itself cannot be used.
    const bool wrong = parsed.error().kind == kl::KeysErrc::wrong_passphrase ||
                       parsed.error().kind == kl::KeysErrc::passphrase_required;
    return std::unexpected(wrong ? VaultError::of(VaultError::Kind::authentication_failed)
                                 : VaultError::invalid("private_key"));
  }
  auto container = kl::encode_private_key(*parsed);
  if (!container) return std::unexpected(VaultError::invalid("private_key"));
  // The unlocked key is checked against its record before any state changes, as this could not be
  // done while it was encrypted.
  TRY(vault::software_keys::is_unencrypted_openssh(key.record, container->span()));
  key.locked = false;
  key.locked_text.reset();
  // Offered only where the vault lacks it, as an unencrypted one is.
  if (!key.existing || key.existing->kind == vault::records::SoftwareKeyKind::software_public)
    key.private_key = std::make_shared<const SecretBytes>(std::move(*container));
  return {};
}

}  // namespace korvane::core::hostbook::json_import
