/*
 * Converts parsed Values into typed results and appends JSON text to a caller's string. A record
 * is read by binding its values to field positions with Fields::of, fetching them through need or
 * maybe, and handing them to the typed readers; the first failure leaves through TRY as a
 * ReadError. Fields keeps pointers into the Value and a view of the names, so both must outlive
 * it. The writers add no braces around a record: the caller does that.
 */
#pragma once
// The pieces the multiplexer's JSON record forms share: typed reads with
// their error texts, the record field reader (object or array form), and the
// compact writers. Internal to mux/.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/record_id.h"
#include "common/result.h"
#include "mux/records_json.h"

namespace korvane::mux::json_form::detail {

inline ReadError fail(std::string text) { return ReadError{std::move(text), 0}; }

// ---- writing ----

template <class E, std::size_t N>
inline void write_enum(std::string& out, E e, const std::array<std::string_view, N>& texts) {
  // The enumerator's number is the index into texts, so texts must follow the enumerators' order
  // from 0 without gaps. read_enum relies on the same order to get back.
  out += '"';
  out += texts[static_cast<std::size_t>(e)];
  out += '"';
}

// The comma goes before a key, so a record's first key must pass first = true: "a": and then
// ,"b":. The key is not escaped, which suits plain field names.
inline void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += k;
  out += "\":";
}

inline void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

template <class T>
inline void write_number(std::string& out, T n) {
  fmt::format_to(std::back_inserter(out), "{}", n);
}

// An empty optional is written as null, which Fields::maybe reads back as absent.
inline void write_opt_text(std::string& out, const std::optional<std::string>& t) {
  if (t) write_string(out, *t);
  else out += "null";
}

template <class T>
inline void write_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    // The overload is chosen by T, so a write for the element type must be visible or found
    // through T's own namespace.
    write(out, list[i]);
  }
  out += ']';
}

inline std::string_view type_name(const Value& v) {
  switch (v.type) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return "boolean";
    case Value::Type::integer:
    case Value::Type::whole: return "integer";
    case Value::Type::fraction: return "floating point";
    case Value::Type::string: return "string";
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return "value";
}

// A string where read_bool wants a boolean gives "invalid type: string, expected a boolean".
inline ReadError wrong_type(const Value& v, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", type_name(v), expected));
}

template <class T>
ReadResult<T> read_unsigned(const Value& v, std::string_view name) {
  // The bound is tested before the cast, which would otherwise wrap: 70000 read as a 16-bit number
  // is refused as an invalid value, not turned into 4464.
  if (v.type == Value::Type::whole && v.whole <= std::numeric_limits<T>::max()) return static_cast<T>(v.whole);
  if (v.type == Value::Type::whole)
    return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected {}", v.whole, name)));
  if (v.type == Value::Type::integer)
    return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected {}", v.integer, name)));
  return std::unexpected(wrong_type(v, name));
}

template <class T>
ReadResult<T> read_signed(const Value& v, std::string_view name) {
  // Type::integer is tested against the lower bound and Type::whole against the upper, which holds
  // as long as integer carries the negative numbers. For 8 bits, -128 and 127 pass while 128 is
  // refused.
  if (v.type == Value::Type::integer && v.integer >= std::numeric_limits<T>::min()) return static_cast<T>(v.integer);
  if (v.type == Value::Type::whole && v.whole <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return static_cast<T>(v.whole);
  if (v.type == Value::Type::whole)
    return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected {}", v.whole, name)));
  if (v.type == Value::Type::integer)
    return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected {}", v.integer, name)));
  return std::unexpected(wrong_type(v, name));
}

inline ReadResult<bool> read_bool(const Value& v) {
  if (v.type != Value::Type::boolean) return std::unexpected(wrong_type(v, "a boolean"));
  return v.boolean;
}

inline ReadResult<std::string> read_text(const Value& v) {
  if (v.type != Value::Type::string) return std::unexpected(wrong_type(v, "a string"));
  return v.text;
}

inline ReadResult<std::string> read_record_id(const Value& v) {
  auto t = TRY(read_text(v));
  auto id = RecordId::parse(t);
  if (!id) return std::unexpected(fail("invalid UUIDv7 identifier"));
  // Returns the parsed identifier's own text, not the input's, so a record holds the form
  // to_string gives.
  return id->to_string();
}

// An enumeration as its text, or as an object with the text as its one key and null.
template <class E, std::size_t N>
ReadResult<E> read_enum(const Value& v, const std::array<std::string_view, N>& texts) {
  const std::string* word = nullptr;
  // "idle" and {"idle":null} name the same value. keys and items run in parallel, so items[0]
  // belongs to keys[0].
  if (v.type == Value::Type::string) word = &v.text;
  else if (v.type == Value::Type::object && v.keys.size() == 1 && v.items[0].type == Value::Type::null)
    word = &v.keys[0];
  if (!word) return std::unexpected(wrong_type(v, "an enumeration text"));
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == *word) return static_cast<E>(i);
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", texts[i]);
  return std::unexpected(fail(fmt::format("unknown variant `{}`, expected one of {}", *word, expected)));
}

