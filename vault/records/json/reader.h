#pragma once
// Reader toolkit for records: primitive forms, the struct reader (map and
// positional forms) and the four enumeration forms. Internal to vault/records.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/records/json/errors.h"
#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records::rd {

using Status = Read<void>;
inline Status ok() { return {}; }
inline std::unexpected<ReadError> fail(ReadError e) { return std::unexpected(std::move(e)); }

// Stores a read result into `dst`, or passes the failure on.
template <class D, class X>
Status put(D& dst, Read<X>&& r) {
  dst = TRY(std::move(r));
  return ok();
}

// ---- primitive forms ------------------------------------------------------

Read<bool> boolean(const Value& v);
Read<std::string> text(const Value& v);
Read<std::uint64_t> unsigned_in(const Value& v, std::uint64_t max, std::string_view what);
Read<std::int64_t> i64(const Value& v);
Read<RecordId> record_id(const Value& v);
Read<Bytes> bytes(const Value& v);

template <class U>
Read<U> uint(const Value& v) {
  static_assert(std::is_unsigned_v<U>);
  constexpr std::string_view what = sizeof(U) == 1 ? "u8" : sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
  const auto r = TRY(unsigned_in(v, std::numeric_limits<U>::max(), what));
  return static_cast<U>(r);
}

// Null reads as unset; anything else by `f`.
template <class F>
auto optional(const Value& v, F f) -> Read<std::optional<typename decltype(f(v))::value_type>> {
  if (v.is_null()) return std::nullopt;
  return std::optional(TRY(f(v)));
}

template <class F>
auto list(const Value& v, F f) -> Read<std::vector<typename decltype(f(v))::value_type>> {
  using T = typename decltype(f(v))::value_type;
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v.get_ref<const Value::array_t&>()) {
    out.push_back(TRY(f(e)));
  }
  return out;
}

// A set of records: map from identifier text to a boolean (false is kept).
using IdSet = std::map<RecordId, bool>;
Read<IdSet> id_set(const Value& v);
Value write_id_set(const IdSet& s);

// A list of [text, text] pairs.
Read<std::vector<std::pair<std::string, std::string>>> text_pairs(const Value& v);

Value write_bytes(std::span<const std::uint8_t> b);

// ---- struct reader ----------------------------------------------------------

template <class T>
struct Field {
  std::string_view name;
  bool required;
  Status (*read)(const Value&, T&);
};

template <class T>
struct Struct {
  std::string_view what;                  // "struct Host"
  std::span<const Field<T>> fields;       // in the record's order
  std::string_view positional;            // "struct Host with 18 elements"; empty: no list form
  std::size_t positional_min = 0;         // values a list must hold
  bool refuse_unknown = false;
};


// Map form: keys in held order, unknown skipped (or refused), a recognised
// key twice fails, then the required fields in order. List form: values in
// field order, `positional_min` of them needed, no more than the fields.
template <class T>
Read<T> read_struct(const Value& v, const Struct<T>& s, T rec = T{}) {
  const auto n = s.fields.size();
  if (v.is_object()) {
    std::vector<bool> seen(n, false);
    for (const auto& [key, val] : v.get_ref<const Value::object_t&>()) {
      std::size_t i = 0;
      while (i < n && s.fields[i].name != key) ++i;
      if (i == n) {
        if (s.refuse_unknown) {
          std::vector<std::string_view> names;
          for (const auto& f : s.fields) names.push_back(f.name);
          return fail(unknown_field(key, names));
        }
        continue;
      }
      if (seen[i]) return fail(duplicate_field(key));
      seen[i] = true;
      TRY(s.fields[i].read(val, rec));
    }
    for (std::size_t i = 0; i < n; ++i)
      if (s.fields[i].required && !seen[i]) return fail(missing_field(s.fields[i].name));
    return rec;
  }
  if (v.is_array() && !s.positional.empty()) {
    const auto& a = v.get_ref<const Value::array_t&>();
    for (std::size_t i = 0; i < a.size() && i < n; ++i)
      TRY(s.fields[i].read(a[i], rec));
    if (a.size() < s.positional_min) return fail(invalid_length(a.size(), s.positional));
    if (a.size() > n) return fail(invalid_length(a.size(), "fewer elements in array"));
    return rec;
  }
  return fail(wrong_type(v, s.what));
}

// ---- enumeration forms ------------------------------------------------------

// Index of `t` among `variants`, or the unknown-variant failure.
Read<std::size_t> variant_index(std::string_view t, Names variants);

// Externally tagged (plain and with content): a text, or a map of exactly
// one key naming the variant with its content. `content` is null for a text.
struct External {
  std::size_t index;
  const Value* content;
};
Read<External> external(const Value& v, Names variants);
// Plain enumeration: the external form whose content, if any, is null.
Read<std::size_t> plain_enum(const Value& v, Names variants);
Value write_plain(std::size_t index, Names variants);

// Internally tagged: the tag key anywhere in a map; the other entries are
// handed back in order for the variant's own fields.
struct Internal {
  std::size_t index;
  std::vector<std::pair<std::string_view, const Value*>> rest;
};
Read<Internal> internal(const Value& map, std::string_view tag, Names variants);

// Adjacently tagged: {"type": tag, "value": content} or [tag, content].
// `content` is nullptr when "value" is absent.
struct Adjacent {
  std::size_t index;
  const Value* content;
};
Read<Adjacent> adjacent(const Value& v, Names variants, std::string_view what);

// Reads a struct's fields from entries set aside by a tagged form.
template <class T>
Read<T> read_fields(const std::vector<std::pair<std::string_view, const Value*>>& entries,
                    const Struct<T>& s, T rec = T{}) {
  Value m = Value::object();
  auto& members = m.get_ref<Value::object_t&>();
  for (const auto& [k, v] : entries) {
    for (const auto& f : s.fields) {
      if (f.name != k) continue;
      if (members.find(std::string(k)) != members.end()) return fail(duplicate_field(k));
      members.emplace(std::string(k), Value(*v));
    }
  }
  return read_struct(m, s, std::move(rec));
}

// Untagged: each try in order; the first that fits wins, else `text`.
template <class T, class... F>
Read<T> untagged(const Value& v, std::string_view text, F... tries) {
  std::optional<T> out;
  ((out ? void() : [&] { if (auto r = tries(v)) out = std::move(*r); }()), ...);
  if (out) return std::move(*out);
  return fail(custom(text));
}

}  // namespace korvane::vault::records::rd
