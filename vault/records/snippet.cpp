/*
 * Maps snippets, their variables and remembered sessions to JSON objects and back. Each record has
 * a field table that its deserialize hands to read_struct, while its to_value writes the same keys
 * by hand. Snippets nest: the "variables" row calls SnippetVariable::deserialize for the list's
 * elements, whose "kind" row goes on to variable_kind. A change to a record has to touch both the
 * table and the writer.
 */
#include "vault/records/snippet.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// Positions match the enumerators of VariableKind::Type, SessionBackend and SessionRecordState,
// because indexes are cast to the enums and back. "herdr_core" is index 2, as is
// SessionBackend::herdr_core.
constexpr std::array<std::string_view, 3> kKinds{"text", "secret", "choice"};
constexpr std::array<std::string_view, 4> kBackends{"tmux", "herdr_tui", "herdr_core", "plain"};
constexpr std::array<std::string_view, 2> kStates{"needs_input", "running"};

// Keeps the key present with null for an unset text; the matching rows read null back as unset
// through optional.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// Reads a tagged object and checks its content against the tag.
// {"type":"choice","value":["a","b"]} gives two choices, and {"type":"text"} gives none.
Read<VariableKind> variable_kind(const Value& v) {
  const auto a = TRY(adjacent(v, kKinds, "adjacently tagged enum VariableKind"));
  VariableKind k{static_cast<VariableKind::Type>(a.index), {}};
  if (k.type != VariableKind::Type::choice) {
    // Text and secret carry no content. An explicit null counts as none, while anything else, even
    // an empty list, is a type error.
    if (a.content && !a.content->is_null()) return fail(wrong_type(*a.content, "unit variant"));
    return k;
  }
  // A choice must bring its list. Without this check the next line would dereference an empty
  // content.
  if (!a.content) return fail(missing_field("value"));
  k.choices = TRY(list(*a.content, text));
  return k;
}

// Writes "value" for a choice only, so choices left over in another kind are dropped.
// VariableKind's equality ignores them too, so such a kind still equals what is read back.
Value kind_value(const VariableKind& k) {
  Value m = Value::object();
  m["type"] = std::string(kKinds[static_cast<std::size_t>(k.type)]);
  if (k.type == VariableKind::Type::choice) m["value"] = k.choices;
  return m;
}

using V = SnippetVariable;
// The two rows marked false are the optional texts. The "default" key fills default_value, as
// default is a C++ keyword.
constexpr Field<V> kVarFields[] = {
    {"name", true, [](const Value& v, V& x) { return put(x.name, text(v)); }},
    {"label", false, [](const Value& v, V& x) { return put(x.label, optional(v, text)); }},
    {"default", false, [](const Value& v, V& x) { return put(x.default_value, optional(v, text)); }},
    {"kind", true, [](const Value& v, V& x) { return put(x.kind, variable_kind(v)); }},
};
constexpr Struct<V> kVar{"struct SnippetVariable", kVarFields, "struct SnippetVariable with 4 elements", 4};

using S = Snippet;
// The rows marked true are the first five. When "send_newline" is missing, the member stays true,
// its initial value.
constexpr Field<S> kSnippetFields[] = {
    {"id", true, [](const Value& v, S& s) { return put(s.id, record_id(v)); }},
    {"created_at", true, [](const Value& v, S& s) { return put(s.created_at, i64(v)); }},
    {"updated_at", true, [](const Value& v, S& s) { return put(s.updated_at, i64(v)); }},
    {"name", true, [](const Value& v, S& s) { return put(s.name, text(v)); }},
    {"body", true, [](const Value& v, S& s) { return put(s.body, text(v)); }},
    {"description", false, [](const Value& v, S& s) { return put(s.description, optional(v, text)); }},
    {"variables", false, [](const Value& v, S& s) { return put(s.variables, list(v, SnippetVariable::deserialize)); }},
    {"send_newline", false, [](const Value& v, S& s) { return put(s.send_newline, boolean(v)); }},
    {"tag_ids", false, [](const Value& v, S& s) { return put(s.tag_ids, id_set(v)); }},
    {"sort_key", false, [](const Value& v, S& s) { return put(s.sort_key, optional(v, text)); }},
};
constexpr Struct<S> kSnippet{"struct Snippet", kSnippetFields, "struct Snippet with 10 elements", 5};

