/*
 * Reads and writes two kinds of settings by different routes. The device-local functions load the
 * whole local store as one JSON object, work on the single key they need, save the object back
 * only if it changed, and pass it to scrub before they return. The portable functions decode the
 * document's settings root and hand the old and new forms to the journal. Writers check their
 * input before they load anything, and stored data that does not decode as a record is reported as
 * newer_writer_required, not overwritten.
 */
#include "vault/ops/settings_ops.h"

#include <nlohmann/json.hpp>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/records/decode_entry.h"
#include "vault/ops/settings_rules.h"
#include "vault/records/text_rules.h"
#include "vault/records/host.h"
#include "vault/records/json/strict_json.h"
#include "vault/records/settings_keys.h"
#include "vault/storage/journal_settings.h"
#include "vault/storage/local_store_object.h"

namespace korvane::vault::ops::settings {
namespace {

using K = VaultError::Kind;

VaultResult<Value> load_store(const storage::Storage& s) { return storage::local_store::load(s); }
VaultResult<void> save_store(const storage::Storage& s, const Value& object) { return storage::local_store::save(s, object); }

}  // namespace

VaultResult<records::LocalSettings> load_local(storage::Storage& s) {
  auto store = TRY(load_store(s));
  auto it = store.find("settings");
  // Stays at the record's defaults when nothing has been stored yet, which is not an error.
  records::LocalSettings out;
  if (it != store.end()) {
    auto r = records::LocalSettings::deserialize(*it);
    if (!r) {
      records::json::scrub(store);
      return verr(K::newer_writer_required);
    }
    // The values are taken out of store before scrub runs on it; the failing branch above scrubs
    // for itself because it returns early.
    out = std::move(*r);
  }
  records::json::scrub(store);
  return out;
}

VaultResult<void> update_local(storage::Storage& s, const records::LocalSettings& next) {
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  TRY(validate_local(next));
  auto store = TRY(load_store(s));
  if (!store.contains("settings")) store["settings"] = Value::object();
  // Refers into store, so the edits below are already part of the object that save_store gets.
  Value& current = store["settings"];
  if (!current.is_object()) {
    records::json::scrub(store);
    return verr(K::document_invalid);
  }
  // Copied after the empty object may have been added: if the new settings are all at their
  // defaults, both sides are empty and no file is written just for the added key.
  Value before = current;
  const Value fresh = next.to_value();
  // Merged key by key instead of assigning the whole object. A stored key that is neither in the
  // new form nor in local_settings_keys() is left as it was.
  for (const auto& [key, value] : fresh.items()) current[key] = value;
  // A value at its default is left out of the record's form: its stored key
  // goes, or the old value would stay.
  for (const auto key : records::local_settings_keys())
    if (!fresh.contains(std::string(key))) current.erase(std::string(key));
  VaultResult<void> result{};
  if (current != before) result = save_store(s, store);
  records::json::scrub(store);
  return result;
}

VaultResult<std::optional<std::string>> last_attached_key(storage::Storage& s, const RecordId& id) {
  auto store = TRY(load_store(s));
  // A missing map or a missing id leaves this as "none"; a value of the wrong type turns it into
  // an error.
  VaultResult<std::optional<std::string>> out = std::nullopt;
  auto it = store.find("last_attached_key");
  if (it != store.end()) {
    if (!it->is_object()) {
      out = verr(K::newer_writer_required);
    } else if (auto e = it->find(id.to_string()); e != it->end()) {
      if (e->is_string()) out = std::optional(e->get<std::string>());
      else out = verr(K::newer_writer_required);
    }
  }
  records::json::scrub(store);
  return out;
}

VaultResult<void> set_last_attached_key(storage::Storage& s, const RecordId& id, const std::string& session_key) {
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  if (!records::text::is_valid_text(session_key, 1, 4096)) return std::unexpected(VaultError::invalid("session_key"));
  auto store = TRY(load_store(s));
  if (!store.contains("last_attached_key")) store["last_attached_key"] = Value::object();
  Value& map = store["last_attached_key"];
  // Failures are kept here instead of returned at once, so that each branch below reaches the
  // scrub.
  VaultResult<void> result{};
  const std::string key = id.to_string();
  if (!map.is_object()) {
    result = verr(K::newer_writer_required);
  } else if (auto e = map.find(key); e != map.end() && !e->is_string()) {
    result = verr(K::newer_writer_required);
  } else if (e == map.end() || e->get<std::string>() != session_key) {
    map[key] = session_key;
    result = save_store(s, store);
  }
  records::json::scrub(store);
  return result;
}

VaultResult<records::Settings> read_settings(const storage::Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  auto tree = records::entry_tree(crdt::Value(s.vdoc().doc.root(doc::roots::settings).deep_value()));
  if (!tree) return verr(K::document_invalid);
  auto r = records::Settings::deserialize(*tree);
  if (!r) return verr(K::newer_writer_required);
  return std::move(*r);
}

VaultResult<void> update_portable(storage::Storage& s, const records::Settings& next) {
  TRY(validate_portable(next));
  // Gives the stored side of the comparison and also covers a closed storage. If the stored
  // settings cannot be read, the update stops here and nothing is committed.
  auto current = TRY(read_settings(s));
  Value before = current.to_value(), after = next.to_value();
  if (!before.is_object() || !after.is_object()) return verr(K::document_invalid);
  return storage::journal::commit_settings(s, before, after);
}

VaultResult<std::optional<std::uint32_t>> scrollback_for_host(const storage::Storage& s, const RecordId& host_id) {
  if (s.closed()) return verr(K::storage_failed);
  auto host = TRY(doc::get<records::Host>(s.vdoc(), host_id));
  if (!host) return std::nullopt;
  // Returns before the portable settings are read, so a host with its own value gets an answer
  // even if those do not decode.
  if (host->scrollback_lines) return host->scrollback_lines;
  auto settings = TRY(read_settings(s));
  return std::optional(settings.terminal_scrollback_lines);
}

}  // namespace korvane::vault::ops::settings
