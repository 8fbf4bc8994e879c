/*
 * Turns values of the parsed tree into typed data and some of it back, refusing a value whose form
 * does not match. A reader returns its result or an error worded by the shared formatter, and the
 * compound ones stop at the first bad element. The enum readers share one name lookup whose result
 * is the name's place in the caller's list, so the order of that list carries meaning. Where an
 * enum has content, the result points into the value that was read and does not own it.
 */
#include "vault/records/json/reader.h"

namespace korvane::vault::records::rd {

Read<bool> boolean(const Value& v) {
  if (!v.is_boolean()) return fail(wrong_type(v, "a boolean"));
  return v.get<bool>();
}

Read<std::string> text(const Value& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

Read<std::uint64_t> unsigned_in(const Value& v, std::uint64_t max, std::string_view what) {
  // nlohmann's is_number_integer is true for unsigned numbers too, so this test must come first;
  // otherwise a value above INT64_MAX would be read as a negative one.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(found_unsigned(n), what));
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(found_integer(n), what));
    return static_cast<std::uint64_t>(n);
  }
  // Floating-point numbers end here as well, so 5.0 is refused even though it is whole.
  return fail(wrong_type(v, what));
}

Read<std::int64_t> i64(const Value& v) {
  // Unsigned comes first here too: 9223372036854775808 is refused in this branch instead of
  // wrapping to a negative number.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail(invalid_value(found_unsigned(n), "i64"));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(wrong_type(v, "i64"));
}

Read<RecordId> record_id(const Value& v) {
  if (!v.is_string()) return fail(wrong_type(v, "a string"));
  auto id = RecordId::parse(v.get_ref<const std::string&>());
  if (!id) return fail(custom("invalid UUIDv7 identifier"));
  return *id;
}

Read<Bytes> bytes(const Value& v) {
  if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
  Bytes out;
  out.reserve(v.size());
  for (const auto& e : v.get_ref<const Value::array_t&>()) {
    out.push_back(TRY(uint<std::uint8_t>(e)));
  }
  return out;
}

Read<IdSet> id_set(const Value& v) {
  if (!v.is_object()) return fail(wrong_type(v, "a map"));
  IdSet out;
  for (const auto& [k, val] : v.get_ref<const Value::object_t&>()) {
    auto id = RecordId::parse(k);
    if (!id) return fail(custom("invalid UUIDv7 identifier"));
    // A member mapped to false is kept as false, not left out. Should two keys parse to the same
    // id, the later one counts.
    out[*id] = TRY(boolean(val));
  }
  return out;
}

Value write_id_set(const IdSet& s) {
  Value m = Value::object();
  for (const auto& [id, member] : s) m[id.to_string()] = member;
  return m;
}

Read<std::vector<std::pair<std::string, std::string>>> text_pairs(const Value& v) {
  return list(v, [](const Value& e) -> Read<std::pair<std::string, std::string>> {
    if (!e.is_array()) return fail(wrong_type(e, "a tuple of size 2"));
    if (e.size() != 2) return fail(invalid_length(e.size(), "a tuple of size 2"));
    auto a = TRY(text(e[0]));
    auto b = TRY(text(e[1]));
    return std::pair(std::move(a), std::move(b));
  });
}

Value write_bytes(std::span<const std::uint8_t> b) {
  Value a = Value::array();
  auto& arr = a.get_ref<Value::array_t&>();
  arr.reserve(b.size());
  for (auto x : b) arr.emplace_back(static_cast<std::uint64_t>(x));
  return a;
}

Read<std::size_t> variant_index(std::string_view t, Names variants) {
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == t) return i;
  return fail(unknown_variant(t, variants));
}

// A bare name gives null content, while a map with one key gives a pointer to that key's value, so
// `v` must outlive the result.
Read<External> external(const Value& v, Names variants) {
  if (v.is_string()) {
    const auto i = TRY(variant_index(v.get_ref<const std::string&>(), variants));
    return External{i, nullptr};
  }
  if (v.is_object()) {
    // This also keeps an empty map from reaching the dereference of begin() below.
    if (v.size() != 1) return fail(invalid_value("map", "map with a single key"));
    const auto& [k, content] = *v.get_ref<const Value::object_t&>().begin();
    const auto i = TRY(variant_index(k, variants));
    return External{i, &content};
  }
  return fail(wrong_type(v, "string or map"));
}

Read<std::size_t> plain_enum(const Value& v, Names variants) {
  const auto e = TRY(external(v, variants));
  // Both "a" and {"a": null} are accepted; write_plain produces the first form.
  if (e.content && !e.content->is_null()) return fail(wrong_type(*e.content, "unit variant"));
  return e.index;
}

// `index` must be below the size of `variants`, as the span's subscript is not checked.
Value write_plain(std::size_t index, Names variants) { return std::string(variants[index]); }

// `map` must be an object, since get_ref throws on another type. Fields other than the tag are
// handed back in the order met, as pointers into `map`, for the caller to judge. With tag "t" and
// the names a and b, {"t": "b", "x": 1} gives index 1 and leaves x in `rest`.
Read<Internal> internal(const Value& map, std::string_view tag, Names variants) {
  Internal out{0, {}};
  bool have = false;
  for (const auto& [k, v] : map.get_ref<const Value::object_t&>()) {
    if (k != tag) {
      out.rest.emplace_back(k, &v);
      continue;
    }
    if (have) return fail(duplicate_field(tag));
    if (!v.is_string()) return fail(wrong_type(v, "variant identifier"));
    out.index = TRY(variant_index(v.get_ref<const std::string&>(), variants));
    have = true;
  }
  if (!have) return fail(missing_field(tag));
  return out;
}

// Takes either {"type": t, "value": c} or [t, c]. Content left out gives a null pointer, which
// differs from a pointer to a JSON null, and the caller decides whether the variant needs it.
// Other keys of the map are skipped without an error.
Read<Adjacent> adjacent(const Value& v, Names variants, std::string_view what) {
  const Value* tag = nullptr;
  const Value* content = nullptr;
  if (v.is_object()) {
    for (const auto& [k, e] : v.get_ref<const Value::object_t&>()) {
      if (k == "type") {
        if (tag) return fail(duplicate_field("type"));
        tag = &e;
      } else if (k == "value") {
        if (content) return fail(duplicate_field("value"));
        content = &e;
      }
    }
    if (!tag) return fail(missing_field("type"));
  } else if (v.is_array()) {
    const auto& a = v.get_ref<const Value::array_t&>();
    if (a.empty()) return fail(invalid_length(0, what));
    if (a.size() > 2) return fail(invalid_length(a.size(), "fewer elements in array"));
    tag = &a[0];
    if (a.size() == 2) content = &a[1];
  } else {
    return fail(wrong_type(v, what));
  }
  if (!tag->is_string()) return fail(wrong_type(*tag, "variant identifier"));
  const auto i = TRY(variant_index(tag->get_ref<const std::string&>(), variants));
  return Adjacent{i, content};
}

}  // namespace korvane::vault::records::rd
