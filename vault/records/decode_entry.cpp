/*
 * Turns a stored document value into a typed record in two steps: convert walks the value
 * recursively and builds a value tree, then decode_tree hands that tree to the record type's own
 * deserialize. The decode_entry overloads chain the two, and TRY ends the chain at the first
 * failure, so the reader never sees a half-built tree. The rvalue overloads take the entry apart
 * as they go, while the const ones copy from it and leave it as it was.
 */
#include "vault/records/decode_entry.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/json/lexer.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/records/known_record.h"
#include "vault/records/snippet.h"

namespace korvane::vault::records {
namespace {

// Too deep a nesting and a container reference both end here, so callers get one error kind for
// any failed conversion.
std::unexpected<VaultError> invalid() { return std::unexpected(VaultError::of(VaultError::Kind::document_invalid)); }

// Nesting beyond what the text reader accepts cannot be a record either,
// and bounding it keeps the conversion's stack small. An entry handed over
// (`Entry` an rvalue) gives its texts and keys up instead of copying them.
template <class Entry>
Expected<Value, VaultError> convert(Entry&& d, int depth) {
  // Entry is deduced as a reference type for an lvalue and as a plain type for an rvalue, so the
  // choice between copying and moving is made at compile time.
  constexpr bool kTaken = !std::is_lvalue_reference_v<Entry>;
  // The root has depth 0, so a value kMaxDepth levels below it still passes and one level further
  // down is refused.
  if (depth > json::kMaxDepth) return invalid();
  return std::visit(
      [depth](auto&& x) -> Expected<Value, VaultError> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Value(nullptr);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if constexpr (kTaken) return Value(std::move(x));
          else return Value(x);
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
          return Value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(x) ? Value(x) : Value(nullptr);
        } else if constexpr (std::is_same_v<T, crdt::Bytes>) {
          Value a = Value::array();
          auto& arr = a.get_ref<Value::array_t&>();
          arr.reserve(x.size());
          // The bytes 01 7f become the array [1, 127].
          for (auto b : x) arr.emplace_back(static_cast<std::uint64_t>(b));
          return a;
        } else if constexpr (std::is_same_v<T, crdt::List>) {
          Value a = Value::array();
          auto& arr = a.get_ref<Value::array_t&>();
          arr.reserve(x.size());
          for (auto& e : x) {
            Expected<Value, VaultError> v;
            if constexpr (kTaken) v = convert(std::move(e), depth + 1);
            else v = convert(e, depth + 1);
            // The first element that fails ends the whole conversion; in the moving case the
            // elements before it have already been emptied.
            arr.push_back(TRY(std::move(v)));
          }
          return a;
        } else if constexpr (std::is_same_v<T, crdt::ValueMap>) {
          Value o = Value::object();
          auto& members = o.get_ref<Value::object_t&>();
          members.reserve(x.size());
          if constexpr (kTaken) {
            while (!x.empty()) {
              // A key inside a map is const and could only be copied; taking the node out makes it
              // movable. Working from the front keeps the order the copying branch has.
              auto node = x.extract(x.begin());
              auto v = TRY(convert(std::move(node.mapped()), depth + 1));
              members.emplace_back(std::move(node.key()), std::move(v));
            }
          } else {
            for (const auto& [k, e] : x) {
              auto v = TRY(convert(e, depth + 1));
              members.emplace_back(k, std::move(v));
            }
          }
          return o;
        } else {
          return invalid();  // a container reference
        }
      },
      std::forward<Entry>(d).v);
}

}  // namespace

Expected<Value, VaultError> entry_tree(const crdt::Value& entry) { return convert(entry, 0); }
Expected<Value, VaultError> entry_tree(crdt::Value&& entry) { return convert(std::move(entry), 0); }

template <class T>
Expected<T, VaultError> decode_tree(const Value& tree) {
  auto rec = T::deserialize(tree);
  if (!rec) return std::unexpected(VaultError::of(VaultError::Kind::newer_writer_required));
  return std::move(*rec);
}

template <class T>
Expected<T, VaultError> decode_entry(const crdt::Value& entry) {
  auto tree = TRY(entry_tree(entry));
  return decode_tree<T>(tree);
}

template <class T>
Expected<T, VaultError> decode_entry(crdt::Value&& entry) {
  // The entry is spent after this call even when decoding fails, so a caller that needs it again
  // must use the const overload.
  auto tree = TRY(entry_tree(std::move(entry)));
  return decode_tree<T>(tree);
}

// The template bodies live in this file, so other files can link only against the types listed
// below; a new record type needs its own line here.
#define KORVANE_DECODE(T)                                                      \
  template Expected<T, VaultError> decode_tree<T>(const Value&);         \
  template Expected<T, VaultError> decode_entry<T>(const crdt::Value&);   \
  template Expected<T, VaultError> decode_entry<T>(crdt::Value&&);
KORVANE_DECODE(Tag)
KORVANE_DECODE(Certificate)
KORVANE_DECODE(HardwareKey)
KORVANE_DECODE(FidoRecord)
KORVANE_DECODE(SoftwareKey)
KORVANE_DECODE(Host)
KORVANE_DECODE(Group)
KORVANE_DECODE(Tunnel)
KORVANE_DECODE(KnownRecord)
KORVANE_DECODE(Snippet)
KORVANE_DECODE(KeyDeployment)
KORVANE_DECODE(PublicRecord)
KORVANE_DECODE(Metadata)
#undef KORVANE_DECODE

}  // namespace korvane::vault::records
