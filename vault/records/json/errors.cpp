/*
 * Builds the wording of the errors that the record readers return. Some functions describe a value
 * that was met; others put that description, or a field or variant name, into a set sentence along
 * with what was expected. The caller joins the two, so a boolean met where text was due becomes
 * "invalid type: boolean `true`, expected a string". No state is kept, and positions in the text
 * play no part here.
 */
#include "vault/records/json/errors.h"

#include <fmt/format.h>

namespace korvane::vault::records::rd {
namespace {

// Debug-style quoting of a text inside the found part.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += "\"";
  return out;
}

// Shortest round-trip digits, written without an exponent and with at
// least one decimal place ("22.0", "1.5", "-9223372036854776000.0").
std::string float_text(double d) {
  // fmt switches to an exponent for very large and very small magnitudes, giving "1e+22" for 1e22.
  // The block below then moves the decimal point by hand; stoi accepts the plus sign.
  std::string s = fmt::format("{}", d);
  auto e = s.find('e');
  if (e != std::string::npos) {
    bool negative = s[0] == '-';
    std::string mantissa = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    int exponent = std::stoi(s.substr(e + 1));
    std::string digits;
    int point = 1;  // digits before the point in the mantissa
    for (char c : mantissa) {
      if (c == '.') continue;
      digits.push_back(c);
    }
    // `point` is now the place of the decimal point, counted from the first digit.
    // -9.223372036854776e+18 has 16 digits and point 1 + 18 = 19, so three zeros are appended.
    // 1.5e-07 has point 1 - 7 = -6, so six zeros go between "0." and "15".
    point += exponent;
    std::string out = negative ? "-" : "";
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    s = out;
  }
  // A text of only digits and a sign is a whole number and would look like an integer without the
  // ".0". "inf" and "nan" hold letters and stay as they are.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string found_string(std::string_view s) { return "string " + quoted(s); }
std::string found_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string found_unsigned(std::uint64_t v) { return fmt::format("integer `{}`", v); }

std::string found_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return "unit value";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return found_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer: return found_integer(v.get<std::int64_t>());
    case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string: return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::binary: return "sequence";
    case Value::value_t::object: return "map";
  }
  return "unit value";
}

std::string expected_list(Names names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

ReadError missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }
ReadError duplicate_field(std::string_view name) { return {fmt::format("duplicate field `{}`", name)}; }
ReadError invalid_type(std::string_view found, std::string_view what) {
  return {fmt::format("invalid type: {}, expected {}", found, what)};
}
ReadError invalid_value(std::string_view found, std::string_view what) {
  return {fmt::format("invalid value: {}, expected {}", found, what)};
}
ReadError invalid_length(std::size_t count, std::string_view what) {
  return {fmt::format("invalid length {}, expected {}", count, what)};
}
ReadError unknown_variant(std::string_view text, Names variants) {
  return {fmt::format("unknown variant `{}`, expected {}", text, expected_list(variants))};
}
ReadError unknown_field(std::string_view name, Names fields) {
  return {fmt::format("unknown field `{}`, expected {}", name, expected_list(fields))};
}
ReadError custom(std::string_view text) { return {std::string(text)}; }

}  // namespace korvane::vault::records::rd
