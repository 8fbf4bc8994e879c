/*
 * Creates new vault documents and checks imported ones before anything else uses them. Both paths
 * touch the roots in the same order and then deal with "meta", which holds the vault id and the
 * schema versions. A document that needs a newer reader is refused, while one that needs a newer
 * writer is accepted and flagged through writer_outdated.
 */
#include "vault/doc/vault_doc.h"

namespace korvane::vault::doc {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;
}

void touch_roots(const crdt::Doc& d) {
  for (auto name : kRootOrder) (void)d.root(name);
}

VaultResult<VaultDoc> init_meta(const RecordId& vault_id, std::int64_t created_at) {
  VaultDoc vd;
  touch_roots(vd.doc);
  auto meta = vd.doc.root(doc::roots::meta);
  if (!meta.set("vault_id", vault_id.to_string())) return verr(kInvalid);
  // A negative time is stored as 0.
  if (!meta.set("created_at", created_at < 0 ? std::int64_t{0} : created_at)) return verr(kInvalid);
  auto schema = meta.child_map("schema");
  if (!schema) return verr(kInvalid);
  // Versions are stored as map keys, so the reader looks at the keys and ignores the value true.
  for (auto key : {"min_reader", "min_writer"}) {
    auto m = schema->child_map(key);
    if (!m || !m->set("1", true)) return verr(kInvalid);
  }
  vd.doc.commit();
  return vd;
}

// Takes decimal digits after at most one plus sign: "+12" and "012" both give 12, while "", "+"
// and "4294967296" give nothing.
std::optional<std::uint32_t> parse_version_key(std::string_view key) noexcept {
  if (!key.empty() && key[0] == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v stays within 32 bits before the next multiplication and the
    // 64-bit sum cannot overflow.
    if (v > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

VaultResult<std::uint32_t> schema_version(const crdt::Map& schema, std::string_view key) {
  auto m = schema.get_map(key);
  if (!m) return verr(kInvalid);
  // The highest key wins, and an empty map counts as version 1.
  std::uint32_t best = 1;
  for (const auto& k : m->keys()) {
    auto v = parse_version_key(k);
    if (!v) return verr(kInvalid);
    best = std::max(best, *v);
  }
  return best;
}

VaultResult<void> read_meta(VaultDoc& vd, const RecordId& vault_id) {
  auto meta = vd.doc.root(doc::roots::meta);
  auto id = meta.get("vault_id");
  // Points into id, which must outlive it.
  auto* text = id.is_value() ? id.value.get_if<std::string>() : nullptr;
  if (!text || *text != vault_id.to_string()) return verr(kInvalid);
  auto schema = meta.get_map("schema");
  if (!schema) return verr(kInvalid);
  auto reader = TRY(schema_version(*schema, "min_reader"));
  // Checked before the root sizes and the writer version, so a document that is too new is
  // reported as such first.
  if (reader > kReaderVersion) return std::unexpected(VaultError::schema_too_new(reader));
  for (auto name : kRootOrder)
    if (vd.doc.root(name).size() > kMaxRootEntries) return verr(VaultError::Kind::input_too_large);
  auto writer = TRY(schema_version(*schema, "min_writer"));
  vd.writer_outdated = writer > kWriterVersion;
  return {};
}

VaultResult<VaultDoc> import_checked(const RecordId& vault_id, crypto::ByteView bytes) {
  // The size limit comes before parsing, so oversized input is never decoded.
  if (bytes.size() > kMaxImportBytes) return verr(VaultError::Kind::input_too_large);
  auto d = crdt::Doc::from_bytes(bytes);
  if (!d) return verr(kInvalid);
  touch_roots(*d);
  VaultDoc vd{std::move(*d), false};
  TRY(read_meta(vd, vault_id));
  return vd;
}

}  // namespace korvane::vault::doc
