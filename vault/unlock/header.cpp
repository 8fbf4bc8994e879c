/*
 * Reads and writes the clear unlock header and the sealed device key file. A header is parsed
 * strictly first; if that fails, its last member is cut off and the rest is tried again, so damage
 * in the recovery wrap alone still leaves a usable header. Helper readers throw on a bad shape,
 * and the public functions turn that into a document error. Digests of the header's wraps are kept
 * among the device secrets, to be compared with a header read later. Device keys go through JSON,
 * sealing and an atomic write, and come back by the reverse path.
 */
#include "vault/unlock/header.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/crypto/hash.h"

#include "vault/records/json/strict_json.h"
#include "vault/sealed_files/fs.h"
#include "vault/sealed_files/sealed.h"

namespace korvane::vault::unlock {
namespace {
using nlohmann::ordered_json;
constexpr auto kInvalid = VaultError::Kind::document_invalid;

// Bytes become a JSON list of numbers, so 00 ff is written as [0,255].
ordered_json byte_array(crypto::ByteView b) {
  ordered_json a = ordered_json::array();
  for (auto x : b) a.push_back(x);
  return a;
}

// Throws on a malformed value; the caller turns that into a document error.
crypto::Bytes read_bytes(const ordered_json& v) {
  if (!v.is_array()) throw std::runtime_error("bytes");
  crypto::Bytes out;
  out.reserve(v.size());
  for (const auto& x : v) {
    // The range is tested before the cast, which would otherwise turn 256 into 0.
    if (!x.is_number_unsigned() || x.get<std::uint64_t>() > 255) throw std::runtime_error("byte");
    out.push_back(static_cast<std::uint8_t>(x.get<std::uint64_t>()));
  }
  return out;
}
std::uint32_t read_u32(const ordered_json& v) {
  // 4294967295 is the largest value taken; one more would wrap to 0 in the cast. Negative numbers
  // and floats are not unsigned and fail too.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu) throw std::runtime_error("u32");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}
RecordId read_id(const ordered_json& v) {
  if (!v.is_string()) throw std::runtime_error("id");
  auto id = RecordId::parse(v.get<std::string>());
  if (!id) throw std::runtime_error("id");
  return *id;
}
// Looks up one name and ignores the rest, which is why unknown members in a header do no harm.
const ordered_json& member(const ordered_json& o, const char* name) {
  if (!o.is_object()) throw std::runtime_error("object");
  auto it = o.find(name);
  if (it == o.end()) throw std::runtime_error("missing");
  return *it;
}
// A record member by name, or by position when the record is written as a
// list of all its members in order.
const ordered_json& member(const ordered_json& o, const char* name, std::size_t index, std::size_t count) {
  if (o.is_array()) {
    // The length must match exactly, so a header list of six fails as a whole, and the index stays
    // within the list.
    if (o.size() != count) throw std::runtime_error("list");
    return o[index];
  }
  return member(o, name);
}
// The bare variant text, or a one-member object naming it with null.
std::string variant_name(const ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Accepts {"Platform":null} as Platform; {"Platform":1} falls through to the throw.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  throw std::runtime_error("mode");
}

SecretBytes dump_secret(const ordered_json& j) {
  std::string text = j.dump();
  SecretBytes out;
  out.resize(0);
  out.append(crypto::as_bytes(text));
  // The plain string holds the keys as text, so it is overwritten once the wiping buffer has its
  // copy.
  secure_zero(text.data(), text.size());
  return out;
}

// Walks the whole tree, because key bytes sit in it as single numbers. Strings are overwritten in
// place through a reference; assigning a new value could leave the old characters in freed memory.
void scrub(ordered_json& j) {
  if (j.is_array() || j.is_object()) {
    for (auto& x : j) scrub(x);
  } else if (j.is_number()) {
    j = 0;
  } else if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    secure_zero(s.data(), s.size());
  }
}
}  // namespace

std::string_view mode_name(UnlockMode m) noexcept {
  switch (m) {
    case UnlockMode::Platform: return "Platform";
    case UnlockMode::Password: return "Password";
    case UnlockMode::PlatformAndPassword: return "PlatformAndPassword";
  }
  // Reached just for a value outside the enum, such as one made by a cast.
  return "Password";
}

// Insertion order is the order in the file, and the recovery wrap must stay last:
// without_recovery_wrap cuts from its name to the end. The damaged flag is not written, but the
// empty wrap of a damaged header reads back with sizes 0 and 0 and sets the flag again.
VaultResult<crypto::Bytes> UnlockHeader::serialize() const {
  try {
    ordered_json j;
    j["vault_id"] = vault_id.to_string();
    j["device_id"] = device_id.to_string();
    j["mode"] = std::string(mode_name(mode));
    j["kdf"] = ordered_json{{"m_kib", kdf.m_kib}, {"t", kdf.t}, {"p", kdf.p}};
    j["salt"] = byte_array(salt);
    j["lmk_wrap"] = byte_array(lmk_wrap);
    j["lmk_recovery_wrap"] = ordered_json{{"enc", byte_array(lmk_recovery_wrap.enc)},
                                          {"ct", byte_array(lmk_recovery_wrap.ct)}};
    crypto::Bytes out;
    out.reserve(4096);
    std::string text = j.dump();
    out.assign(text.begin(), text.end());
    return out;
  } catch (...) {
    return verr(kInvalid);
  }
}

namespace {
// The quotes are part of the search text, so the cut starts exactly at the member's opening quote.
constexpr std::string_view kRecoveryMember = "\"lmk_recovery_wrap\"";

// The header with its last member, the recovery wrap, cut off: what is left
// of a file whose damage lies only there. Discarded when that does not parse.
ordered_json without_recovery_wrap(crypto::ByteView json) {
  std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // A whole header with something after it is damage outside the wrap.
  if (const auto end = text.rfind('}'); end != std::string_view::npos &&
                                        !ordered_json::parse(text.substr(0, end + 1), nullptr, false).is_discarded())
    return ordered_json(ordered_json::value_t::discarded);
  // For example {"salt":[1],"lmk_recovery_wrap":{"enc":[3, is cut back to {"salt":[1]} and parsed
  // again. The list form carries no member names, so it is not found here and stays refused.
  const auto at = text.rfind(kRecoveryMember);
  if (at == std::string_view::npos) return ordered_json(ordered_json::value_t::discarded);
  std::string_view head = text.substr(0, at);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
  // A comma must come before the name, as the wrap follows other members; it goes too, or the
  // closed object would end in a stray comma.
  if (head.empty() || head.back() != ',') return ordered_json(ordered_json::value_t::discarded);
  head.remove_suffix(1);
  std::string cut(head);
  cut += '}';
  return ordered_json::parse(cut, nullptr, false);
}

// The recovery wrap's two byte strings at their sizes; nothing when damaged.
std::optional<RecoveryWrap> read_recovery_wrap(const ordered_json& j) {
  try {
    const auto& rw = member(j, "lmk_recovery_wrap", 6, 7);
    RecoveryWrap w{read_bytes(member(rw, "enc", 0, 2)), read_bytes(member(rw, "ct", 1, 2))};
    // Lists that parse but have other lengths count as damage, the same as broken JSON.
    if (w.enc.size() != 32 || w.ct.size() != 48) return std::nullopt;
    return w;
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

VaultResult<UnlockHeader> UnlockHeader::deserialize(crypto::ByteView json) {
  try {
    // The strict reader: a member given twice, a number of another kind or
    // anything after the value fails.
    auto tree = records::json::parse(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    ordered_json j;
    bool cut = false;
    if (tree) {
      j = std::move(*tree);
    } else {
      // A repeated member also ends up here, but such text is whole JSON to the ordinary parser,
      // so it is refused and not cut.
      j = without_recovery_wrap(json);
      if (j.is_discarded()) return verr(kInvalid);
      cut = true;
    }
    if (!j.is_object() && !j.is_array()) return verr(kInvalid);
    UnlockHeader h;
    h.vault_id = read_id(member(j, "vault_id", 0, 7));
    h.device_id = read_id(member(j, "device_id", 1, 7));
    auto m = variant_name(member(j, "mode", 2, 7));
    if (m == "Platform") h.mode = UnlockMode::Platform;
    else if (m == "Password") h.mode = UnlockMode::Password;
    else if (m == "PlatformAndPassword") h.mode = UnlockMode::PlatformAndPassword;
    else return verr(kInvalid);
    const auto& kdf = member(j, "kdf", 3, 7);
    h.kdf = {read_u32(member(kdf, "m_kib", 0, 3)), read_u32(member(kdf, "t", 1, 3)), read_u32(member(kdf, "p", 2, 3))};
    auto salt = read_bytes(member(j, "salt", 4, 7));
    // Must come before the copy, which writes into a fixed array of 16 bytes.
    if (salt.size() != 16) return verr(kInvalid);
    std::copy(salt.begin(), salt.end(), h.salt.begin());
    h.lmk_wrap = read_bytes(member(j, "lmk_wrap", 5, 7));
    // After a cut there is no wrap left to read. A whole document can still have a bad wrap, and
    // both cases end with the flag set and the wrap empty.
    auto wrap = cut ? std::nullopt : read_recovery_wrap(j);
    if (wrap) h.lmk_recovery_wrap = std::move(*wrap);
    else h.recovery_wrap_damaged = true;
    return h;
  } catch (...) {
    return verr(kInvalid);
  }
}

// Read errors pass through unchanged, so a file over the limit or one that cannot be read is told
// apart from a malformed header.
VaultResult<UnlockHeader> load_header(const std::filesystem::path& dir, const RecordId& vault_id) {
  auto bytes = TRY(sealed_files::read_file(dir / "unlock.json", kUnlockFileLimit));
  auto h = TRY(UnlockHeader::deserialize(bytes));
  if (h.vault_id != vault_id) return verr(kInvalid);
  return h;
}

std::array<std::uint8_t, 32> wraps_digest(const UnlockHeader& h) {
  constexpr std::string_view kLabel = "korvane/v1/unlock-wraps";
  crypto::Bytes in(kLabel.begin(), kLabel.end());
  for (const crypto::Bytes* part : {&h.lmk_wrap, &h.lmk_recovery_wrap.enc, &h.lmk_recovery_wrap.ct}) {
    auto n = static_cast<std::uint32_t>(part->size());
    // Low byte first: a 72-byte part is preceded by 48 00 00 00. The lengths mark where each part
    // ends, so moving a byte from one wrap to the next changes the digest.
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    in.insert(in.end(), part->begin(), part->end());
  }
  return crypto::sha256(in);
}

std::optional<bool> wraps_match(const records::DeviceKeys& dk, const UnlockHeader& h) {
  auto it = std::find_if(dk.secrets.begin(), dk.secrets.end(), [](const records::LocalSecret& s) { return s.name == kWrapsDigestName; });
  if (it == dk.secrets.end()) return std::nullopt;
  const auto want = wraps_digest(h);
  auto kept = it->value.span();
  // The kept value is a row of 32-byte digests and one match is enough. With 64 bytes the offsets
  // are 0 and 32; a tail shorter than 32 is not compared.
  for (std::size_t off = 0; off + want.size() <= kept.size(); off += want.size())
    if (std::equal(want.begin(), want.end(), kept.begin() + static_cast<std::ptrdiff_t>(off))) return true;
  return false;
}

void remember_wraps(records::DeviceKeys& dk, std::initializer_list<const UnlockHeader*> headers) {
  crypto::Bytes all;
  for (const auto* h : headers) {
    auto d = wraps_digest(*h);
    all.insert(all.end(), d.begin(), d.end());
  }
  // Removing the earlier entries first leaves a single one of this name, the one wraps_match
  // finds.
  std::erase_if(dk.secrets, [](const records::LocalSecret& s) { return s.name == kWrapsDigestName; });
  dk.secrets.push_back(records::LocalSecret{std::string(kWrapsDigestName), SecretBytes(all)});
}

VaultResult<SecretBytes> serialize_device_keys(const records::DeviceKeys& k) {
  ordered_json j;
  try {
    j["generation"] = k.generation;
    j["vk"] = byte_array(k.vk);
    j["fk"] = byte_array(k.fk);
    j["sign_private"] = byte_array(k.sign_private);
    j["kex_private"] = byte_array(k.kex_private);
    // Absent optional parts are written as null, so the member is present either way.
    j["recovery"] = k.recovery ? byte_array(*k.recovery) : ordered_json(nullptr);
    j["next"] = k.next ? ordered_json{{"generation", k.next->generation}, {"vk", byte_array(k.next->vk)}}
                       : ordered_json(nullptr);
    j["enrollment"] = k.enrollment ? ordered_json{{"vault_id", byte_array(k.enrollment->vault_id.bytes())},
                                                  {"created_at", k.enrollment->created_at},
                                                  {"secret", byte_array(k.enrollment->secret)}}
                                   : ordered_json(nullptr);
    ordered_json secrets = ordered_json::array();
    for (const auto& s : k.secrets) secrets.push_back(ordered_json{{"name", s.name}, {"value", byte_array(s.value)}});
    j["secrets"] = std::move(secrets);
    // The text must be made before scrub, which zeroes the numbers in the tree. The catch branch
    // scrubs too, since a failure halfway leaves key bytes in it.
    auto out = dump_secret(j);
    scrub(j);
    return out;
  } catch (...) {
    scrub(j);
    return verr(kInvalid);
  }
}

// Whatever the reader objects to becomes one document error; its own detail is dropped.
VaultResult<records::DeviceKeys> parse_device_keys(crypto::ByteView json) {
  auto r = records::DeviceKeys::deserialize(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  if (!r) return verr(kInvalid);
  return std::move(*r);
}

VaultResult<void> save_device_keys(const std::filesystem::path& dir, const key_tree::LocalKeys& keys,
                                   const records::DeviceKeys& dk) {
  auto json = TRY(serialize_device_keys(dk));
  // The kind and the 0 are the same values load_device_keys passes when opening. Just the sealed
  // bytes go on to the file write.
  auto sealed = TRY(sealed_files::seal(keys, sealed_files::kind_device_keys, 0, json));
  return sealed_files::write_file_atomic(dir / "device.keys", sealed);
}

VaultResult<records::DeviceKeys> load_device_keys(const std::filesystem::path& dir, const key_tree::LocalKeys& keys) {
  auto bytes = TRY(sealed_files::read_file(dir / "device.keys", kDeviceKeysFileLimit));
  // Opening comes before parsing, so keys derived from another master key fail with
  // authentication_failed and the JSON reader sees nothing.
  auto plain = TRY(sealed_files::open_sealed(keys, sealed_files::kind_device_keys, 0, bytes));
  return parse_device_keys(plain);
}

}  // namespace korvane::vault::unlock
