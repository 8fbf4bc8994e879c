/*
 * Reads ids and kinds out of an export file ahead of the full decoding. The omission readers share
 * one walk over the "fields" entries and differ in how strictly they take the ids. Key records are
 * scanned as raw text by a lexer, which yields the kind and id without building a JSON tree. A key
 * record in list form can then be rebuilt as an object, with its kind saying which member names
 * apply. Apart from the deployment reader, malformed input ends in the one "json_import" error.
 */
#include "vault/import/file_ids.h"

#include <array>

#include "vault/records/json/lexer.h"

namespace korvane::vault::import {
namespace {

std::unexpected<VaultError> refused() { return std::unexpected(VaultError::invalid("json_import")); }

// The (container, id) texts of the omissions' "fields", in file order.
template <class F>
VaultResult<void> each_field(const doc::Json* omissions, F&& f) {
  // A missing "fields" member also counts as no omissions. Each entry must have three elements
  // with texts in the first two; the third is not looked at. An error from `f` ends the walk.
  if (!omissions || omissions->is_null()) return {};
  auto fields = omissions->find("fields");
  if (fields == omissions->end()) return {};
  if (!fields->is_array()) return refused();
  for (const auto& entry : *fields) {
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string()) return refused();
    TRY(f(entry[0].get_ref<const std::string&>(), entry[1].get_ref<const std::string&>()));
  }
  return {};
}

// Parsing alone is not enough: the id must print back to the very same text, so each id has one
// accepted spelling.
std::optional<RecordId> canonical(std::string_view text) {
  auto id = RecordId::parse(text);
  if (!id || id->to_string() != text) return std::nullopt;
  return id;
}

}  // namespace

VaultResult<std::set<RecordId>> omitted_ids(const doc::Json* omissions, std::string_view container) {
  std::set<RecordId> out;
  TRY(each_field(omissions, [&](const std::string& c, const std::string& id) -> VaultResult<void> {
    // Compared before the id is parsed, so a bad id under another container does not fail this
    // call.
    if (c != container) return {};
    auto parsed = canonical(id);
    if (!parsed) return refused();
    out.insert(*parsed);
    return {};
  }));
  return out;
}

std::set<std::string> omitted_deployment_ids(const doc::Json* omissions) {
  std::set<std::string> out;
  auto walked = each_field(omissions, [&](const std::string& c, const std::string& id) -> VaultResult<void> {
    if (c == "key_deployments") out.insert(id);
    return {};
  });
  // The envelope's reader has checked the entries' shape already.
  if (!walked) return {};
  return out;
}

VaultResult<std::vector<KeyKind>> key_kinds(const std::vector<std::string_view>& records) {
  namespace json = records::json;
  std::vector<KeyKind> out;
  out.reserve(records.size());
  for (auto text : records) {
    json::Lexer lx(text);
    lx.skip_ws();
    if (lx.at_end()) return refused();
    // Empty until the member has been read, which is also how a second "id" or "kind" is noticed
    // and refused.
    std::optional<RecordId> id;
    std::optional<std::string> kind;
    auto read_id = [&]() -> bool {
      std::string t;
      if (!lx.string(t)) return false;
      id = canonical(t);
      return id.has_value();
    };
    auto read_kind = [&]() -> bool {
      std::string t;
      bool escaped = false;
      if (!lx.string(t, &escaped) || escaped) return false;
      kind = std::move(t);
      return true;
    };
    if (lx.consume('{')) {
      lx.skip_ws();
      if (!lx.consume('}')) {
        while (true) {
          std::string name;
          if (!lx.string(name)) return refused();
          lx.skip_ws();
          if (!lx.consume(':')) return refused();
          lx.skip_ws();
          if (name == "id") {
            if (id || !read_id()) return refused();
          } else if (name == "kind") {
            if (kind || !read_kind()) return refused();
          } else if (!lx.value(1)) {
            return refused();
          }
          lx.skip_ws();
          // After a comma the loop expects another member name, so {"id":"...",} is refused.
          if (lx.consume(',')) {
            lx.skip_ws();
            continue;
          }
          if (lx.consume('}')) break;
          return refused();
        }
      }
    } else if (lx.consume('[')) {
      // The list forms: [id, kind], a hardware key's twelve values (kind
      // fifth) or a security key's thirteen (kind fourth).
      lx.skip_ws();
      if (!read_id()) return refused();
      // The empty first slot stands for the id already read, so that an index in `texts` equals
      // the position in the list.
      std::vector<std::optional<std::string>> texts{std::nullopt};
      lx.skip_ws();
      while (lx.consume(',')) {
        lx.skip_ws();
        if (lx.peek() == '"') {
          std::string t;
          bool escaped = false;
          if (!lx.string(t, &escaped)) return refused();
          // An escaped text or a value that is no text keeps its place as an empty slot. It is
          // refused only if it turns out to be the kind, so a comment may contain escapes.
          texts.push_back(escaped ? std::nullopt : std::optional(std::move(t)));
        } else {
          if (!lx.value(1)) return refused();
          texts.push_back(std::nullopt);
        }
        lx.skip_ws();
      }
      if (!lx.consume(']')) return refused();
      // The length picks the slot: 2 values give slot 1, 12 give slot 4, 13 give slot 3. Slot 0 is
      // the id, so it can mark an unknown length.
      const std::size_t at = texts.size() == 2 ? 1 : texts.size() == 12 ? 4 : texts.size() == 13 ? 3 : 0;
      if (at == 0 || !texts[at]) return refused();
      kind = std::move(*texts[at]);
    } else {
      return refused();
    }
    if (!id || !kind || !lx.finish()) return refused();
    out.push_back({std::move(*kind), *id});
  }
  return out;
}

bool key_list_as_object(doc::Json& v, std::string_view kind) {
  // The order is the file's list order and must agree with the slots in key_kinds: "kind" is at
  // index 4 here and at index 3 in kSecurity.
  static constexpr std::array<std::string_view, 12> kHardware = {
      "id", "created_at", "updated_at", "name", "kind", "algorithm", "public_key", "comment", "device_id", "platform",
      "confirm_policy", "state"};
  static constexpr std::array<std::string_view, 13> kSecurity = {
      "id", "created_at", "updated_at", "kind", "name", "algorithm", "public_key", "application", "flags", "comment",
      "aaguid", "authenticator_label", "key_handle"};
  auto as_object = [&](const auto& names) {
    // Checked before anything is moved, so a false answer leaves `v` as it was.
    if (!v.is_array() || v.size() != names.size()) return false;
    doc::Json o = doc::Json::object();
    for (std::size_t i = 0; i < names.size(); ++i) o[std::string(names[i])] = std::move(v[i]);
    v = std::move(o);
    return true;
  };
  if (kind == "hardware") return as_object(kHardware);
  if (kind == "security_key" || kind == "security_key_public") return as_object(kSecurity);
  return false;
}

}  // namespace korvane::vault::import
