/*
 * Packs document updates into encrypted objects and unpacks them again. An object is a readable
 * header, a nonce, an encrypted payload and a tag; the payload holds a fixed head, a span table,
 * the body and zero padding. seal_object and open_object must agree on each offset and rule, so a
 * change to one needs the same change in the other. Opening goes from the header checks to the tag
 * and then to the payload's layout, and spans_between works out which counter ranges one version
 * has beyond another.
 */
#include "sync/membership/sync_object.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/chacha.h"
#include "common/crypto/random.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;

constexpr std::uint8_t kMagic[8] = {0x89, 'K', 'O', 'R', 'V', 0x0d, 0x0a, 0x1a};
// Offsets within the object: the 24 nonce bytes fill 64 to 87, so the payload starts at 88.
// kPayloadHead is the part of the payload before the span table.
constexpr std::size_t kNonceAt = 64, kPayloadAt = 88, kTagSize = 16, kPayloadHead = 24;

// Written byte by byte, so the format does not depend on the host's byte order. Bits above n bytes
// are dropped, so callers check lengths first.
void put_le(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
bool valid_kind(std::uint8_t k) { return k == 1 || k == 2; }

}  // namespace

// Payloads are rounded up to this unit, so an object's size gives away its content's length only
// roughly.
std::size_t padding_unit(ObjectKind kind) noexcept { return kind == ObjectKind::log ? 256 : 4096; }
// The limit counts head, spans and padding too, and is a multiple of the padding unit, so a
// completely full payload still passes.
std::size_t max_payload(ObjectKind kind) noexcept {
  return kind == ObjectKind::log ? std::size_t{4} << 20 : std::size_t{64} << 20;
}

VaultResult<crypto::Bytes> seal_object(const SyncKey& key, ObjectKind kind, const RecordId& writer,
                                       std::uint64_t sequence, const ObjectContent& content) {
  // Works on a sorted copy because open_object demands strictly rising peers. Sorting also puts
  // equal peers side by side, where the loop below finds them by comparing neighbours.
  std::vector<Span> spans = content.spans;
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.peer < b.peer; });
  if (spans.size() > kMaxSpans) return std::unexpected(VaultError::invalid("spans"));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].start >= spans[i].end || (i > 0 && spans[i - 1].peer == spans[i].peer))
      return std::unexpected(VaultError::invalid("spans"));
  }
  const std::uint64_t unit = padding_unit(kind);
  const std::uint64_t head = kPayloadHead + 16 * std::uint64_t{spans.size()};
  const std::uint64_t body = content.body.size();
  // The length field has 4 bytes; the bound also keeps the sum below from wrapping.
  if (body > 0xffffffffu) return verr(K::input_too_large);
  // Rounds up to a whole unit: a log with 2 spans and a 300-byte body has head 24 + 32 = 56, and
  // 356 becomes 512, leaving 156 bytes of padding. An exact multiple gets none.
  const std::uint64_t padded = (head + body + unit - 1) / unit * unit;
  if (padded > max_payload(kind)) return verr(K::input_too_large);

  // One buffer at its final size: header, nonce, payload encrypted in place, tag.
  crypto::Bytes out(kPayloadAt + padded + kTagSize, 0);
  std::uint8_t* h = out.data();
  std::memcpy(h, kMagic, 8);
  // Bytes 10 and 11 keep the zero from the allocation; open_object refuses anything else there.
  h[8] = 1;
  h[9] = static_cast<std::uint8_t>(kind);
  put_le(h + 12, key.generation, 4);
  std::memcpy(h + 16, key.key_id.data(), 8);
  std::memcpy(h + 24, key.vault_id.bytes().data(), 16);
  std::memcpy(h + 40, writer.bytes().data(), 16);
  put_le(h + 56, sequence, 8);
  // XChaCha20-Poly1305 needs a nonce that does not repeat under one key, so each object draws a
  // new one, and a failed draw stops the sealing.
  if (!crypto::random_bytes(std::span(h + kNonceAt, 24))) return verr(K::authentication_failed);

  std::uint8_t* p = out.data() + kPayloadAt;
  put_le(p, head, 4);
  put_le(p + 4, body, 4);
  put_le(p + 8, static_cast<std::uint64_t>(content.created_at), 8);
  put_le(p + 16, content.version, 4);
  put_le(p + 20, spans.size(), 4);
  std::uint8_t* s = p + kPayloadHead;
  for (const auto& span : spans) {
    put_le(s, span.peer, 8);
    put_le(s + 8, static_cast<std::uint32_t>(span.start), 4);
    put_le(s + 12, static_cast<std::uint32_t>(span.end), 4);
    s += 16;
  }
  // The body is encrypted straight from the caller's buffer; the head and the
  // zero padding in place.
  const crypto::ByteView parts[] = {{p, head}, content.body, {p + head + body, padded - head - body}};
  // The header goes in as associated data: it stays readable, but changing a byte of it makes the
  // opening fail.
  auto sealed = crypto::xchacha20poly1305_seal_parts(key.key, {h + kNonceAt, 24}, {h, kObjectHeaderSize}, parts,
                                                     {p, padded}, {p + padded, kTagSize});
  if (!sealed) {
    // The head and the spans were written here in plain, so the range is zeroed before the buffer
    // is released.
    secure_zero(p, padded);
    return verr(K::authentication_failed);
  }
  return out;
}

