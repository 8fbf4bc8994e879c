/*
 * Rescues what can be read from a stored record that may not decode as a whole, and notes each
 * member it could not keep. salvage_record turns a typed template into JSON and hands over to
 * salvage_against, which builds the rescued object member by member. Losses go into the snapshot's
 * `fields` as container, id and dotted label. strip_omitted later uses those entries to take the
 * same members out of another JSON form of the record.
 */
#include "vault/doc/snapshot.h"
#include "vault/doc/roots.h"
#include "vault/records/settings.h"

namespace korvane::vault::doc {
using K = VaultError::Kind;

void DocSnapshot::omit(std::string_view container, std::string_view id, std::string_view label) {
  fields.emplace(std::string(container), std::string(id), std::string(label));
}

void DocSnapshot::strip_omitted(std::string_view container, const RecordId& id, doc::Json& record) const {
  const std::string text = id.to_string();
  for (const auto& [c, i, label] : fields) {
    if (c != container || i != text) continue;
    doc::Json* cur = &record;
    std::size_t start = 0;
    bool ok = true;
    // Steps through all but the last part of the label. For "params.port" the dot is at 6, so the
    // walk enters "params" and sets start to 7, leaving "port" to remove. A missing or non-object
    // parent leaves the record as it is.
    for (;;) {
      auto dot = label.find('.', start);
      if (dot == std::string::npos) break;
      if (!cur->is_object()) { ok = false; break; }
      auto it = cur->find(label.substr(start, dot - start));
      if (it == cur->end()) { ok = false; break; }
      cur = &*it;
      start = dot + 1;
    }
    if (ok && cur->is_object()) doc::swap_remove(*cur, label.substr(start));
  }
}

template <class T>
VaultResult<Json> salvage_record(DocSnapshot& snap, std::string_view container, std::string_view id,
                                 std::string_view prefix, const Json& stored, const T& templ) {
  Json tmpl;
  try {
    tmpl = templ.to_value();
  } catch (...) {
    return verr(K::document_invalid);
  }
  return salvage_against<T>(snap, container, id, prefix, stored, tmpl);
}

// `tmpl` must be a form that deserializes by itself, because stored members are tried on copies of
// it. The result holds members as T writes them back, not the raw stored values.
template <class T>
VaultResult<Json> salvage_against(DocSnapshot& snap, std::string_view container, std::string_view id,
                                  std::string_view prefix, const Json& stored, const Json& tmpl) {
  Json whole;
  bool has_whole = false;
  try {
    // A failed read is not an error here; it only switches the loop below to trying members one at
    // a time.
    if (auto r = T::deserialize(stored)) {
      whole = r->to_value();
      has_whole = true;
    }
  } catch (...) {
    return verr(K::document_invalid);
  }
  if (!tmpl.is_object() || !stored.is_object()) return verr(K::document_invalid);
  const bool record_map = container == doc::roots::hosts || container == doc::roots::groups;
  Json out = Json::object();
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    // Neither returned nor noted as omitted, so the caller has to treat the "params" of a host or
    // group separately.
    if (k == "params" && record_map && (std::is_same_v<T, records::Host> || std::is_same_v<T, records::Group>)) continue;
    // A nested password is likewise passed over without a note; at the top level, with an empty
    // prefix, it is handled like any other member.
    if (k == "password" && !prefix.empty()) continue;
    // The prefix is joined as it stands and must bring its own dot: "params." and "port" give
    // "params.port".
    const std::string label = std::string(prefix) + k;
    // A member unknown to the template is noted and dropped. startup_snippet_id is exempt, so a
    // template without it does not discard a stored one.
    if (!tmpl.contains(k) && k != "startup_snippet_id") {
      snap.omit(container, id, label);
      continue;
    }
    // A record that reads whole gives every member; otherwise each member is
    // tried alone on the template.
    Json trial_value;
    const Json* source = &whole;
    if (!has_whole) {
      // Everything but `k` comes from the template, so a failure points at this member. If `a`
      // reads and `b` does not, `a` is kept and only `b` is noted.
      Json trial = tmpl;
      trial[k] = v;
      auto r = T::deserialize(trial);
      if (!r) {
        snap.omit(container, id, label);
        continue;
      }
      try {
        trial_value = r->to_value();
      } catch (...) {
        return verr(K::document_invalid);
      }
      source = &trial_value;
    }
    auto s = source->find(k);
    if (s == source->end()) continue;
    // Catches losses one level down: if the stored object has x and y but the form written back
    // has only x, the label with ".y" is noted and the object is kept with x.
    if (v.is_object() && s->is_object())
      for (auto m = v.begin(); m != v.end(); ++m)
        if (!s->contains(m.key())) snap.omit(container, id, label + "." + m.key());
    out[k] = *s;
  }
  return out;
}

// Other files can use only the combinations instantiated here, so a new record type needs its own
// line.
template VaultResult<Json> salvage_record<records::ConnectionParams>(DocSnapshot&, std::string_view, std::string_view,
                                                            std::string_view, const Json&, const records::ConnectionParams&);
template VaultResult<Json> salvage_record<records::Host>(DocSnapshot&, std::string_view, std::string_view, std::string_view,
                                                const Json&, const records::Host&);
template VaultResult<Json> salvage_record<records::Group>(DocSnapshot&, std::string_view, std::string_view, std::string_view,
                                                 const Json&, const records::Group&);
template VaultResult<Json> salvage_against<records::ConnectionParams>(DocSnapshot&, std::string_view, std::string_view,
                                                              std::string_view, const Json&, const Json&);
template VaultResult<Json> salvage_against<records::Host>(DocSnapshot&, std::string_view, std::string_view, std::string_view,
                                                  const Json&, const Json&);
template VaultResult<Json> salvage_against<records::Group>(DocSnapshot&, std::string_view, std::string_view, std::string_view,
                                                   const Json&, const Json&);
template VaultResult<Json> salvage_record<records::Settings>(DocSnapshot&, std::string_view, std::string_view,
                                                    std::string_view, const Json&, const records::Settings&);
}  // namespace korvane::vault::doc
