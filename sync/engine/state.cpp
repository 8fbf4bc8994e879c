/*
 * Turns a vault's sync state into JSON and back, and loads and stores it under the vault lock.
 * Reading goes through small checked readers that throw Unreadable on a wrong type or range;
 * state_from_json catches that and returns none, which loading turns into the default state.
 * Writing builds the whole object first and goes to the store once that has worked. A field added
 * to the state needs code in both read_state and state_to_json, under the same key.
 */
#include "sync/engine/state.h"

#include <charconv>
#include <limits>

#include "common/text.h"
#include "sync/membership/rotation.h"

namespace korvane::sync::engine {

namespace {

using Json = nlohmann::ordered_json;

// Any rule broken makes the whole record unreadable.
struct Unreadable {};

// The result points into o and is valid as long as o is left unchanged; null means the key is
// missing.
const Json* member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
const Json& required(const Json& o, const char* key) {
  const Json* v = member(o, key);
  if (!v) throw Unreadable{};
  return *v;
}

// Negative numbers and fractions fail the type test. The range test comes before a caller narrows
// the value, so 4294967296 read as 32 bits is refused and not cut to 0.
std::uint64_t unsigned_of(const Json& v, std::uint64_t max) {
  if (!v.is_number_unsigned()) throw Unreadable{};
  const auto n = v.get<std::uint64_t>();
  if (n > max) throw Unreadable{};
  return n;
}
std::uint32_t u32_of(const Json& v) { return static_cast<std::uint32_t>(unsigned_of(v, 0xffffffffu)); }
std::uint64_t u64_of(const Json& v) { return unsigned_of(v, std::numeric_limits<std::uint64_t>::max()); }
std::int64_t i64_of(const Json& v) {
  // The JSON library holds a parsed non-negative integer as unsigned, so ordinary positive values
  // come this way. 9223372036854775808 is one past the largest signed value and is refused before
  // the cast could make it negative.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unreadable{};
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) throw Unreadable{};
  return v.get<std::int64_t>();
}
bool bool_of(const Json& v) {
  if (!v.is_boolean()) throw Unreadable{};
  return v.get<bool>();
}
std::string text_of(const Json& v) {
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}
const Json& object_of(const Json& v) {
  if (!v.is_object()) throw Unreadable{};
  return v;
}
// Treats null like a missing key. Fields read without this test, such as initialized or cache, may
// be missing, but a null there makes the record unreadable.
bool absent(const Json* v) { return !v || v->is_null(); }

Stamp stamp_of(const Json& v) {
  object_of(v);
  Stamp s;
  s.size = u64_of(required(v, "size"));
  if (const Json* x = member(v, "version"); !absent(x)) s.version = text_of(*x);
  return s;
}
Failure failure_of(const Json& v) {
  object_of(v);
  return Failure{stamp_of(required(v, "stamp")), u32_of(required(v, "runs"))};
}
CacheEntry cache_of(const Json& v) {
  object_of(v);
  CacheEntry c;
  c.stamp = stamp_of(required(v, "stamp"));
  const auto kind = text_of(required(v, "kind"));
  if (kind == "log") c.kind = CacheKind::log;
  else if (kind == "snapshot") c.kind = CacheKind::snapshot;
  else throw Unreadable{};
  const Json& spans = required(v, "spans");
  if (!spans.is_array()) throw Unreadable{};
  for (const auto& x : spans) {
    object_of(x);
    c.spans.push_back({u64_of(required(x, "peer")), u32_of(required(x, "start")), u32_of(required(x, "end"))});
  }
  c.created_at = i64_of(required(v, "created_at"));
  return c;
}
TargetConfig target_of(const Json& v) {
  auto t = storage::target_from_json(v);
  if (!t) throw Unreadable{};
  return *t;
}
// Comparing with to_string means two different keys cannot name the same id. Character 14 is the
// version digit, after 8 + 1 + 4 + 1 characters, and the length test before it keeps the index in
// range.
RecordId id_of(const std::string& key) {
  auto id = RecordId::parse(key);
  // Only the canonical text form of a version 7 id.
  if (!id || id->to_string() != key || key.size() != 36 || key[14] != '7') throw Unreadable{};
  return *id;
}
std::map<RecordId, std::int64_t> id_times_of(const Json& v) {
  std::map<RecordId, std::int64_t> out;
  for (const auto& [k, x] : object_of(v).items()) out[id_of(k)] = i64_of(x);
  return out;
}
template <class T, class F>
std::map<std::string, T> text_map_of(const Json& v, F read) {
  std::map<std::string, T> out;
  for (const auto& [k, x] : object_of(v).items()) out[k] = read(x);
  return out;
}

// A missing key leaves the member at its default, so a shorter record still reads. Keys not named
// here are ignored, and a state saved from the result no longer holds them.
PersistedState read_state(const Json& j) {
  PersistedState s;
  object_of(j);
  if (const Json* v = member(j, "target"); !absent(v)) s.target = target_of(*v);
  if (const Json* v = member(j, "initialized")) s.initialized = bool_of(*v);
  if (const Json* v = member(j, "generation")) s.generation = u32_of(*v);
  if (const Json* v = member(j, "meta_revision")) s.meta_revision = u64_of(*v);
  if (const Json* v = member(j, "last_meta"); !absent(v)) s.last_meta = text_of(*v);
  if (const Json* v = member(j, "last_remote_vv")) {
    for (const auto& [k, x] : object_of(*v).items()) {
      std::uint64_t peer = 0;
      auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), peer);
      // The whole key has to be a number: 12a stops at the a, short of the end, and a value past
      // 64 bits sets ec.
      if (k.empty() || ec != std::errc{} || end != k.data() + k.size()) throw Unreadable{};
      s.last_remote_vv[peer] = u32_of(x);
    }
  }
  if (const Json* v = member(j, "cache")) s.cache = text_map_of<CacheEntry>(*v, cache_of);
  if (const Json* v = member(j, "failures")) s.failures = text_map_of<Failure>(*v, failure_of);
  if (const Json* v = member(j, "corrupt")) s.corrupt = text_map_of<Stamp>(*v, stamp_of);
  if (const Json* v = member(j, "last_seq")) s.last_seq = u64_of(*v);
  if (const Json* v = member(j, "last_snapshot_time")) s.last_snapshot_time = u64_of(*v);
  if (const Json* v = member(j, "device_seen")) s.device_seen = id_times_of(*v);
  if (const Json* v = member(j, "unknown_files")) s.unknown_files = id_times_of(*v);
  if (const Json* v = member(j, "last_success_at"); !absent(v)) s.last_success_at = i64_of(*v);
  if (const Json* v = member(j, "removed")) s.removed = bool_of(*v);
  if (const Json* v = member(j, "meta_failures"); !absent(v)) s.meta_failures = failure_of(*v);
  if (const Json* v = member(j, "joining"); !absent(v)) s.joining = target_of(*v);
  return s;
}

