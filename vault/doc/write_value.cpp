#include "vault/doc/write_value.h"

#include "vault/crdt/json.h"

namespace korvane::vault::doc {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;

const Json* find(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

VaultResult<crdt::Value> plain(const Json& v, int depth) {
  if (depth > crdt::kMaxValueDepth) return verr(kInvalid);
  switch (v.type()) {
    case Json::value_t::null: return crdt::Value(nullptr);
    case Json::value_t::boolean: return crdt::Value(v.get<bool>());
    case Json::value_t::number_integer: return crdt::Value(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return crdt::Value(static_cast<std::int64_t>(u));
      return crdt::Value(static_cast<double>(u));
    }
    case Json::value_t::number_float: return crdt::Value(v.get<double>());
    case Json::value_t::string: return crdt::Value(v.get<std::string>());
    case Json::value_t::array: {
      crdt::List l;
      l.reserve(v.size());
      for (const auto& x : v) {
        l.push_back(TRY(plain(x, depth + 1)));
      }
      return crdt::Value(std::move(l));
    }
    case Json::value_t::object: {
      crdt::ValueMap m;
      for (auto it = v.begin(); it != v.end(); ++it) {
        m.emplace(it.key(), TRY(plain(it.value(), depth + 1)));
      }
      return crdt::Value(std::move(m));
    }
    default: return verr(kInvalid);
  }
}

bool is_nested_key(std::string_view k) { return k == "params" || k == "tag_ids" || k == "autostart_device_ids"; }
}  // namespace

bool json_equal(const Json& a, const Json& b) noexcept {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto o = b.find(it.key());
        if (o == b.end() || !json_equal(it.value(), *o)) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      return x == y;
    }
    default: return a == b;
  }
}

VaultResult<crdt::Value> to_plain(const Json& v) { return plain(v, 0); }

VaultResult<void> write_value(crdt::Map& target, const Json& stored, const Json& next) {
  if (stored.is_object())
    for (auto it = stored.begin(); it != stored.end(); ++it)
      if (!find(next, it.key()) && !target.remove(it.key())) return verr(kInvalid);
  if (!next.is_object()) return {};
  for (auto it = next.begin(); it != next.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    const Json* old = find(stored, key);
    if (old && json_equal(*old, value)) continue;
    if (value.is_null()) {
      if (key == "startup_snippet_id") {
        if (!target.set(key, crdt::Value(nullptr))) return verr(kInvalid);
      } else if (old && !target.remove(key)) {
        return verr(kInvalid);
      }
      continue;
    }
    if (value.is_string() && key == "notes") {
      // Another writer may have left the notes as a plain value.
      if (target.get(key).is_value() && !target.remove(key)) return verr(kInvalid);
      auto text = target.child_text(key);
      if (!text || !text->update(value.get<std::string>())) return verr(kInvalid);
      continue;
    }
    if (value.is_array() && key == "public_key") {
      crdt::Bytes bytes;
      for (const auto& e : value) {
        if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) return verr(kInvalid);
        bytes.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
      }
      if (!target.set_bytes(key, bytes)) return verr(kInvalid);
      continue;
    }
    if (value.is_object() && (key == "env" || is_nested_key(key))) {
      auto child = target.child_map(key);
      if (!child) return verr(kInvalid);
      Json child_stored = Json::object();
      if (old && old->is_object()) {
        child_stored = *old;
      } else if (key == "autostart_device_ids") {
        Json current;
        try {
          current = crdt::deep_json(*child);
        } catch (...) {
          return verr(kInvalid);
        }
        if (!current.is_object()) return verr(VaultError::Kind::newer_writer_required);
        child_stored = std::move(current);
      }
      if (key == "env") {
        for (auto c = child_stored.begin(); c != child_stored.end(); ++c)
          if (!find(value, c.key()) && !child->remove(c.key())) return verr(kInvalid);
        for (auto c = value.begin(); c != value.end(); ++c) {
          const Json* o = find(child_stored, c.key());
          if (o && json_equal(*o, c.value())) continue;
          auto p = to_plain(c.value());
          if (!p || !child->set(c.key(), std::move(*p))) return verr(kInvalid);
        }
      } else if (auto r = write_value(*child, child_stored, value); !r) {
        return r;
      }
      continue;
    }
    auto p = to_plain(value);
    if (!p || !target.set(key, std::move(*p))) return verr(kInvalid);
  }
  return {};
}

bool swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  std::string k(key);
  auto it = object.find(k);
  if (it == object.end()) return false;
  auto last = std::prev(object.end());
  if (it != last) {
    // ordered_json keeps insertion order; rebuild with the last member moved in.
    Json out = Json::object();
    std::string last_key = last.key();
    for (auto m = object.begin(); m != object.end(); ++m) {
      if (m.key() == k) out[last_key] = std::move(last.value());
      else if (m.key() != last_key) out[m.key()] = std::move(m.value());
    }
    object = std::move(out);
  } else {
    object.erase(k);
  }
  return true;
}

}  // namespace korvane::vault::doc
