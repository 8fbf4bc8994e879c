/*
 * Reads and writes a member's wrap file. The parser limits the size and the character set, then
 * reads the format number, then the fields, and returns a WrapFile only if each part has the right
 * type and length. Objects may also come as lists, whose positions follow the field order that
 * encode_wrap_file() writes. The encoder sorts and cuts a copy of the list, so its output stays
 * within the parser's limit on wraps.
 */
#include "sync/membership/wrap_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "vault/records/json/strict_json.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
using vault::Value;

// The member `name` of an object, or element `index` of a list of `count`.
const Value* member(const Value& v, std::string_view name, std::size_t index, std::size_t count) {
  // An object is looked up by name. A list counts only with exactly `count` elements, which also
  // keeps `index` in bounds; with any other length each of its fields reads as absent.
  if (v.is_object()) {
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  }
  if (v.is_array() && v.size() == count) return &v[index];
  return nullptr;
}

// Takes a null `v`, so the result of member() can be passed straight in. The decoded length must
// be exactly N, and `out` is untouched on failure.
template <std::size_t N>
bool decode_fixed(const Value* v, std::array<std::uint8_t, N>& out) {
  if (!v || !v->is_string()) return false;
  auto b = crypto::base64url_decode(v->get_ref<const std::string&>());
  if (!b || b->size() != N) return false;
  std::copy(b->begin(), b->end(), out.begin());
  return true;
}

std::optional<RecordId> id_of(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return RecordId::parse(v->get_ref<const std::string&>());
}

// List lengths for the three shapes; a new field must change its count here together with the
// positions passed to member().
constexpr std::size_t kFileFields = 5, kWrapFields = 7, kIdentityFields = 4;

std::optional<WrapEntry> read_wrap(const Value& v) {
  if (!v.is_object() && !v.is_array()) return std::nullopt;
  WrapEntry e;
  const Value* g = member(v, "generation", 0, kWrapFields);
  const Value* k = member(v, "kind", 2, kWrapFields);
  // The range is checked on the 64-bit value, since 4294967296 would otherwise become generation 0
  // in the cast below.
  if (!g || !g->is_number_unsigned() || g->get<std::uint64_t>() > 0xffffffffu) return std::nullopt;
  if (!k || !k->is_number_unsigned()) return std::nullopt;
  const auto kind = k->get<std::uint64_t>();
  // Just device (1) and qr (2) wraps are accepted in a file; recovery and password kinds are
  // refused although WrapKind has them.
  if (kind != 1 && kind != 2) return std::nullopt;
  e.generation = static_cast<std::uint32_t>(g->get<std::uint64_t>());
  e.kind = static_cast<WrapKind>(kind);
  auto sponsor = id_of(member(v, "sponsor", 3, kWrapFields));
  if (!sponsor || !decode_fixed(member(v, "key_id", 1, kWrapFields), e.key_id) ||
      !decode_fixed(member(v, "enc", 4, kWrapFields), e.enc) || !decode_fixed(member(v, "ct", 5, kWrapFields), e.ct) ||
      !decode_fixed(member(v, "sig", 6, kWrapFields), e.sig))
    return std::nullopt;
  e.sponsor = *sponsor;
  return e;
}

}  // namespace

