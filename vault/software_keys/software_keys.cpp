// The checks of software key records and of the private key form they accept.
#include "vault/software_keys/software_keys.h"

#include "keys/public_key.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::software_keys {
namespace {
std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }

// Reads the container's fields by their big-endian 32-bit lengths, never
// past the end of the input.
class Cursor {
public:
  explicit Cursor(crypto::ByteView b) : b_(b) {}
  std::optional<std::uint32_t> u32() {
    // The subtraction can't wrap because pos_ only advances after a successful bounds check and so
    // stays at or below the size. A failed read leaves pos_ where it was.
    if (b_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = (std::uint32_t{b_[pos_]} << 24) | (std::uint32_t{b_[pos_ + 1]} << 16) |
                      (std::uint32_t{b_[pos_ + 2]} << 8) | std::uint32_t{b_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  std::optional<crypto::ByteView> string() {
    auto n = u32();
    // The claimed length is compared with what remains, not added to pos_, so a length of
    // 0xffffffff in a short input gives nullopt instead of an overflowing sum. On that failure the
    // four length bytes stay consumed, so the cursor should not be read further.
    if (!n || b_.size() - pos_ < *n) return std::nullopt;
    auto s = b_.subspan(pos_, *n);
    pos_ += *n;
    return s;
  }
  std::optional<crypto::ByteView> raw(std::size_t n) {
    if (b_.size() - pos_ < n) return std::nullopt;
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool done() const { return pos_ == b_.size(); }

private:
  crypto::ByteView b_;
  std::size_t pos_ = 0;
};

// An empty optional counts as unequal, which lets openssh_layout pass cursor reads straight in and
// treat a truncated field like a wrong one.
bool equals_text(std::optional<crypto::ByteView> b, std::string_view t) {
  return b && b->size() == t.size() && std::equal(b->begin(), b->end(), t.begin(),
                                                  [](std::uint8_t x, char c) { return x == static_cast<std::uint8_t>(c); });
}

bool openssh_layout(const records::SoftwareKey& record, crypto::ByteView key) {
  if (key.size() < 19 || key.size() > 1048576) return false;
  Cursor c(key);
  // The explicit length 15 keeps the closing zero byte in the view; built from the literal alone
  // it would stop after 14 characters.
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (!equals_text(c.raw(kMagic.size()), kMagic)) return false;
  // Each call advances the cursor, so the order is part of the check: cipher name first, then KDF
  // name.
  if (!equals_text(c.string(), "none") || !equals_text(c.string(), "none")) return false;
  auto kdf_options = c.string();
  if (!kdf_options || !kdf_options->empty()) return false;
  // An empty optional also differs from 1, so a missing key count is refused here too.
  if (c.u32() != 1u) return false;
  auto pub = c.string();
  if (!pub || !std::equal(pub->begin(), pub->end(), record.public_key.begin(), record.public_key.end())) return false;
  auto priv = c.string();
  // The private section is only required to be non-empty; its contents are not parsed. done()
  // refuses bytes after it.
  return priv && !priv->empty() && c.done();
}
}  // namespace

records::SoftwareKey new_software_key(std::string name, std::string algorithm, Bytes public_key, std::int64_t now) {
  records::SoftwareKey k;
  k.id = RecordId::make();
  k.created_at = now;
  k.updated_at = now;
  k.name = std::move(name);
  k.kind = records::SoftwareKeyKind::software;
  k.algorithm = std::move(algorithm);
  k.public_key = std::move(public_key);
  k.confirm_policy = records::ConfirmPolicy::device_unlock();
  return k;
}

VaultResult<void> validate_software_key(const records::SoftwareKey& record) {
  if (!records::text::is_valid_text(record.name, 1, 128)) return invalid("name");
  const auto& p = record.confirm_policy;
  // The bounds apply to timed policies alone and are inclusive: 30 and 3600 pass, 29 and 3601 do
  // not.
  if (p.kind == records::ConfirmPolicy::Kind::timed && (p.seconds < 30 || p.seconds > 3600)) return invalid("confirm_policy");
  if (!records::text::is_valid_text(record.algorithm, 1, 255) ||
      std::any_of(record.algorithm.begin(), record.algorithm.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return invalid("algorithm");
  if (record.public_key.size() > 8192) return invalid("public_key");
  auto type = records::ssh_string_utf8(record.public_key);
  // The type name inside the blob must equal the algorithm field, so the two have to be changed
  // together.
  if (!type || *type != record.algorithm) return invalid("public_key");
  return {};
}

VaultResult<void> is_unencrypted_openssh(const records::SoftwareKey& record, crypto::ByteView private_key) {
  TRY(validate_software_key(record));
  if (!openssh_layout(record, private_key)) return invalid("private_key");
  return {};
}

VaultResult<records::SoftwareKey> public_only_record(const records::SoftwareKey& record) {
  TRY(validate_software_key(record));
  auto key = ::korvane::keys::decode_public_key(record.public_key);
  // Decoding is not enough: the key must encode back to the same bytes, so a blob with a second
  // spelling of the same key is refused.
  if (!key || ::korvane::keys::encode_public_key(*key) != record.public_key) return invalid("public_key");
  // The copy keeps id, timestamps, name and policy; only the kind changes.
  records::SoftwareKey out = record;
  out.kind = records::SoftwareKeyKind::software_public;
  return out;
}

std::string sha256_fingerprint(const records::SoftwareKey& record) {
  return ::korvane::keys::fingerprint(record.public_key);
}

bool recovery_pending(const storage::Storage& s) { return s.device_keys().recovery.has_value(); }

}  // namespace korvane::vault::software_keys
