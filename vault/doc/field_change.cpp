/*
 * Finds the differences between two JSON objects and applies single ones to a form. The dotted
 * path links the two halves: diff builds it on the way down and apply_change splits it again to
 * find the member. The `accepted` flag starts false and is not consulted here, so the caller picks
 * which changes to apply.
 */
#include "vault/doc/field_change.h"

namespace korvane::vault::doc {
namespace {
constexpr auto kInvalid = VaultError::Kind::document_invalid;

// With stored {"listen":{"port":1}} and incoming {"listen":{"port":2}}, the call recurses with
// prefix "listen" and emits "listen.port" from 1 to 2. When only one side is an object, the whole
// member becomes one change.
void diff(const RecordId& id, const std::string& prefix, const Json& stored, const Json& incoming,
          std::vector<FieldChange>& out) {
  auto path_of = [&](const std::string& key) { return prefix.empty() ? key : prefix + "." + key; };
  for (auto it = incoming.begin(); it != incoming.end(); ++it) {
    auto old = stored.find(it.key());
    if (old == stored.end()) {
      out.push_back({path_of(it.key()), std::nullopt, it.value(), id, false});
    } else if (old->is_object() && it.value().is_object()) {
      diff(id, path_of(it.key()), *old, it.value(), out);
    } else if (!doc::json_equal(*old, it.value())) {
      out.push_back({path_of(it.key()), *old, it.value(), id, false});
    }
  }
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (!incoming.contains(it.key())) out.push_back({path_of(it.key()), it.value(), std::nullopt, id, false});
}
}  // namespace

VaultResult<void> merge_entries(const RecordId& id, const Json& stored, const Json& incoming,
                                std::vector<FieldChange>& out) {
  if (!stored.is_object() || !incoming.is_object()) return verr(kInvalid);
  diff(id, {}, stored, incoming, out);
  return {};
}

VaultResult<void> apply_change(const FieldChange& change, Json& form) {
  Json* at = &form;
  std::string_view rest = change.path;
  for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    if (!at->is_object()) return verr(kInvalid);
    auto next = at->find(std::string(rest.substr(0, dot)));
    // Parents are not created here: diff reports a wholly new object as one change at its own
    // path.
    if (next == at->end()) return verr(kInvalid);
    at = &*next;
    rest.remove_prefix(dot + 1);
  }
  if (!at->is_object()) return verr(kInvalid);
  std::string last(rest);
  if (!change.incoming)
    at->erase(last);
  else
    (*at)[last] = *change.incoming;
  return {};
}

void add_text_change(std::vector<FieldChange>& out, const RecordId& id, std::string path,
                     const std::optional<std::string>& stored, const std::optional<std::string>& incoming) {
  // A missing text and an empty one differ, so going from none to "" is a change.
  if (stored == incoming) return;
  FieldChange c;
  c.path = std::move(path);
  if (stored) c.current = Json(*stored);
  if (incoming) c.incoming = Json(*incoming);
  c.record_id = id;
  out.push_back(std::move(c));
}

}  // namespace korvane::vault::doc