// The first problem found decides the error, so the order of the checks below is visible to
// callers.
VaultResult<WrapFile> parse_wrap_file(crypto::ByteView bytes) {
  if (bytes.size() > kMaxWrapFileBytes) return verr(K::input_too_large);
  // The file is plain ASCII by rule: ids, numbers and base64url need nothing else, and other bytes
  // are refused before the JSON parser sees them.
  if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; })) return verr(K::document_invalid);
  auto tree = vault::records::json::parse(as_text(bytes));
  if (!tree) return verr(K::document_invalid);
  const Value& v = *tree;
  // The format first, so that a newer file is told apart from a damaged one.
  const Value* format = member(v, "format", 0, kFileFields);
  // A newer format may have more fields, so a list of another length still gives its first element
  // as the format: six elements starting with 2 report a newer schema, while six starting with 1
  // fail at the fields below.
  if (!format && v.is_array() && !v.empty()) format = &v[0];
  if (!format || !format->is_number_unsigned() || format->get<std::uint64_t>() == 0) return verr(K::document_invalid);
  // The error carries 32 bits, so a larger number is clamped instead of wrapped: 5000000000 is
  // reported as 4294967295.
  if (const auto f = format->get<std::uint64_t>(); f > 1)
    return std::unexpected(VaultError::schema_too_new(static_cast<std::uint32_t>(std::min<std::uint64_t>(f, 0xffffffffu))));
  const Value* vault_id = member(v, "vault_id", 1, kFileFields);
  const Value* device_id = member(v, "device_id", 2, kFileFields);
  const Value* identity = member(v, "identity", 3, kFileFields);
  const Value* wraps = member(v, "wraps", 4, kFileFields);
  if (!vault_id || !device_id || !identity || !wraps || !wraps->is_array()) return verr(K::document_invalid);
  if (!identity->is_object() && !identity->is_array()) return verr(K::document_invalid);
  // The count is checked before any entry is read: five wraps give input_too_large even if one of
  // them is malformed.
  if (wraps->size() > kMaxWraps) return verr(K::input_too_large);
  WrapFile out;
  for (const auto& w : *wraps) {
    auto e = read_wrap(w);
    // One bad entry refuses the whole file; none is skipped.
    if (!e) return verr(K::document_invalid);
    out.wraps.push_back(*e);
  }
  auto vid = id_of(vault_id);
  auto did = id_of(device_id);
  if (!vid || !did) return verr(K::document_invalid);
  out.vault_id = *vid;
  out.device_id = *did;
  const Value* created = member(*identity, "created_at", 2, kIdentityFields);
  // is_number_integer() is also true for unsigned values, and one above INT64_MAX would turn
  // negative in the conversion. Negative times pass.
  if (!created || !created->is_number_integer() ||
      (created->is_number_unsigned() && created->get<std::uint64_t>() > std::uint64_t{INT64_MAX}))
    return verr(K::document_invalid);
  out.identity.created_at = created->get<std::int64_t>();
  if (!decode_fixed(member(*identity, "sign_public_key", 0, kIdentityFields), out.identity.sign_public_key) ||
      !decode_fixed(member(*identity, "kex_public_key", 1, kIdentityFields), out.identity.kex_public_key) ||
      !decode_fixed(member(*identity, "self_sig", 3, kIdentityFields), out.identity.signature))
    return verr(K::document_invalid);
  return out;
}

crypto::Bytes encode_wrap_file(const WrapList& wraps, const RecordId& vault_id, const RecordId& device_id,
                               const DeviceIdentity& identity) {
  // Sorting a copy leaves the caller's list alone. Generations 3, 7, 5, 1, 6 are written as 7, 6,
  // 5, 3; the sort must come before the cut, or a high generation late in the list would be lost.
  WrapList taken = wraps;
  std::stable_sort(taken.begin(), taken.end(),
                   [](const WrapEntry& a, const WrapEntry& b) { return a.generation > b.generation; });
  if (taken.size() > kMaxWraps) taken.resize(kMaxWraps);
  using crypto::base64url_encode;
  // The field order here has to match the positions in parse_wrap_file() and read_wrap(), which
  // read the list form by index.
  std::string s = "{\"format\":1,\"vault_id\":\"" + vault_id.to_string() + "\",\"device_id\":\"" +
                  device_id.to_string() + "\",\"identity\":{\"sign_public_key\":\"" +
                  base64url_encode(identity.sign_public_key) + "\",\"kex_public_key\":\"" +
                  base64url_encode(identity.kex_public_key) + "\",\"created_at\":" +
                  std::to_string(identity.created_at) + ",\"self_sig\":\"" + base64url_encode(identity.signature) +
                  "\"},\"wraps\":[";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const auto& w = taken[i];
    if (i) s += ',';
    s += "{\"generation\":" + std::to_string(w.generation) + ",\"key_id\":\"" + base64url_encode(w.key_id) +
         "\",\"kind\":" + std::to_string(static_cast<unsigned>(w.kind)) + ",\"sponsor\":\"" + w.sponsor.to_string() +
         "\",\"enc\":\"" + base64url_encode(w.enc) + "\",\"ct\":\"" + base64url_encode(w.ct) + "\",\"sig\":\"" +
         base64url_encode(w.sig) + "\"}";
  }
  s += "]}";
  return crypto::Bytes(s.begin(), s.end());
}

}  // namespace korvane::sync::membership
