/*
 * Finds a layer's parameter map in the vault document and reads the sealed password from it.
 * `stored_password` goes through `layer_map`, so a missing or tombstoned host or group fails
 * before any password is looked for. `sealing_place` and `sealing_record` give the names and the
 * id that belong to the same layer's seal.
 */
#include "vault/params/stored.h"

#include "vault/doc/records_access.h"

namespace korvane::vault::params {
namespace {
using K = VaultError::Kind;
}


VaultResult<std::optional<crdt::Map>> layer_map(const doc::VaultDoc& vd, const ParamLayer& layer, bool create) {
  // The defaults live directly under the settings root, so they need no id or tombstone check; a
  // host or group replaces both `record` and `key` below.
  crdt::Map record = vd.doc.root(doc::roots::settings);
  std::string_view key = "defaults";
  if (layer.kind != ParamLayer::Kind::defaults) {
    const std::string id_text = layer.id.to_string();
    if (doc::is_tombstoned(vd, id_text)) return std::unexpected(VaultError::invalid("id"));
    auto root = vd.doc.root(layer.kind == ParamLayer::Kind::host ? doc::roots::hosts : doc::roots::groups);
    auto e = root.get(id_text);
    if (e.absent()) return std::unexpected(VaultError::invalid("id"));
    auto m = TRY(doc::child_map(root, id_text));
    record = std::move(*m);
    key = "params";
  }
  if (create) {
    auto m = record.child_map(key);
    if (!m) return verr(K::document_invalid);
    return std::optional<crdt::Map>(std::move(*m));
  }
  return doc::child_map(record, key);
}



// Hosts and groups share the field path, so the container is what tells their seals apart.
SealingPlace sealing_place(const ParamLayer& layer) {
  switch (layer.kind) {
    case ParamLayer::Kind::host: return {doc::roots::hosts, "params.password"};
    case ParamLayer::Kind::group: return {doc::roots::groups, "params.password"};
    case ParamLayer::Kind::defaults: break;
  }
  return {doc::roots::settings, "defaults.password"};
}

RecordId sealing_record(const ParamLayer& layer) {
  return layer.kind == ParamLayer::Kind::defaults ? RecordId{} : layer.id;
}

VaultResult<std::optional<crypto::Bytes>> stored_password(const ParamLayer& layer, const doc::VaultDoc& vd) {
  auto m = TRY(params::layer_map(vd, layer, false));
  if (!m) return std::optional<crypto::Bytes>{};
  auto e = m->get("password");
  if (e.absent()) return std::optional<crypto::Bytes>{};
  // A missing map, a missing key and a null value all mean "no password". Anything else that is
  // not bytes is an error: taken as "none", it would let the effective-parameter walk move on to a
  // farther layer's password.
  if (!e.is_value()) return verr(K::authentication_failed);
  if (std::holds_alternative<std::monostate>(e.value.v)) return std::optional<crypto::Bytes>{};
  const auto* b = std::get_if<crdt::Bytes>(&e.value.v);
  if (!b) return verr(K::authentication_failed);
  return std::optional<crypto::Bytes>(crypto::Bytes(b->begin(), b->end()));
}

}  // namespace korvane::vault::params
