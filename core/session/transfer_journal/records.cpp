/*
 * Turns journal records into lines of JSON and back. to_json builds an ordered object from the
 * variant and dumps it; parse_line parses the text, refuses repeated keys, then hands the object
 * to read_record, which picks the grammar by the "record" tag. The small readers signal a refusal
 * by throwing Bad, and parse_line turns that into an invalid_input result. Both directions share
 * the constant name tables and keep no state between calls.
 */
#include "core/session/transfer_journal/records.h"

#include <array>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::core::session::transfer_journal {
namespace {

using json = nlohmann::ordered_json;

// A name's position is its enumerator's numeric value: text_of indexes with it and enum_from casts
// the position back. A name inserted out of step with the enum would change what lines already on
// disk mean; "paused" sits at 7 because JobState::paused is 7.
constexpr std::array<std::string_view, 2> kDirections{"upload", "download"};
constexpr std::array<std::string_view, 4> kChoices{"ask", "overwrite", "keep_both", "skip"};
constexpr std::array<std::string_view, 12> kStates{"queued",  "preflight", "conflict", "running",
                                                   "finalizing", "retrying", "waiting_for_connection", "paused",
                                                   "done",    "skipped",   "failed",   "cancelled"};

template <class E, std::size_t N>
std::optional<E> enum_from(const std::array<std::string_view, N>& names, std::string_view t) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == t) return E(i);
  return std::nullopt;
}

// Starts from an explicit array so that empty bytes are written as [] and not as null, which
// read_bytes refuses.
json bytes_json(const Bytes& b) {
  json a = json::array();
  for (auto v : b) a.push_back(v);
  return a;
}

json identity_json(const PartialIdentity& id) {
  json o = json::object();
  o["volume"] = id.volume;
  o["file"] = id.file;
  o["created_ns"] = id.created_ns ? json(*id.created_ns) : json(nullptr);
  return o;
}

template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// ---- reading ----

struct Bad {};

const json& field(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end()) throw Bad{};
  return *it;
}
// Absent and null both count as none, so to_json may leave out upload_target yet write an unknown
// size as null. The check also guards the o["..."] lookups in read_record: on a const object that
// operator requires the key to exist.
bool present(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && !it->is_null();
}

std::uint64_t read_u64(const json& v) {
  if (!v.is_number_unsigned()) throw Bad{};
  return v.get<std::uint64_t>();
}
// The parser stores non-negative integers as unsigned, so both kinds must be taken: 5 goes through
// the first branch, -5 through the last line. 9223372036854775808, one above INT64_MAX, is refused
// instead of wrapping to a negative number.
std::int64_t read_i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(INT64_MAX)) throw Bad{};
    return std::int64_t(u);
  }
  if (!v.is_number_integer()) throw Bad{};
  return v.get<std::int64_t>();
}
std::string read_text(const json& v) {
  if (!v.is_string()) throw Bad{};
  return v.get<std::string>();
}
RecordId read_id(const json& v) {
  auto id = RecordId::parse(read_text(v));
  if (!id) throw Bad{};
  return *id;
}
Bytes read_bytes(const json& v) {
  if (!v.is_array()) throw Bad{};
  Bytes b;
  b.reserve(v.size());
  for (const auto& x : v) {
    auto n = read_u64(x);
    // Checked before the narrowing cast, or 256 would become byte 0 and the path would be a
    // different one.
    if (n > 255) throw Bad{};
    b.push_back(std::uint8_t(n));
  }
  return b;
}
template <class E, std::size_t N>
E read_enum(const std::array<std::string_view, N>& names, const json& v) {
  auto e = enum_from<E>(names, read_text(v));
  if (!e) throw Bad{};
  return *e;
}
PartialIdentity read_identity(const json& v) {
  if (!v.is_object()) throw Bad{};
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "volume" && it.key() != "file" && it.key() != "created_ns") throw Bad{};
  PartialIdentity id;
  id.volume = read_u64(field(v, "volume"));
  id.file = read_u64(field(v, "file"));
  if (present(v, "created_ns")) id.created_ns = read_u64(v["created_ns"]);
  return id;
}

// Refuses unknown keys, so a misspelt optional key fails the line instead of being read as absent.
// Missing keys are left to field().
void only_keys(const json& o, std::initializer_list<std::string_view> keys) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (auto k : keys) known |= it.key() == k;
    if (!known) throw Bad{};
  }
}

