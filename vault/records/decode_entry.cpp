#include "vault/records/decode_entry.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/json/lexer.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/records/known_record.h"
#include "vault/records/snippet.h"

namespace korvane::vault::doc {
namespace {

// Nesting beyond what the text reader accepts cannot be a record either,
// and bounding it keeps the conversion's stack small.
std::expected<Value, VaultError> convert(const DeepValue& d, int depth) {
  if (depth > json::kMaxDepth) return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
  struct Visit {
    int depth;
    std::expected<Value, VaultError> operator()(const DeepValue::Null&) const { return Value(nullptr); }
    std::expected<Value, VaultError> operator()(bool b) const { return Value(b); }
    std::expected<Value, VaultError> operator()(std::int64_t n) const { return Value(n); }
    std::expected<Value, VaultError> operator()(std::uint64_t n) const { return Value(n); }
    std::expected<Value, VaultError> operator()(double f) const { return std::isfinite(f) ? Value(f) : Value(nullptr); }
    std::expected<Value, VaultError> operator()(const std::string& s) const { return Value(s); }
    std::expected<Value, VaultError> operator()(const Bytes& b) const {
      Value a = Value::array();
      auto& arr = a.get_ref<Value::array_t&>();
      arr.reserve(b.size());
      for (auto x : b) arr.emplace_back(static_cast<std::uint64_t>(x));
      return a;
    }
    std::expected<Value, VaultError> operator()(const DeepValue::List& l) const {
      Value a = Value::array();
      for (const auto& e : l) {
        auto v = convert(e, depth + 1);
        if (!v) return v;
        a.get_ref<Value::array_t&>().push_back(std::move(*v));
      }
      return a;
    }
    std::expected<Value, VaultError> operator()(const DeepValue::Map& m) const {
      Value o = Value::object();
      // Kept as held, a repeated key included: the reader judges it.
      auto& members = o.get_ref<Value::object_t&>();
      for (const auto& [k, e] : m) {
        auto v = convert(e, depth + 1);
        if (!v) return v;
        members.push_back({k, std::move(*v)});
      }
      return o;
    }
    std::expected<Value, VaultError> operator()(const DeepValue::Unsupported&) const {
      return std::unexpected(VaultError::of(VaultError::Kind::document_invalid));
    }
  };
  return std::visit(Visit{depth}, d.v);
}

}  // namespace

std::expected<Value, VaultError> entry_tree(const DeepValue& entry) { return convert(entry, 0); }

template <class T>
std::expected<T, VaultError> decode_tree(const Value& tree) {
  auto rec = T::deserialize(tree);
  if (!rec) return std::unexpected(VaultError::of(VaultError::Kind::newer_writer_required));
  return std::move(*rec);
}

template <class T>
std::expected<T, VaultError> decode_entry(const DeepValue& entry) {
  auto tree = entry_tree(entry);
  if (!tree) return std::unexpected(tree.error());
  return decode_tree<T>(*tree);
}

#define KORVANE_DECODE(T)                                                      \
  template std::expected<T, VaultError> decode_tree<T>(const Value&);         \
  template std::expected<T, VaultError> decode_entry<T>(const DeepValue&);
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

}  // namespace korvane::vault::doc