// True when the header fits the expectation in every field and only the key id differs. Nothing is
// decrypted and the tag is not checked, so the answer rests on the header bytes alone.
bool sealed_with_another_key(const SyncKey& key, const ObjectExpect& expect, crypto::ByteView b) {
  if (b.size() < kObjectHeaderSize || std::memcmp(b.data(), kMagic, 8) != 0) return false;
  const std::uint8_t* h = b.data();
  return h[8] == 1 && h[10] == 0 && h[11] == 0 && h[9] == static_cast<std::uint8_t>(expect.kind) &&
         std::memcmp(h + 24, key.vault_id.bytes().data(), 16) == 0 &&
         static_cast<std::uint32_t>(get_le(h + 12, 4)) == expect.generation &&
         std::memcmp(h + 40, expect.writer.bytes().data(), 16) == 0 && get_le(h + 56, 8) == expect.sequence &&
         std::memcmp(h + 16, key.key_id.data(), 8) != 0;
}

VaultResult<OpenedObject> open_object(const SyncKey& key, const ObjectExpect& expect, crypto::ByteView b) {
  if (b.size() < kObjectHeaderSize || std::memcmp(b.data(), kMagic, 8) != 0) return verr(K::document_invalid);
  const std::uint8_t* h = b.data();
  // Checked before the remaining fields, so that an object of a later format is reported as too
  // new and not as damaged.
  if (h[8] > 1) return std::unexpected(VaultError::schema_too_new(h[8]));
  if (h[8] == 0 || h[10] != 0 || h[11] != 0) return verr(K::document_invalid);
  if (!valid_kind(h[9])) return verr(K::document_invalid);
  if (std::memcmp(h + 24, key.vault_id.bytes().data(), 16) != 0) return verr(K::document_invalid);
  const auto generation = static_cast<std::uint32_t>(get_le(h + 12, 4));
  // Ties the object to the place it was fetched for: one from another writer or with another
  // sequence is refused even if its tag would verify.
  if (h[9] != static_cast<std::uint8_t>(expect.kind) || generation != expect.generation ||
      generation != key.generation || std::memcmp(h + 40, expect.writer.bytes().data(), 16) != 0 ||
      get_le(h + 56, 8) != expect.sequence)
    return verr(K::document_invalid);
  // Has its own error, since the header fits and only the key does not; sealed_with_another_key
  // looks for the same case.
  if (std::memcmp(h + 16, key.key_id.data(), 8) != 0) return verr(K::authentication_failed);
  const auto kind = static_cast<ObjectKind>(h[9]);
  // The size is bounded before a buffer of that size is allocated below.
  if (b.size() > max_payload(kind) + kObjectOverhead) return verr(K::input_too_large);
  // A header alone has neither a whole nonce nor a tag.
  if (b.size() < kObjectOverhead) return verr(K::document_invalid);

  const std::size_t n = b.size() - kObjectOverhead;
  OpenedObject out;
  out.payload = SecretBytes(n);
  if (!crypto::xchacha20poly1305_open_to(key.key, b.subspan(kNonceAt, 24), b.first(kObjectHeaderSize),
                                         b.subspan(kPayloadAt, n), b.last(kTagSize), out.payload.span()))
    return verr(K::authentication_failed);

  const std::uint64_t unit = padding_unit(kind);
  const std::uint8_t* p = out.payload.data();
  // The tag shows only that a holder of the key sealed these bytes, so the lengths are still
  // checked before they serve as offsets.
  if (n < kPayloadHead || n > max_payload(kind) || n % unit != 0) return verr(K::document_invalid);
  // In a log with n = 512 and 2 spans, head must be 56. A body of 300 leaves 156 padding bytes and
  // passes; a body of 200 leaves 256, a whole unit too many, and is refused.
  const std::uint64_t head = get_le(p, 4), body = get_le(p + 4, 4), count = get_le(p + 20, 4);
  if (count > kMaxSpans || head != kPayloadHead + 16 * count) return verr(K::document_invalid);
  // In 64 bits: head and body are each below 2^32, so the sum cannot wrap.
  if (head + body > n || n - (head + body) >= unit) return verr(K::document_invalid);
  if (std::any_of(p + head + body, p + n, [](std::uint8_t x) { return x != 0; })) return verr(K::document_invalid);
  out.spans.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* s = p + kPayloadHead + 16 * i;
    // Going through 32 bits unsigned restores the sign: ff ff ff ff becomes -1, not 4294967295.
    Span span{get_le(s, 8), static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(s + 8, 4))),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(get_le(s + 12, 4)))};
    if (span.start >= span.end || (!out.spans.empty() && out.spans.back().peer >= span.peer))
      return verr(K::document_invalid);
    out.spans.push_back(span);
  }
  out.created_at = static_cast<std::int64_t>(get_le(p + 8, 8));
  out.version = static_cast<std::uint32_t>(get_le(p + 16, 4));
  // The body is handed out as a position inside payload and not copied, so the plain text stays in
  // that one secret buffer.
  out.body_offset = head;
  out.body_size = body;
  return out;
}

// The from map must be sorted by peer, as it is binary searched. With to {(1,5), (2,3), (3,4)} and
// from {(1,2), (2,3)} the result is {1,2,5} and {3,0,4}: peer 2 has nothing new, and peer 3,
// unknown to from, starts at 0. Peers found only in from are ignored.
std::vector<Span> spans_between(const VersionMap& to, const VersionMap& from) {
  std::vector<Span> out;
  for (const auto& [peer, counter] : to) {
    auto it = std::lower_bound(from.begin(), from.end(), peer, [](const auto& e, std::uint64_t p) { return e.first < p; });
    const std::int32_t base = it != from.end() && it->first == peer ? it->second : 0;
    if (counter > base) out.push_back({peer, base, counter});
  }
  return out;
}

}  // namespace korvane::sync::membership
