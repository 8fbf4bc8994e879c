/*
 * Converts a confirmation rule to and from its two JSON forms. The stored form uses the variant's
 * name as the outer key, while the wire form is a bare text or a flat object. Reading the wire
 * form lets unfamiliar names and out-of-range seconds through; they are checked on conversion to
 * the stored type.
 */
#include "vault/records/confirm_policy.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// The order follows Kind, and deserialize relies on "timed" being at index 1.
constexpr std::array<std::string_view, 3> kVariants{"every_use", "timed", "device_unlock"};

constexpr Field<ConfirmPolicy> kTimedFields[] = {
    {"seconds", true, [](const Value& v, ConfirmPolicy& p) { return put(p.seconds, uint<std::uint32_t>(v)); }},
};
constexpr Struct<ConfirmPolicy> kTimedStruct{"struct variant", kTimedFields, "struct variant ConfirmPolicy::Timed with 1 element", 1};

constexpr Field<WirePolicy::Timed> kWireFields[] = {
    {"type", true, [](const Value& v, WirePolicy::Timed& t) { return put(t.type, text(v)); }},
    {"seconds", true, [](const Value& v, WirePolicy::Timed& t) { return put(t.seconds, uint<std::uint32_t>(v)); }},
};
constexpr Struct<WirePolicy::Timed> kWireTimed{"struct Timed", kWireFields, "struct Timed with 2 elements", 2, true};

}  // namespace

Value ConfirmPolicy::to_value() const {
  // Sixty seconds gives {"timed":{"seconds":60}}; the other kinds are written as a bare text.
  if (kind == Kind::timed) return Value::object({{"timed", Value::object({{"seconds", static_cast<std::uint64_t>(seconds)}})}});
  return std::string(kVariants[static_cast<std::size_t>(kind)]);
}

Read<ConfirmPolicy> ConfirmPolicy::deserialize(const Value& v) {
  const auto e = TRY(external(v, kVariants));
  if (e.index == 1) {
    // A bare "timed" has no seconds to read and is refused.
    if (!e.content) return fail(invalid_type("unit variant", "struct variant"));
    if (!e.content->is_object() && !e.content->is_array()) return fail(wrong_type(*e.content, "struct variant"));
    // The field table fills in seconds and nothing else, so the starting value has to carry the
    // timed kind.
    return read_struct(*e.content, kTimedStruct, ConfirmPolicy::timed(0));
  }
  // An explicit null beside the name is accepted and reads the same as the bare text.
  if (e.content && !e.content->is_null()) return fail(wrong_type(*e.content, "unit variant"));
  return ConfirmPolicy{static_cast<Kind>(e.index), 0};
}

std::optional<ConfirmPolicy> WirePolicy::to_stored() const {
  if (const auto* p = std::get_if<Plain>(&form)) {
    if (p->text == "every_use") return ConfirmPolicy::every_use();
    if (p->text == "device_unlock") return ConfirmPolicy::device_unlock();
    return std::nullopt;
  }
  const auto& t = std::get<Timed>(form);
  // Both limits are included: 30 and 3600 convert, 29 and 3601 do not. The type is compared here
  // because reading accepts any text for it.
  if (t.type == "timed" && t.seconds >= 30 && t.seconds <= 3600) return ConfirmPolicy::timed(t.seconds);
  return std::nullopt;
}

Value WirePolicy::to_value() const {
  if (const auto* p = std::get_if<Plain>(&form)) return p->text;
  const auto& t = std::get<Timed>(form);
  return Value::object({{"type", t.type}, {"seconds", static_cast<std::uint64_t>(t.seconds)}});
}

Read<WirePolicy> WirePolicy::deserialize(const Value& v) {
  return untagged<WirePolicy>(
      v, "data did not match any variant of untagged enum WirePolicy",
      [](const Value& x) -> Read<WirePolicy> {
        auto t = TRY(text(x));
        return WirePolicy{Plain{std::move(t)}};
      },
      [](const Value& x) -> Read<WirePolicy> {
        auto t = TRY(read_struct(x, kWireTimed));
        return WirePolicy{std::move(t)};
      });
}

}  // namespace korvane::vault::records