Json stamp_json(const Stamp& s) {
  Json j;
  j["size"] = s.size;
  j["version"] = s.version ? Json(*s.version) : Json(nullptr);
  return j;
}
Json failure_json(const Failure& f) {
  Json j;
  j["stamp"] = stamp_json(f.stamp);
  j["runs"] = f.runs;
  return j;
}
// There are two kinds of empty here: a JSON null stands for no target, while an empty optional
// means the path cannot be written. The JSON library's dump throws by default on text that is not
// UTF-8, so the path is tested first.
std::optional<Json> target_or_null(const std::optional<TargetConfig>& t) {
  if (!t) return Json(nullptr);
  if (const auto* f = std::get_if<storage::FolderTarget>(&*t); f && !text::is_valid_utf8(f->path)) return std::nullopt;
  return storage::target_to_json(*t);
}
Json id_times_json(const std::map<RecordId, std::int64_t>& m) {
  // Starts as an object so that an empty map is not written as null, which object_of would refuse
  // on reading.
  Json j = Json::object();
  for (const auto& [id, t] : m) j[id.to_string()] = t;
  return j;
}

}  // namespace

std::optional<Json> state_to_json(const PersistedState& s) {
  auto target = target_or_null(s.target);
  auto joining = target_or_null(s.joining);
  if (!target || !joining) return std::nullopt;
  // The ordered JSON type keeps keys as inserted, so the order of the assignments below is the
  // stored order.
  Json j;
  j["target"] = std::move(*target);
  j["initialized"] = s.initialized;
  j["generation"] = s.generation;
  j["meta_revision"] = s.meta_revision;
  j["last_meta"] = s.last_meta ? Json(*s.last_meta) : Json(nullptr);
  // Peers in numeric order, which is not the text order of their keys.
  Json vv = Json::object();
  // Peer 9 is written before peer 10, where text order would put 10 first.
  for (const auto& [peer, n] : s.last_remote_vv) vv[std::to_string(peer)] = n;
  j["last_remote_vv"] = std::move(vv);
  Json cache = Json::object();
  for (const auto& [key, c] : s.cache) {
    Json e;
    e["stamp"] = stamp_json(c.stamp);
    e["kind"] = c.kind == CacheKind::log ? "log" : "snapshot";
    Json spans = Json::array();
    for (const auto& sp : c.spans) spans.push_back(Json{{"peer", sp.peer}, {"start", sp.start}, {"end", sp.end}});
    e["spans"] = std::move(spans);
    e["created_at"] = c.created_at;
    cache[key] = std::move(e);
  }
  j["cache"] = std::move(cache);
  Json failures = Json::object();
  for (const auto& [key, f] : s.failures) failures[key] = failure_json(f);
  j["failures"] = std::move(failures);
  Json corrupt = Json::object();
  for (const auto& [key, st] : s.corrupt) corrupt[key] = stamp_json(st);
  j["corrupt"] = std::move(corrupt);
  j["last_seq"] = s.last_seq;
  j["last_snapshot_time"] = s.last_snapshot_time;
  j["device_seen"] = id_times_json(s.device_seen);
  j["unknown_files"] = id_times_json(s.unknown_files);
  j["last_success_at"] = s.last_success_at ? Json(*s.last_success_at) : Json(nullptr);
  j["removed"] = s.removed;
  j["meta_failures"] = s.meta_failures ? failure_json(*s.meta_failures) : Json(nullptr);
  j["joining"] = std::move(*joining);
  return j;
}

std::optional<PersistedState> state_from_json(const Json& j) {
  // The library's own exceptions are caught along with Unreadable, so neither reaches the caller;
  // others, such as running out of memory, pass through.
  try {
    return read_state(j);
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

SyncResult<PersistedState> load_persisted_state(VaultAccess& vault) {
  return locked(vault, [](Storage& s) -> vault::VaultResult<PersistedState> {
    auto entry = TRY(membership::get_sync_entry(s));
    if (!entry) return PersistedState{};
    // The fallback is for the record as a whole: one bad field also loses the target and the
    // cache.
    return state_from_json(*entry).value_or(PersistedState{});
  });
}

SyncResult<void> save_persisted_state(VaultAccess& vault, const PersistedState& state) {
  // Built before the lock is taken, so a state that cannot be written fails without touching the
  // vault.
  auto j = state_to_json(state);
  if (!j)
    return std::unexpected(membership::sync_error_of(vault::VaultError::of(vault::VaultError::Kind::document_invalid)));
  return locked(vault, [&](Storage& s) { return membership::put_sync_entry(s, std::optional<vault::Value>(std::move(*j))); });
}

}  // namespace korvane::sync::engine
