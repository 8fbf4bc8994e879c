// The page's data as the view reads it: the key rows, the certificates and
// the selected key's or certificate's details.
#include <algorithm>
#include <chrono>

#include "common/display_safe.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/keys/cert_detail.h"
#include "desktop/workspace/keys/key_rows.h"
#include "desktop/workspace/keys/keys_page.h"

namespace korvane::desktop::workspace::keys {
namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
// ssh-keygen's form, with "no comment" in the page's language.
std::string listing(i18n::Language lang, const KeyRow& r) {
  return core::keyring::fingerprint_listing(r, i18n::tr(lang, "keys.no_comment"));
}
}  // namespace

// Builds one map per key, in the order of data_->keys, and an empty list while no data is loaded.
// Labels, hosts and offered ids are fetched once ahead of the loop, so the rows of one call rest
// on the same lists.
QVariantList KeysPage::rows_q() const {
  QVariantList out;
  if (!data_) return out;
  const auto lang = nav_.language();
  const auto labels = key_labels(data_->keys);
  const auto all = hosts ? hosts() : std::vector<HostEntry>{};
  const auto& offered = data_->settings.agent_key_ids;
  for (const auto& r : data_->keys) {
    QVariantList assigned;
    // With no endpoint_of hook set, the tip is an empty text and the host is still listed.
    for (const auto& h : assigned_hosts(all, r.id))
      assigned.push_back(QVariantMap{{"id", q(h.id.to_string())},
                                     {"label", q(h.label)},
                                     {"tip", q(display_safe(endpoint_of ? endpoint_of(h.id) : std::string()))}});
    // key_labels looks at the whole key list, so its label wins over the plain name; r.name serves
    // only for an id the map lacks.
    auto label = labels.find(r.id);
    QString missing;
    // The install line is made only when missing_count is set; otherwise the view gets an empty
    // string.
    if (r.missing_count) missing = q(install_line(lang, *r.missing_count, named_hosts(all, r.deployed_on)));
    // selected_ is optional: with nothing selected, the comparison with r.id is false for each
    // row.
    out.push_back(QVariantMap{
        {"id", q(r.id.to_string())},
        {"name", q(label != labels.end() ? label->second : r.name)},
        {"kind", q(class_text(lang, r))},
        {"fingerprint", q(listing(lang, r))},
        {"comment", q(display_safe(core::keyring::line_comment(r.public_line)))},
        {"missing", missing},
        {"assigned", assigned},
        {"offered", std::find(offered.begin(), offered.end(), r.id) != offered.end()},
        {"selected", selected_ == r.id},
    });
  }
  return out;
}

QVariantList KeysPage::certificates_q() const {
  QVariantList out;
  if (!data_) return out;
  const auto labels = key_labels(data_->keys);
  for (const auto& c : data_->certificates) {
    // The key may be absent from the rows, so k can be null. The shown name then falls from label
    // to key name to an empty text, while keyId is filled in any case.
    const auto* k = row(c.key_id);
    auto label = labels.find(c.key_id);
    out.push_back(QVariantMap{{"id", q(c.id.to_string())},
                              {"name", q(display_safe(c.name))},
                              {"key", q(label != labels.end() ? label->second : (k ? k->name : std::string()))},
                              {"keyId", q(c.key_id.to_string())},
                              {"fingerprint", q(c.key_fingerprint)}});
  }
  return out;
}

// Finds the selected certificate by id in the loaded list. The map is empty when nothing is
// selected, no data is loaded or the id is no longer in the list.
QVariantMap KeysPage::cert_detail_q() const {
  if (!selected_cert_ || !data_) return {};
  const auto labels = key_labels(data_->keys);
  for (const auto& c : data_->certificates) {
    if (c.id != *selected_cert_) continue;
    const auto* k = row(c.key_id);
    auto label = labels.find(c.key_id);
    const std::string identity = label != labels.end() ? label->second : (k ? display_safe(k->name) : std::string());
    // The unix_now hook replaces the clock when set; both ways give whole seconds since the Unix
    // epoch.
    const auto now = unix_now ? unix_now()
                              : std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    return certificate_detail(nav_.language(), c, identity, now);
  }
  return {};
}

QVariantMap KeysPage::detail_q() const {
  // No selection and a selected id without a row both end as null, so the view gets one empty map
  // for either.
  const auto* r = selected_ ? row(*selected_) : nullptr;
  if (!r) return {};
  const auto lang = nav_.language();
  const auto all = hosts ? hosts() : std::vector<HostEntry>{};
  // Turns record ids into id and label pairs, using the host list fetched above for both calls
  // below.
  const auto refs = [&](const std::vector<RecordId>& ids) {
    QVariantList out;
    for (const auto& h : named_hosts(all, ids)) out.push_back(QVariantMap{{"id", q(h.id.to_string())}, {"label", q(h.label)}});
    return out;
  };
  // The two lists have different sources: missing_ is the page's own state, deployed_on belongs to
  // the key's row.
  const QVariantList missing = refs(missing_), verified = refs(r->deployed_on);
  // data_ is read without a check here, so row() must find a key only while data is loaded.
  const auto& offered = data_->settings.agent_key_ids;
  QVariantList policies;
  if (r->confirm_policy)
    for (const auto& choice : policy_choices(*r->confirm_policy)) {
      // The current policy goes in with each choice, so that the option can tell whether it is the
      // selected one.
      const auto o = confirm_policy_option(lang, choice, *r->confirm_policy);
      policies.push_back(QVariantMap{{"id", q(o.id)}, {"label", q(o.label)}, {"selected", o.selected}});
    }
  // The missing label counts the host entries built above, not the ids in missing_. The QR code
  // counts as shown only while it was made for the key now selected, so one left from another key
  // stays hidden.
  return QVariantMap{
      {"id", q(r->id.to_string())},
      {"name", q(display_safe(r->name))},
      {"listing", q(listing(lang, *r))},
      {"publicLine", q(r->public_line)},
      {"kind", q(class_text(lang, *r))},
      {"policy", r->confirm_policy ? q(confirm_policy_text(lang, *r->confirm_policy)) : QString()},
      {"policies", policies},
      {"missingHosts", missing},
      {"missingLabel", q(i18n::plural(lang, "keys.row.missing_on", std::uint64_t(missing.size())))},
      {"verifiedHosts", verified},
      {"hostList", host_list_},
      {"offered", std::find(offered.begin(), offered.end(), r->id) != offered.end()},
      {"qrShown", qr_.has_value() && qr_key_ == selected_},
      {"software", r->key_class == vault::inventory::KeyClass::software},
      {"publicOnly", r->public_only},
      // A key of this computer that can never sign again (its TPM was cleared, its file is gone).
      {"invalidated", r->state == vault::records::KeyState::invalidated},
  };
}

}  // namespace korvane::desktop::workspace::keys