Record read_record(const json& o) {
  const std::string tag = read_text(field(o, "record"));
  if (tag == "header") {
    only_keys(o, {"record", "version", "job", "host", "direction"});
    Header h;
    auto v = read_u64(field(o, "version"));
    // Keeps 256 from narrowing to 0. A version up to 255 is passed on in the record without being
    // compared with kJournalVersion here.
    if (v > 255) throw Bad{};
    h.version = std::uint8_t(v);
    h.job = read_id(field(o, "job"));
    h.host = read_id(field(o, "host"));
    h.direction = read_enum<TransferDirection>(kDirections, field(o, "direction"));
    return h;
  }
  if (tag == "definition") {
    only_keys(o, {"record", "item", "remote", "local", "temporary", "upload_target", "peer_binding",
                  "partial_identity", "size", "mtime", "choice"});
    Definition d;
    d.item = read_id(field(o, "item"));
    d.remote = read_bytes(field(o, "remote"));
    d.local = read_bytes(field(o, "local"));
    d.temporary = read_bytes(field(o, "temporary"));
    if (present(o, "upload_target")) d.upload_target = read_bytes(o["upload_target"]);
    if (present(o, "peer_binding")) {
      auto b = read_bytes(o["peer_binding"]);
      // Must come before the copy: p holds exactly 32 bytes and std::copy does not check the end
      // of its destination.
      if (b.size() != 32) throw Bad{};
      PeerBinding p;
      std::copy(b.begin(), b.end(), p.begin());
      d.peer_binding = p;
    }
    if (present(o, "partial_identity")) d.partial_identity = read_identity(o["partial_identity"]);
    if (present(o, "size")) d.size = read_u64(o["size"]);
    if (present(o, "mtime")) d.mtime = read_i64(o["mtime"]);
    d.choice = read_enum<ConflictChoice>(kChoices, field(o, "choice"));
    return d;
  }
  if (tag == "replace_partial") {
    only_keys(o, {"record", "item", "identity", "ts"});
    return ReplacePartial{read_id(field(o, "item")), read_identity(field(o, "identity")), read_i64(field(o, "ts"))};
  }
  if (tag == "source") {
    only_keys(o, {"record", "item", "size", "mtime", "offset", "ts"});
    Source s;
    s.item = read_id(field(o, "item"));
    s.size = read_u64(field(o, "size"));
    if (present(o, "mtime")) s.mtime = read_i64(o["mtime"]);
    s.offset = read_u64(field(o, "offset"));
    s.ts = read_i64(field(o, "ts"));
    return s;
  }
  if (tag == "progress") {
    only_keys(o, {"record", "item", "offset", "state", "ts"});
    return Progress{read_id(field(o, "item")), read_u64(field(o, "offset")),
                    read_enum<JobState>(kStates, field(o, "state")), read_i64(field(o, "ts"))};
  }
  throw Bad{};
}

}  // namespace

std::string_view text_of(TransferDirection d) { return kDirections[std::size_t(d)]; }
std::string_view text_of(ConflictChoice c) { return kChoices[std::size_t(c)]; }
std::string_view text_of(JobState s) { return kStates[std::size_t(s)]; }

// Keys appear in the order of the assignments below, since ordered_json keeps insertion order.
// dump() throws on strings that are not UTF-8; the strings stored here are tags, enum names and
// identifiers, while paths go in as numbers.
std::string to_json(const Record& r) {
  json o = json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Header>) {
          o["record"] = "header";
          o["version"] = v.version;
          o["job"] = v.job.to_string();
          o["host"] = v.host.to_string();
          o["direction"] = text_of(v.direction);
        } else if constexpr (std::is_same_v<T, Definition>) {
          o["record"] = "definition";
          o["item"] = v.item.to_string();
          o["remote"] = bytes_json(v.remote);
          o["local"] = bytes_json(v.local);
          o["temporary"] = bytes_json(v.temporary);
          if (v.upload_target) o["upload_target"] = bytes_json(*v.upload_target);
          if (v.peer_binding) o["peer_binding"] = bytes_json(Bytes(v.peer_binding->begin(), v.peer_binding->end()));
          if (v.partial_identity) o["partial_identity"] = identity_json(*v.partial_identity);
          o["size"] = optional_json(v.size);
          o["mtime"] = optional_json(v.mtime);
          o["choice"] = text_of(v.choice);
        } else if constexpr (std::is_same_v<T, ReplacePartial>) {
          o["record"] = "replace_partial";
          o["item"] = v.item.to_string();
          o["identity"] = identity_json(v.identity);
          o["ts"] = v.ts;
        } else if constexpr (std::is_same_v<T, Source>) {
          o["record"] = "source";
          o["item"] = v.item.to_string();
          o["size"] = v.size;
          o["mtime"] = optional_json(v.mtime);
          o["offset"] = v.offset;
          o["ts"] = v.ts;
        } else {
          o["record"] = "progress";
          o["item"] = v.item.to_string();
          o["offset"] = v.offset;
          o["state"] = text_of(v.state);
          o["ts"] = v.ts;
        }
      },
      r);
  return o.dump();
}

Result<Record> parse_line(std::string_view line) {
  // Keys given twice are refused: the parser alone would keep the last one.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  // Keeps one set of keys per object still open, so a key may recur at another depth but not
  // within one object: {"size":1,"size":2} sets duplicate, while "file" inside an identity is held
  // apart from the outer keys. Keys arrive with their escapes decoded, so an escaped spelling
  // counts as the same key. Returning true keeps the parsed value in the result.
  auto watch = [&](int, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::object_start) keys.emplace_back();
    if (ev == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (ev == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  // The last argument turns parse exceptions off: bad text yields a discarded value, tested on the
  // next line.
  json o = json::parse(line.begin(), line.end(), watch, false);
  if (o.is_discarded() || duplicate || !o.is_object()) return fail_core(ErrorCode::invalid_input);
  try {
    return read_record(o);
  } catch (const Bad&) {
  } catch (const json::exception&) {
  }
  return fail_core(ErrorCode::invalid_input);
}

}  // namespace korvane::core::session::transfer_journal
