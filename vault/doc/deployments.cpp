/*
 * Reads, writes and lists the entries of the key_deployments root. read_deployment is the shared
 * decoder: put_deployment uses it to get the form to diff against, and live_deployments uses it
 * once an entry's key and tombstones have been checked. key_deployments turns that listing into
 * JSON and adds the two ids, which it takes from the entry key.
 */
#include "vault/doc/deployments.h"

#include <algorithm>

#include "vault/records/decode_entry.h"

namespace korvane::vault::doc {
using K = VaultError::Kind;

VaultResult<std::optional<records::KeyDeployment>> read_deployment(const VaultDoc& vd, std::string_view key) {
  auto root = vd.doc.root(doc::roots::key_deployments);
  auto e = root.get(key);
  if (e.absent()) return std::optional<records::KeyDeployment>{};
  auto m = root.get_map(key);
  if (!e.is_container() || !m) return verr(K::document_invalid);
  auto r = TRY(records::decode_entry<records::KeyDeployment>(crdt::Value(m->deep_value())));
  return std::optional<records::KeyDeployment>(r);
}

VaultResult<void> put_deployment(VaultDoc& vd, std::string_view key, const records::KeyDeployment& dep) {
  if (vd.writer_outdated) return verr(K::newer_writer_required);
  auto root = vd.doc.root(doc::roots::key_deployments);
  auto stored = TRY(read_deployment(vd, key));
  // With nothing stored, the new form is diffed against an empty object.
  Json old_json = Json::object(), new_json;
  try {
    if (stored) old_json = stored->to_value();
    new_json = dep.to_value();
  } catch (...) {
    return verr(K::document_invalid);
  }
  // An equal form returns before any write, so saving the same deployment twice leaves the
  // document untouched.
  if (stored && json_equal(old_json, new_json)) return {};
  // The limit stops new entries only; an existing one can still be updated when the root is full.
  if (!stored && root.size() >= kMaxRootEntries) return verr(K::input_too_large);
  auto child = root.child_map(key);
  if (!child) return verr(K::document_invalid);
  return write_value(*child, old_json, new_json);
}

VaultResult<std::vector<LiveDeployment>> live_deployments(const VaultDoc& vd, Malformed malformed) {
  const bool skip = malformed == Malformed::skipped;
  auto keys = vd.doc.root(doc::roots::key_deployments).keys();
  std::sort(keys.begin(), keys.end());
  // The text must equal what the parsed id prints, so one id cannot appear under two spellings.
  auto canonical = [](std::string_view t) -> std::optional<RecordId> {
    auto id = RecordId::parse(t);
    if (!id || id->to_string() != t) return std::nullopt;
    return id;
  };
  std::vector<LiveDeployment> out;
  for (const auto& key : keys) {
    auto colon = key.find(':');
    if (colon == std::string::npos) {
      if (skip) continue;
      return verr(K::document_invalid);
    }
    auto key_id = canonical(std::string_view(key).substr(0, colon));
    auto host_id = canonical(std::string_view(key).substr(colon + 1));
    if (!key_id || !host_id) {
      if (skip) continue;
      return verr(K::document_invalid);
    }
    // Checked before decoding, so a damaged entry of a deleted key or host cannot fail the
    // listing.
    if (is_tombstoned(vd, key_id->to_string()) || is_tombstoned(vd, host_id->to_string())) continue;
    auto dep = read_deployment(vd, key);
    if (!dep) {
      if (skip || dep.error().kind == K::newer_writer_required) continue;
      return std::unexpected(dep.error());
    }
    if (!*dep) {
      if (skip) continue;
      return verr(K::document_invalid);
    }
    out.push_back({*key_id, *host_id, std::move(**dep)});
  }
  return out;
}

// Uses the default `refused`, so one malformed entry fails the export before anything is appended
// to `out`.
VaultResult<void> key_deployments(const VaultDoc& vd, std::vector<doc::Json>& out) {
  auto live = TRY(doc::live_deployments(vd));
  for (const auto& e : live) {
    doc::Json j = e.deployment.to_value();
    j["key_id"] = e.key_id.to_string();
    j["host_id"] = e.host_id.to_string();
    out.push_back(std::move(j));
  }
  return {};
}

}  // namespace korvane::vault::doc
