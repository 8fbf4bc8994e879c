/*
 * Turns key, policy and host records into the texts and small lists drawn on the keys page. The
 * functions keep no state: each works only from its arguments and returns a new value. Names go
 * through display_safe before they are compared or joined, so grouping and labels rest on what the
 * user sees. confirm_policy_option takes its label from confirm_policy_text, and install_line
 * joins the labels of HostRef lists such as named_hosts builds.
 */
#include "desktop/workspace/keys/key_rows.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "common/display_safe.h"

namespace korvane::desktop::workspace::keys {

namespace inv = vault::inventory;
using core::keyring::KeyRow;

std::map<RecordId, std::string> key_labels(const std::vector<KeyRow>& rows) {
  // Grouped by the escaped name, so two different raw names that look the same on screen still get
  // told apart. The pointers refer into `rows` and are used only during this call.
  std::map<std::string, std::vector<const KeyRow*>> groups;
  for (const auto& r : rows) groups[display_safe(r.name)].push_back(&r);
  std::map<RecordId, std::string> out;
  for (const auto& [shown, members] : groups) {
    if (members.size() == 1) {
      if (shown != members.front()->name) out.emplace(members.front()->id, shown);
      continue;
    }
    // Counted before any label is built, since the first row must know about later repeats. Three
    // rows "work" with fingerprints A, A, B become "work · A · id1", "work · A · id2" and "work ·
    // B".
    std::unordered_map<std::string, int> same;
    for (const auto* r : members) ++same[r->fingerprint];
    for (const auto* r : members) {
      std::string label = shown + " · " + r->fingerprint;
      if (same[r->fingerprint] > 1) label += " · " + r->id.to_string();
      out.emplace(r->id, std::move(label));
    }
  }
  return out;
}

std::string class_text(i18n::Language lang, const KeyRow& row) {
  std::string text;
  switch (row.key_class) {
    case inv::KeyClass::hardware: text = i18n::tr(lang, "keys.group.hardware_bound"); break;
    case inv::KeyClass::security_key: text = i18n::tr(lang, "keys.group.security_keys"); break;
    case inv::KeyClass::software: text = i18n::tr(lang, "keys.group.vault_synced"); break;
  }
  if (row.public_only) text += " · " + i18n::tr(lang, "keys.public_only");
  return text;
}

std::string confirm_policy_text(i18n::Language lang, const vault::records::ConfirmPolicy& policy) {
  using K = vault::records::ConfirmPolicy::Kind;
  switch (policy.kind) {
    case K::every_use: return i18n::tr(lang, "keys.detail.confirm_every_use");
    case K::device_unlock: return i18n::tr(lang, "keys.detail.confirm_on_unlock");
    case K::timed:
      if (policy.seconds == kConfirmOnceSeconds) return i18n::tr(lang, "keys.detail.confirm_once");
      return i18n::tr_filled(lang, "keys.detail.confirm_seconds", "{seconds}", std::to_string(policy.seconds));
  }
  return {};
}

std::vector<vault::records::ConfirmPolicy> policy_choices(const vault::records::ConfirmPolicy& current) {
  using P = vault::records::ConfirmPolicy;
  std::vector<P> out{P::every_use(), P::timed(kConfirmOnceSeconds), P::device_unlock()};
  // Position 2 lies between "once" and "on unlock". A current policy of 60 seconds gives four
  // choices with it third; one of 900 seconds equals the second choice, so the list stays at
  // three.
  if (std::find(out.begin(), out.end(), current) == out.end()) out.insert(out.begin() + 2, current);
  return out;
}

PolicyOption confirm_policy_option(i18n::Language lang, const vault::records::ConfirmPolicy& option,
                                   const vault::records::ConfirmPolicy& current) {
  using K = vault::records::ConfirmPolicy::Kind;
  std::string id = "key-policy-";
  switch (option.kind) {
    case K::every_use: id += "every-use"; break;
    case K::device_unlock: id += "on-unlock"; break;
    // The seconds are part of the id so that it differs from the "once" option: 900 gives
    // "key-policy-once", 60 gives "key-policy-seconds-60".
    case K::timed: id += option.seconds == kConfirmOnceSeconds ? "once" : "seconds-" + std::to_string(option.seconds); break;
  }
  // Equality of policies compares the seconds only for a timed one.
  return {std::move(id), confirm_policy_text(lang, option), option == current};
}

std::vector<HostRef> assigned_hosts(const std::vector<HostEntry>& hosts, const RecordId& key) {
  std::vector<HostRef> out;
  for (const auto& e : hosts) {
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (!h || !h->params.key_ids) continue;
    // get_if yields null when key_ids holds something other than a list of ids; such a host is
    // skipped.
    const auto* ids = std::get_if<std::vector<RecordId>>(&*h->params.key_ids);
    if (ids && std::find(ids->begin(), ids->end(), key) != ids->end()) out.push_back({h->id, display_safe(h->name)});
  }
  return out;
}

std::vector<HostRef> named_hosts(const std::vector<HostEntry>& hosts, const std::vector<RecordId>& ids) {
  std::vector<HostRef> out;
  for (const auto& e : hosts)
    if (std::find(ids.begin(), ids.end(), entry_id(e)) != ids.end())
      out.push_back({entry_id(e), display_safe(entry_name(e))});
  return out;
}

std::string install_line(i18n::Language lang, std::uint32_t missing, const std::vector<HostRef>& deployed) {
  // Missing hosts win over installed ones: with one host lacking the key and four having it, only
  // the missing count is shown.
  if (missing > 0) return i18n::plural(lang, "keys.row.missing_on", missing);
  if (deployed.empty()) return i18n::tr(lang, "keys.install.none_yet");
  // A few names, then how many more.
  constexpr std::size_t kNamed = 3;
  std::string names;
  for (std::size_t i = 0; i < deployed.size() && i < kNamed; ++i) names += (i ? ", " : "") + deployed[i].label;
  // With five hosts the text names three and the plural gets 2; with exactly three nothing is
  // appended.
  if (deployed.size() > kNamed) {
    auto more = i18n::plural(lang, "keys.install.more", deployed.size() - kNamed);
    names += " " + more;
  }
  return i18n::tr_filled(lang, "keys.install.installed_on", "{hosts}", names);
}

}  // namespace korvane::desktop::workspace::keys
