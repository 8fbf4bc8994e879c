#include "vault/inventory/deployments.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vault/devices/devices.h"
#include "vault/doc/deployments.h"
#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/row_order.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::inventory {
namespace {
using K = VaultError::Kind;
namespace kl = ::korvane::keys;

// C0, DEL and C1 controls; the text is UTF-8, so C1 is 0xC2 0x80..0x9F.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
  }
  return false;
}

template <class E, std::size_t N>
std::optional<E> enum_text(const std::optional<Value>& v, const std::array<std::string_view, N>& names) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& t = v->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == t) return static_cast<E>(i);
  return std::nullopt;
}

constexpr std::array<std::string_view, 5> kBackends{"secure_enclave", "tpm2", "android_keystore",
                                                    "android_strong_box", "windows_cng"};
constexpr std::array<std::string_view, 2> kStates{"active", "invalidated"};
}  // namespace

VaultResult<std::vector<std::pair<RecordId, records::KeyDeployment>>> deployments_for_key(const storage::Storage& s,
                                                                                 const RecordId& key_id) {
  if (s.closed()) return verr(K::storage_failed);
  auto entries = TRY(doc::live_deployments(s.vdoc(), doc::Malformed::skipped));
  std::vector<std::pair<RecordId, records::KeyDeployment>> out;
  for (auto& e : entries)
    if (e.key_id == key_id) out.emplace_back(e.host_id, e.deployment);
  return out;
}

VaultResult<std::map<RecordId, std::vector<RecordId>>> deployed_hosts(const doc::VaultDoc& vd) {
  auto entries = TRY(doc::live_deployments(vd));
  std::map<RecordId, std::vector<RecordId>> out;
  for (auto& e : entries)
    if (e.deployment.state == records::DeploymentState::deployed) out[e.key_id].push_back(e.host_id);
  return out;
}

VaultResult<void> record_deployment(storage::Storage& s, const RecordId& key_id, const RecordId& host_id,
                                    records::DeploymentState state, std::int64_t checked_at_ms) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  const records::KeyDeployment dep{state, checked_at_ms, s.header().device_id};
  const auto entry = records::KeyDeployment::entry_text(key_id, host_id);
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return doc::put_deployment(vd, entry, dep); });
}

VaultResult<std::vector<KeyInventoryRow>> list_deployments(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto index = TRY(deployed_hosts(s.vdoc()));
  auto listed = TRY(doc::list<records::Metadata>(s.vdoc()));
  std::vector<KeyInventoryRow> rows;
  for (auto& e : listed) {
    auto* m = std::get_if<records::Metadata>(&e);
    if (!m) continue;
    auto kind = classify_kind(m->kind);
    if (!kind) continue;
    auto key = kl::decode_public_key(m->public_key);
    if (!key) return verr(K::document_invalid);
    KeyInventoryRow row;
    row.id = m->id;
    row.created_at = m->created_at;
    row.name = m->name;
    row.key_class = kind->key_class;
    row.public_only = kind->public_only;
    row.algorithm = std::string(algorithm_name(*key));
    row.fingerprint = kl::fingerprint(m->public_key);
    std::string comment = m->comment.value_or("");
    // One bad comment must not hide every key from the user.
    if (has_control(comment)) {
      comment.clear();
      row.comment_left_out = true;
    }
    row.public_line = kl::format_public_key_line(*key, comment);
    row.public_key = m->public_key;
    if (auto it = index.find(m->id); it != index.end()) row.deployed_on = it->second;
    if (kind->key_class == KeyClass::hardware) {
      row.backend = enum_text<records::HardwareBackend>(m->platform, kBackends);
      row.state = enum_text<records::KeyState>(m->state, kStates).value_or(records::KeyState::active);
      if (m->device_id) row.device_name = TRY(devices::name_of(s, *m->device_id));
    }
    if (kind->key_class == KeyClass::security_key && m->flags && m->flags->is_number_integer() &&
        m->flags->get<std::int64_t>() >= 0 && m->flags->get<std::int64_t>() <= 0xff) {
      auto flags = m->flags->get<std::int64_t>();
      row.touch_required = (flags & 0x01) != 0;
      row.verification_required = (flags & 0x04) != 0;
    }
    if (m->confirm_policy)
      if (auto p = records::ConfirmPolicy::deserialize(*m->confirm_policy)) row.confirm_policy = *p;
    rows.push_back(std::move(row));
  }
  sort_rows(rows, [](const KeyInventoryRow& r) { return static_cast<int>(r.key_class); });
  return rows;
}

}  // namespace korvane::vault::inventory
