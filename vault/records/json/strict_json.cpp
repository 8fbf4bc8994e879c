#include "vault/records/json/strict_json.h"

#include "common/secret.h"
#include "vault/records/json/lexer.h"
#include "vault/records/json/spanned.h"

namespace korvane::vault::records::json {

Read<Value> parse(std::string_view text) {
  Lexer lx(text);
  auto v = TRY(lx.value());
  TRY(lx.finish());
  return v;
}

Read<Spanned> parse_spanned(std::string_view text) {
  Lexer lx(text);
  Spanned out;
  auto v = TRY(lx.value(0, &out.spans));
  TRY(lx.finish());
  out.value = std::move(v);
  return out;
}

std::optional<std::string> dump(const Value& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void scrub(Value& v) noexcept {
  switch (v.type()) {
    case Value::value_t::object:
      for (auto& [k, child] : v.get_ref<Value::object_t&>()) scrub(child);
      break;
    case Value::value_t::array:
      for (auto& child : v.get_ref<Value::array_t&>()) scrub(child);
      break;
    case Value::value_t::string: {
      auto& s = v.get_ref<Value::string_t&>();
      secure_zero(s.data(), s.size());
      break;
    }
    case Value::value_t::number_unsigned: v.get_ref<Value::number_unsigned_t&>() = 0; break;
    case Value::value_t::number_integer: v.get_ref<Value::number_integer_t&>() = 0; break;
    case Value::value_t::number_float: v.get_ref<Value::number_float_t&>() = 0; break;
    default: break;
  }
}

}  // namespace korvane::vault::records::json
