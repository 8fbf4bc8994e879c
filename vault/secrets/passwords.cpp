/*
 * Seals, stores and releases SSH passwords that belong to a host, a group or the defaults. A
 * password is encrypted for its layer's container, record and field, and open_password must name
 * the same three to read it back. set_password commits on its own, while prepare_password only
 * builds a change that replace_password later writes inside the caller's commit. saved_password
 * finds the layer that applies to a host and opens it once the destination has been matched.
 */
#include "vault/secrets/passwords.h"

#include "common/crypto/ct.h"
#include "vault/records/text_rules.h"
#include "vault/doc/records_access.h"
#include "vault/params/effective.h"
#include "vault/credentials/unlock_settings.h"

namespace korvane::vault {
namespace {
using K = VaultError::Kind;

// Sealing and open_password must take the place and record from the same two helpers; if one side
// changed alone, passwords already stored would no longer open.
VaultResult<crypto::Bytes> seal_for(const storage::Storage& s, const params::ParamLayer& layer, crypto::ByteView plain) {
  const auto place = params::sealing_place(layer);
  return key_tree::seal_field(s.field_key(), place.container, params::sealing_record(layer), place.field, plain);
}

// The layer's record must exist (the defaults have none).
VaultResult<void> layer_record_exists(const doc::VaultDoc& vd, const params::ParamLayer& layer) {
  // Kinds other than defaults and host are looked up as groups below. A lookup error is passed on,
  // and a record that is absent becomes an invalid "id".
  if (layer.kind == params::ParamLayer::Kind::defaults) return {};
  bool found = false;
  if (layer.kind == params::ParamLayer::Kind::host) {
    auto h = TRY(doc::get<records::Host>(vd, layer.id));
    found = h.has_value();
  } else {
    auto g = TRY(doc::get<records::Group>(vd, layer.id));
    found = g.has_value();
  }
  if (!found) return std::unexpected(VaultError::invalid("id"));
  return {};
}

// Compares sealed bytes, so no key is needed. Once the first test has passed, both are empty or
// both are filled, which makes reading *b valid.
bool same_sealed(const std::optional<crypto::Bytes>& a, const std::optional<crypto::Bytes>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

}  // namespace

namespace secrets {

std::optional<SecretBytes> decode_json_string(std::string_view text) {
  // The whole text is UTF-8; escapes are decoded straight into the zeroing
  // buffer so no other copy of the password is left behind.
  if (!records::text::char_count(text)) return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0, end = text.size();
  while (i < end && space(text[i])) ++i;
  while (end > i && space(text[end - 1])) --end;
  // Two characters are needed so that the opening and closing quotes are not the same one: a lone
  // quote has length 1 and is refused.
  if (end - i < 2 || text[i] != '"' || text[end - 1] != '"') return std::nullopt;
  ++i;
  --end;
  SecretBytes out;
  auto put = [&](std::uint8_t b) { out.append(std::span<const std::uint8_t>(&b, 1)); };
  auto hex4 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > end) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = text[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  };
  while (i < end) {
    auto c = static_cast<unsigned char>(text[i]);
    // The outer quotes are gone by now, so a bare quote ends the string too early, and JSON wants
    // control characters escaped.
    if (c == '"' || c < 0x20) return std::nullopt;
    // Bytes of multi-byte characters pass through one by one; the check at the top has already
    // accepted the text as UTF-8.
    if (c != '\\') {
      put(c);
      ++i;
      continue;
    }
    // A backslash in last place would escape the closing quote, as in "a\", so the string has no
    // end.
    if (i + 1 >= end) return std::nullopt;
    char e = text[i + 1];
    i += 2;
    // In the simple escapes, continue goes on with the outer while loop; only 'u' breaks out to
    // the code point handling below.
    switch (e) {
      case '"': put('"'); continue;
      case '\\': put('\\'); continue;
      case '/': put('/'); continue;
      case 'b': put('\b'); continue;
      case 'f': put('\f'); continue;
      case 'n': put('\n'); continue;
      case 'r': put('\r'); continue;
      case 't': put('\t'); continue;
      case 'u': break;
      default: return std::nullopt;
    }
    auto cp = hex4(i);
    if (!cp) return std::nullopt;
    i += 4;
    // A low surrogate is valid only after a high one, where the next block consumes it.
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      if (i + 2 > end || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
      auto low = hex4(i + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      i += 6;
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    // Encodes the code point as one to four bytes of UTF-8: U+00E9 becomes C3 A9, U+20AC becomes
    // E2 82 AC and U+1F600 becomes F0 9F 98 80. U+0000 is stored as a zero byte, so the length
    // must come from the buffer and not from a terminator.
    if (*cp < 0x80) {
      put(static_cast<std::uint8_t>(*cp));
    } else if (*cp < 0x800) {
      put(static_cast<std::uint8_t>(0xC0 | (*cp >> 6)));
      put(static_cast<std::uint8_t>(0x80 | (*cp & 0x3F)));
    } else if (*cp < 0x10000) {
      put(static_cast<std::uint8_t>(0xE0 | (*cp >> 12)));
      put(static_cast<std::uint8_t>(0x80 | ((*cp >> 6) & 0x3F)));
      put(static_cast<std::uint8_t>(0x80 | (*cp & 0x3F)));
    } else {
      put(static_cast<std::uint8_t>(0xF0 | (*cp >> 18)));
      put(static_cast<std::uint8_t>(0x80 | ((*cp >> 12) & 0x3F)));
      put(static_cast<std::uint8_t>(0x80 | ((*cp >> 6) & 0x3F)));
      put(static_cast<std::uint8_t>(0x80 | (*cp & 0x3F)));
    }
  }
  return out;
}

VaultResult<SecretBytes> open_password(const storage::Storage& s, const params::ParamLayer& layer) {
  if (s.closed()) return verr(K::storage_failed);
  auto sealed = TRY(stored_password(layer, s.vdoc()));
  // A layer without a password is an error here, unlike in saved_password, which returns none.
  if (!sealed) return std::unexpected(VaultError::invalid("password"));
  const auto place = sealing_place(layer);
  return key_tree::open_field(s.field_key(), place.container, sealing_record(layer), place.field, *sealed);
}

// The closed, writer and record checks hold for storing and clearing alike. The recovery and
// length checks apply only when a password is given, so one can be cleared while recovery is still
// pending.
VaultResult<void> set_password(storage::Storage& s, const params::ParamLayer& layer, std::optional<crypto::ByteView> password) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  TRY(layer_record_exists(s.vdoc(), layer));
  std::optional<crypto::Bytes> sealed;
  if (password) {
    auto status = TRY(credentials::recovery_status(s));
    if (status.state == credentials::RecoveryState::pending) return verr(K::recovery_unconfirmed);
    if (password->size() > params::kMaxPasswordBytes) return std::unexpected(VaultError::invalid("password"));
    auto held = TRY(stored_password(layer, s.vdoc()));
    // Storing the same password again returns before the commit, so the sequence number does not
    // move. If the held one fails to open, the call ends with that error.
    if (held) {
      auto old = TRY(open_password(s, layer));
      if (crypto::ct_eq(old.span(), *password)) return {};
    }
    auto r = TRY(seal_for(s, layer, *password));
    sealed = std::move(r);
  }
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // The last argument asks for the layer's map to be created, which happens only when storing.
    // Clearing must not leave an empty "params" behind.
    auto m = TRY(params::layer_map(vd, layer, sealed.has_value()));
    if (sealed) {
      if (!m->set_bytes("password", *sealed)) return verr(K::document_invalid);
      return {};
    }
    // No map or no entry means there is nothing to clear, and that counts as success.
    if (m && !m->get("password").absent() && !m->remove("password")) return verr(K::document_invalid);
    return {};
  });
}

VaultResult<std::optional<PasswordChange>> prepare_password(const storage::Storage& s, const params::ParamLayer& layer,
                                                            std::string label, std::string_view password_json,
                                                            bool compare) {
  if (password_json.size() >= 6147) return std::unexpected(VaultError::invalid("password"));
  auto decoded = secrets::decode_json_string(password_json);
  if (!decoded) return std::unexpected(VaultError::invalid("password"));
  SecretBytes plain = std::move(*decoded);
  if (plain.size() > params::kMaxPasswordBytes) return std::unexpected(VaultError::invalid("password"));
  std::optional<crypto::Bytes> expected;
  // Without compare, expected stays empty, and replace_password then accepts the change only if
  // the layer holds no password.
  if (compare) {
    auto held = TRY(host_password(layer, s.vdoc()));
    if (held) {
      auto old = TRY(open_password(s, layer));
      if (crypto::ct_eq(old.span(), plain.span())) return std::optional<PasswordChange>{};
      expected = std::move(*held);
    }
  }
  auto sealed = TRY(seal_for(s, layer, plain.span()));
  return std::optional<PasswordChange>(PasswordChange{std::move(label), std::move(sealed), std::move(expected), layer});
}

VaultResult<void> replace_password(const PasswordChange& change, doc::VaultDoc& vd) {
  auto current = TRY(host_password(change.layer, vd));
  // Another write since staging changes the sealed bytes and makes the change stale. The error is
  // returned before the document is touched.
  if (!same_sealed(current, change.expected)) return verr(K::import_preview_stale);
  auto m = TRY(params::layer_map(vd, change.layer, true));
  if (!m || !m->set_bytes("password", change.sealed)) return verr(K::document_invalid);
  return {};
}

VaultResult<std::optional<SecretBytes>> saved_password(const storage::Storage& s, const RecordId& host_id,
                                                       const params::hosts::Destination& expected) {
  if (s.closed()) return verr(K::storage_failed);
  auto h = TRY(doc::get<records::Host>(s.vdoc(), host_id));
  if (!h) return std::unexpected(VaultError::invalid("id"));
  auto e = TRY(params::hosts::effective_params(s.vdoc(), *h, true));
  // The destination is compared before anything is decrypted, so a mismatch yields none without
  // the password being opened.
  if (params::hosts::destination_of(e) != expected) return std::optional<SecretBytes>{};
  if (!e.password_source) return std::optional<SecretBytes>{};
  // The source can be the host's own layer or one it inherits from, so the password is opened for
  // that layer and not for host_id.
  auto plain = TRY(open_password(s, *e.password_source));
  return std::optional<SecretBytes>(std::move(plain));
}

}  // namespace secrets
}  // namespace korvane::vault