// A record's values by declared field, from an object (any key order, unknown
// keys skipped, known keys once) or from an array in declaration order.
class Fields {
public:
  // names gives the positions that need, maybe and present take. With names id and name, both
  // {"name":x,"id":y} and [y,x] put y at 0 and x at 1.
  static ReadResult<Fields> of(const Value& v, std::string_view record, std::span<const std::string_view> names,
                               std::size_t array_minimum) {
    Fields f;
    f.names_ = names;
    f.got_.assign(names.size(), nullptr);
    if (v.type == Value::Type::object) {
      for (std::size_t k = 0; k < v.keys.size(); ++k)
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (v.keys[k] != names[i]) continue;
          // A filled slot means the key came before. Unknown keys never reach this test, so
          // repeating one is no error.
          if (f.got_[i]) return std::unexpected(fail(fmt::format("duplicate field `{}`", names[i])));
          f.got_[i] = &v.items[k];
        }
      return f;
    }
    if (v.type == Value::Type::array) {
      // Trailing fields may be left out down to array_minimum. With a minimum of 2 and 3 names,
      // lengths 2 and 3 pass, and at length 2 the last slot stays null, as if absent.
      if (v.items.size() < array_minimum || v.items.size() > names.size())
        return std::unexpected(fail(fmt::format("invalid length {}, expected struct {} with {} elements",
                                                v.items.size(), record, names.size())));
      for (std::size_t i = 0; i < v.items.size(); ++i) f.got_[i] = &v.items[i];
      return f;
    }
    return std::unexpected(wrong_type(v, fmt::format("struct {}", record)));
  }

  // The value of a required field.
  ReadResult<const Value*> need(std::size_t i) const {
    // An explicit null passes here, since the field is there; a reader such as read_text then
    // refuses its type.
    if (!got_[i]) return std::unexpected(fail(fmt::format("missing field `{}`", names_[i])));
    return got_[i];
  }
  // An optional field: nullptr when absent or null.
  const Value* maybe(std::size_t i) const {
    return got_[i] && got_[i]->type != Value::Type::null ? got_[i] : nullptr;
  }
  // True for an explicit null too, unlike maybe, so a caller can tell null from absent.
  bool present(std::size_t i) const { return got_[i] != nullptr; }

private:
  std::span<const std::string_view> names_;
  std::vector<const Value*> got_;
};

// The first item that fails ends the read with its error; a partial list is not returned.
template <class T, class Reader>
ReadResult<std::vector<T>> read_list(const Value& v, Reader reader) {
  if (v.type != Value::Type::array) return std::unexpected(wrong_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    out.push_back(TRY(reader(item)));
  }
  return out;
}

// Takes the pointer from Fields::maybe: nullptr gives an empty optional, while a value that is
// there must satisfy the reader.
template <class T, class Reader>
ReadResult<std::optional<T>> read_optional(const Value* v, Reader reader) {
  if (!v) return std::optional<T>{};
  return std::optional<T>{TRY(reader(*v))};
}

}  // namespace korvane::mux::json_form::detail
