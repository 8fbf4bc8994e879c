/*
 * Turns stored keys and certificates into public files under keys/, with an entry for each
 * exported key that the ssh_config export can refer to. Keys go first, because a certificate is
 * matched to its key's entry and checked against the public key decoded there. Names for both come
 * from one Names set, so no two files get the same path. Key or certificate data that does not
 * parse fails the whole export.
 */
#include "vault/ops/identity_export.h"

#include <algorithm>
#include <set>

#include "keys/certificate.h"
#include "keys/public_key.h"
#include "vault/doc/list.h"
#include "vault/records/certificate.h"
#include "vault/records/key_metadata.h"

namespace korvane::vault::ops::config_export {
namespace {

using K = VaultError::Kind;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Names that are safe as a file name everywhere an export may be opened.
bool plain_name(const std::string& name) {
  // Dots and slashes fail here, so a key's name cannot add a folder or an extension to the path.
  // The caller uses the record id instead of a refused name.
  if (name.empty() || !std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      }))
    return false;
  const std::string l = lower(name);
  if (l == "aux" || l == "con" || l == "nul" || l == "prn") return false;
  // Windows keeps these device names for itself. Only four characters match, so "COM1" is refused
  // and "com10" passes.
  if (l.size() == 4 && (l.starts_with("com") || l.starts_with("lpt")) && l[3] >= '0' && l[3] <= '9') return false;
  return true;
}

// An unknown kind gives none, and the export then leaves out the key and its certificates.
std::optional<IdentityEntry::Kind> kind_of(const std::string& kind) {
  using E = IdentityEntry::Kind;
  if (kind == "software") return E::software;
  if (kind == "hardware") return E::hardware;
  if (kind == "security_key") return E::security_key;
  if (kind == "software_public" || kind == "security_key_public") return E::public_only;
  return std::nullopt;
}

bool has_control(std::string_view s) {
  // Code points below 32 and from 127 to 159 (C1 as UTF-8: C2 80..C2 9F).
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 32 || c == 127) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

class Names {
public:
  // Compares in lower case, since Web.pub and web.pub are the same file on systems that ignore
  // case.
  bool take(const std::string& name) { return used_.insert(lower(name)).second; }
  std::string unique(const std::string& base) {
    if (take(base)) return base;
    // The counter is shared by spellings that differ only in case: "web", "Web", "web" become
    // "web", "Web-2", "web-3". A number already taken by a key really named that way is passed
    // over.
    auto& n = counters_.try_emplace(lower(base), 2).first->second;
    for (;; ++n)
      if (std::string c = base + "-" + std::to_string(n); take(c)) return c;
  }

private:
  std::set<std::string> used_;
  std::map<std::string, unsigned> counters_;
};

// The fixed order decides who keeps a shared name: the key with the lower id gets it plain, later
// ones get a number.
template <class T>
VaultResult<std::vector<T>> sorted(const doc::VaultDoc& vd) {
  auto listed = TRY(doc::list<T>(vd));
  std::vector<T> out;
  for (auto& e : listed)
    if (auto* r = std::get_if<T>(&e)) out.push_back(std::move(*r));
  // Record ids are big-endian on the wire: byte order is number order.
  std::ranges::sort(out, [](const T& a, const T& b) { return a.id.bytes() < b.id.bytes(); });
  return out;
}

}  // namespace

VaultResult<IdentityExport> export_identity_files(const doc::VaultDoc& vd) {
  IdentityExport out;
  Names names;
  std::map<RecordId, keys::PublicKey> public_keys;
  for (const auto& k : TRY(sorted<records::Metadata>(vd))) {
    const auto kind = kind_of(k.kind);
    if (!kind) continue;
    const std::string name = names.unique(plain_name(k.name) ? k.name : k.id.to_string());
    auto key = keys::decode_public_key(k.public_key);
    if (!key) return std::unexpected(VaultError::of(K::document_invalid));
    const std::string comment = k.comment.value_or("");
    // A line break in the comment would split the one-line .pub file.
    if (has_control(comment)) return std::unexpected(VaultError::invalid("comment"));
    IdentityEntry e;
    e.kind = *kind;
    // The path without .pub stands for the key file itself, which is not among the files made
    // here.
    e.path = "keys/" + name;
    e.name = k.name;
    if (k.device_id) e.device_id = k.device_id->to_string();
    out.files.emplace(e.path + ".pub", keys::format_public_key_line(*key, comment) + "\n");
    public_keys.emplace(k.id, std::move(*key));
    out.entries.emplace(k.id, std::move(e));
  }
  for (const auto& c : TRY(sorted<records::Certificate>(vd))) {
    auto entry = out.entries.find(c.key_id);
    if (entry == out.entries.end()) continue;
    auto cert = keys::parse_certificate(std::string_view(reinterpret_cast<const char*>(c.certificate.data()), c.certificate.size()));
    // at() finds the key because entries and public_keys are filled together above. A certificate
    // made for another key is refused.
    if (!cert || !(cert->key == public_keys.at(c.key_id))) return std::unexpected(VaultError::of(K::document_invalid));
    std::string base = entry->second.path;
    while (base.starts_with("keys/")) base.erase(0, 5);
    base += "-cert";
    std::string name = base;
    // Key "web" gives keys/web-cert.pub. That name may be taken by a key called "web-cert" or by
    // an earlier certificate of the same key, and then the certificate's record id is added.
    if (!names.take(name)) {
      name = base + "-" + c.id.to_string();
      while (!names.take(name)) name += "-";
    }
    const std::string path = "keys/" + name + ".pub";
    out.files.emplace(path, keys::format_certificate_line(*cert) + "\n");
    entry->second.certificate_paths.push_back(path);
  }
  return out;
}

VaultResult<IdentityExport> export_identity_files(const storage::Storage& s) {
  if (s.closed() || s.replacing_document()) return std::unexpected(VaultError::of(K::storage_failed));
  return export_identity_files(s.vdoc());
}

}  // namespace korvane::vault::ops::config_export
