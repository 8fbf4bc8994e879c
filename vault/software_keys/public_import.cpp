// Public-only software keys: adding them, and importing one from an OpenSSH
// public key line with a preview the user confirms.
#include "keys/public_key.h"
#include "vault/doc/list.h"
#include "vault/key_tree/wrap.h"
#include "vault/records/text_rules.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::vault::software_keys {
namespace {
using K = VaultError::Kind;
namespace lib = ::korvane::keys;

std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// C0 controls other than TAB, DEL and the C1 controls (U+0080..U+009F, which
// UTF-8 writes as C2 80..C2 9F).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    // C2 85 is U+0085 and counts; C2 A0, the no-break space, does not. A C2 that ends the string
    // is let through, as there is no next byte to read.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

// Security-key types pass here, and callers that need a software key refuse them on their own. RSA
// is the one type judged by size: 2047 bits is too small, 2048 is enough.
bool accepted_key_type(const lib::PublicKey& k) noexcept {
  switch (k.type) {
    case lib::KeyType::ed25519:
    case lib::KeyType::ecdsa_p256:
    case lib::KeyType::ecdsa_p384:
    case lib::KeyType::ecdsa_p521:
    case lib::KeyType::sk_ed25519:
    case lib::KeyType::sk_ecdsa: return true;
    case lib::KeyType::rsa: return k.bits() >= 2048;
    default: return false;
  }
}

VaultResult<std::vector<KeyMatch>> keys_with_fingerprint(const storage::Storage& s, std::string_view fingerprint) {
  if (s.closed()) return verr(K::storage_failed);
  auto listed = TRY(doc::list<records::Metadata>(s.vdoc()));
  std::vector<KeyMatch> out;
  for (const auto& e : listed) {
    const auto* m = std::get_if<records::Metadata>(&e);
    // The fingerprint is computed from each stored blob, so more than one record can match;
    // entries that hold no Metadata are passed over.
    if (m && lib::fingerprint(m->public_key) == fingerprint) out.push_back({m->id, m->name});
  }
  return out;
}

VaultResult<ImportedLine> read_public_key_line(std::string_view name, std::string_view line, std::int64_t now) {
  if (line.size() > 65536) return invalid("public_key");
  auto trimmed = records::text::trim(line);
  if (has_control(trimmed)) return invalid("public_key");
  auto parsed = lib::parse_public_key_line(trimmed);
  if (!parsed || !accepted_key_type(parsed->key)) return invalid("public_key");
  auto blob = lib::encode_public_key(parsed->key);
  if (blob.size() > 8192) return invalid("public_key");
  auto fp = lib::fingerprint(blob);
  // An empty or overlong name is replaced by the fingerprint, not refused.
  std::string record_name = records::text::is_valid_text(name, 1, 128) ? std::string(name) : fp;
  ImportedLine out;
  out.record = new_software_key(std::move(record_name), std::string(parsed->key.algorithm()), std::move(blob), now);
  const auto& comment = parsed->comment;
  if (!comment.empty()) {
    // A bad comment refuses the whole line, unlike a bad name, and unlike add_private_key, which
    // drops the comment.
    if (!records::text::char_count(comment) || !records::text::is_valid_text(comment, 1, 256) || has_control(comment))
      return invalid("comment");
    out.record.comment = comment;
  }
  out.is_security_key = lib::is_security_key(parsed->key.type);
  return out;
}

// Writes nothing. The vault id and the matches found now go into the preview, for
// apply_public_key_import to compare with the state it finds.
VaultResult<PublicKeyImport> preview_public_key_import(const storage::Storage& s, std::string_view name,
                                                       std::string_view line, std::int64_t now) {
  auto read = TRY(read_public_key_line(name, line, now));
  auto matches = TRY(keys_with_fingerprint(s, sha256_fingerprint(read.record)));
  return PublicKeyImport{std::move(read.record), std::move(matches), s.keys().vault_id, read.is_security_key};
}

VaultResult<RecordId> apply_public_key_import(storage::Storage& s, PublicKeyImport&& preview, std::optional<RecordId> choice) {
  if (preview.vault_id != s.keys().vault_id) return verr(K::import_preview_stale);
  // Looked up again, since keys can be added or removed between preview and confirmation.
  auto current = TRY(keys_with_fingerprint(s, sha256_fingerprint(preview.record)));
  auto holds = [](const std::vector<KeyMatch>& v, const RecordId& id) {
    return std::any_of(v.begin(), v.end(), [&](const KeyMatch& m) { return m.id == id; });
  };
  if (choice) {
    // The chosen record must have been shown and still be there: one deleted since the preview is
    // missing from current and makes it stale.
    if (holds(preview.matches, *choice) && holds(current, *choice)) return *choice;
    return verr(K::import_preview_stale);
  }
  // Without a choice the key must be new both at preview and now, so a match is not silently
  // turned into a second record.
  if (!current.empty() || !preview.matches.empty()) return verr(K::import_preview_stale);
  // Comes after the choice branch, so picking an existing record still works for a security key,
  // while adding one as a software key does not.
  if (preview.is_security_key) return invalid("security_key");
  TRY(add_public_key(s, preview.record));
  return preview.record.id;
}

// Repeating the call with the same id and key succeeds without a write, while a different key
// under that id is refused and not overwritten.
VaultResult<void> add_public_key(storage::Storage& s, const records::SoftwareKey& record) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  auto pub = TRY(public_only_record(record));
  auto stored = TRY(doc::get<records::SoftwareKey>(s.vdoc(), record.id));
  if (stored) {
    if (stored->public_key == record.public_key) return {};
    return invalid("public_key");
  }
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return doc::put<records::SoftwareKey>(vd, pub.id, pub); });
}

}  // namespace korvane::vault::software_keys