// Returns the enumerator so that put can store it. E appears only in the result and cannot be
// deduced, so callers name it, as in enum_of<SessionBackend>.
template <class E, std::size_t N>
Read<E> enum_of(const Value& v, const std::array<std::string_view, N>& names) {
  return static_cast<E>(TRY(plain_enum(v, names)));
}

using R = SessionRecord;
// Subtitle alone is marked false here; it is also the record's one optional member.
constexpr Field<R> kSessionFields[] = {
    {"key", true, [](const Value& v, R& r) { return put(r.key, text(v)); }},
    {"host_id", true, [](const Value& v, R& r) { return put(r.host_id, record_id(v)); }},
    {"backend", true, [](const Value& v, R& r) { return put(r.backend, enum_of<SessionBackend>(v, kBackends)); }},
    {"name", true, [](const Value& v, R& r) { return put(r.name, text(v)); }},
    {"subtitle", false, [](const Value& v, R& r) { return put(r.subtitle, optional(v, text)); }},
    {"window_count", true, [](const Value& v, R& r) { return put(r.window_count, uint<std::uint32_t>(v)); }},
    {"agent_names", true, [](const Value& v, R& r) { return put(r.agent_names, list(v, text)); }},
    {"last_state", true, [](const Value& v, R& r) { return put(r.last_state, enum_of<SessionRecordState>(v, kStates)); }},
    {"last_seen", true, [](const Value& v, R& r) { return put(r.last_seen, i64(v)); }},
    {"last_seen_device", true, [](const Value& v, R& r) { return put(r.last_seen_device, record_id(v)); }},
};
constexpr Struct<R> kSession{"struct SessionRecord", kSessionFields, "struct SessionRecord with 10 elements", 10};

}  // namespace

Value SnippetVariable::to_value() const {
  Value m = Value::object();
  m["name"] = name;
  m["label"] = opt_text(label);
  m["default"] = opt_text(default_value);
  m["kind"] = kind_value(kind);
  return m;
}

Read<SnippetVariable> SnippetVariable::deserialize(const Value& v) { return read_struct(v, kVar); }

// Writes all ten keys: unset texts become null, and a snippet without variables gets an empty
// array.
Value Snippet::to_value() const {
  Value m = Value::object();
  m["id"] = id.to_string();
  m["created_at"] = created_at;
  m["updated_at"] = updated_at;
  m["name"] = name;
  m["body"] = body;
  m["description"] = opt_text(description);
  Value vars = Value::array();
  for (const auto& x : variables) vars.push_back(x.to_value());
  m["variables"] = std::move(vars);
  m["send_newline"] = send_newline;
  // write_id_set is the counterpart of id_set in the table, so the two must agree on one stored
  // form.
  m["tag_ids"] = write_id_set(tag_ids);
  m["sort_key"] = opt_text(sort_key);
  return m;
}

Read<Snippet> Snippet::deserialize(const Value& v) { return read_struct(v, kSnippet); }

// Both enums are written by name, so the stored text does not depend on their numbers as long as
// the arrays follow the enumerators.
Value SessionRecord::to_value() const {
  Value m = Value::object();
  m["key"] = key;
  m["host_id"] = host_id.to_string();
  m["backend"] = write_plain(static_cast<std::size_t>(backend), kBackends);
  m["name"] = name;
  m["subtitle"] = opt_text(subtitle);
  m["window_count"] = static_cast<std::uint64_t>(window_count);
  m["agent_names"] = agent_names;
  m["last_state"] = write_plain(static_cast<std::size_t>(last_state), kStates);
  m["last_seen"] = last_seen;
  m["last_seen_device"] = last_seen_device.to_string();
  return m;
}

Read<SessionRecord> SessionRecord::deserialize(const Value& v) { return read_struct(v, kSession); }

}  // namespace korvane::vault::records
