// Removing another device from the sync page: the question with its two
// choices, the summary of what was done and what is left, and the panel that
// replaces the vault keys the departed device could read, key by key.
#include "common/display_safe.h"
#include "core/core_texts.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::workspace::sync {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Joins host names into one line of text, each made display-safe on its own. The separator goes in
// only once something has been written, so two hosts "a" and "b" give "a, b", one host gives just
// its name and an empty list gives an empty string.
std::string labels(const std::vector<std::string>& hosts) {
  std::string out;
  for (const auto& h : hosts) {
    if (!out.empty()) out += ", ";
    out += display_safe(h);
  }
  return out;
}

}  // namespace

// Puts the question up and sends nothing: remove() does that after confirm_remove(). This device
// and devices already removed can't be asked about. The id, name and both counts are copied into
// the question, so they stay as they were when it was asked, even if the device list is loaded
// again while it waits.
void SyncPage::ask_remove(int index) {
  const auto* row = device_row(index);
  if (!row) return;
  const auto& d = *row;
  if (d.this_device || d.removed) return;
  // A rename in progress gives way to the question.
  state_->rename.reset();
  Question q;
  q.kind = Question::Kind::remove;
  q.device_id = d.id;
  q.device_name = device_name(state_->devices, d.id);
  q.host_count = d.key_host_count;
  q.key_count = state_->vault_key_count;
  state_->question = std::move(q);
  repaint();
}

// The kind is checked because the same question slot also holds the merge, certificate and
// recovery-words questions; a late toggle must not write into one of those.
void SyncPage::set_remove_keys(bool on) {
  if (!state_ || !state_->question || state_->question->kind != Question::Kind::remove) return;
  state_->question->remove_keys = on;
  repaint();
}

void SyncPage::set_replace_keys(bool on) {
  if (!state_ || !state_->question || state_->question->kind != Question::Kind::remove) return;
  state_->question->replace_keys = on;
  repaint();
}

// The question leaves the state before the removal starts, so the panel closes and a second
// confirm finds nothing to act on. The moved copy carries the two choices on to remove().
void SyncPage::confirm_remove() {
  if (!state_ || !state_->question || state_->question->kind != Question::Kind::remove) return;
  Question q = std::move(*state_->question);
  state_->question.reset();
  remove(std::move(q));
}

void SyncPage::cancel_remove() {
  if (!state_ || !state_->question || state_->question->kind != Question::Kind::remove) return;
  state_->question.reset();
  repaint();
}

// The map stays empty unless a remove question is open. The two offer flags follow the counts
// taken by ask_remove(): with 2 hosts and 0 vault keys, only the choice about the device's key on
// hosts is offered.
QVariantMap SyncPage::remove_question_q() const {
  QVariantMap m;
  if (!state_ || !state_->question || state_->question->kind != Question::Kind::remove) return m;
  const auto& q = *state_->question;
  const auto l = lang();
  const std::string bullet = "\u2022 ";
  m["deviceId"] = qs(q.device_id);
  m["title"] = qs(fill(i18n::tr(l, "devices.remove.title"), {{"{device}", q.device_name}}));
  m["newKey"] = qs(bullet + fill(i18n::tr(l, "devices.remove.new_vault_key_named"), {{"{device}", q.device_name}}));
  m["readable"] = qs(bullet + fill(i18n::tr(l, "devices.remove.downloaded_named"), {{"{device}", q.device_name}}));
  // A choice about nothing is not offered: no host holds the device's key, or the vault holds no keys.
  m["offerRemoveKeys"] = q.host_count > 0;
  m["removeKeys"] = qs(fill(i18n::plural(l, "devices.remove.option_device_key_hosts", q.host_count), {{"{device}", q.device_name}}));
  m["removeKeysOn"] = q.remove_keys;
  m["offerReplaceKeys"] = q.key_count > 0;
  m["replaceKeys"] = qs(i18n::plural(l, "devices.remove.option_vault_keys", q.key_count));
  m["replaceKeysOn"] = q.replace_keys;
  return m;
}

// Sends the removal and turns its answer into the summary, plus the replacement panel when a plan
// comes back. The offer flag settles what the summary shows if no plan does: 3 vault keys with the
// replacement not chosen gives true, 0 keys or a chosen replacement gives false.
void SyncPage::remove(Question q) {
  if (!state_ || !begin()) return;
  // No host holds its key: nothing to take off. The replacement goes as
  // chosen: the count shown may be older than the vault.
  RemoveChoice choice{q.device_id, q.remove_keys && q.host_count > 0, q.replace_keys};
  // Not asked for: the summary offers the replacement when there are keys to replace.
  const bool offer = q.key_count > 0 && !q.replace_keys;
  // The first callback refers to locals of this call, while the answer comes later and so owns its
  // copies of the id, the name and the flag.
  act<Result<Removed>>([&](auto done) { return backend_->remove(std::move(choice), std::move(done)); },
                       [this, id = q.device_id, name = q.device_name, offer](Result<Removed> r) {
    if (!state_) return;
    if (!r) {
      set_error(error_text(lang(), r.error()));
      repaint();
      return reload();
    }
    state_->status = std::move(r->status);
    Removal removal{id, name, {}, std::nullopt, offer};
    // Two layers: no value means there is no key result to show, while a value is itself either
    // the outcome for each host or an error. The error goes into the summary, not the page's
    // error, because the removal itself has succeeded.
    if (r->keys) {
      if (*r->keys) removal.keys = std::move(**r->keys);
      else removal.keys_error = error_text(lang(), r->keys->error());
    }
    set_message(fill(i18n::tr(lang(), "devices.remove.done"), {{"{device}", name}}));
    // The plan has the same two layers. With no value, the offer flag from above stands. A plan
    // that arrived opens the panel unless a run is going on there, and a failed one leaves the
    // summary's offer as the way to ask again.
    if (r->plan) {
      if (*r->plan && state_->replacement && state_->replacement->running) {
        removal.offer_replace = true;  // a run goes on in the panel: this one waits for it
      } else if (*r->plan) {
        // Empty results and a false running flag mark a plan that is ready but not started.
        state_->replacement = Replacement{id, name, std::move(**r->plan), {}, false};
        removal.offer_replace = false;
      } else {
        set_error(error_text(lang(), r->plan->error()));
        removal.offer_replace = true;  // it can be asked for again
      }
    }
    state_->removal = std::move(removal);
    repaint();
    reload();
  });
  repaint();
}

void SyncPage::dismiss_removal() {
  if (!state_) return;
  state_->removal.reset();
  repaint();
}

// The offer to replace keys is held back while any replacement panel is open, whichever device it
// is for, and open_replacement() tests the same conditions. The flag itself is kept, so the offer
// returns when the panel closes.
QVariantMap SyncPage::removal_q() const {
  QVariantMap m;
  if (!state_ || !state_->removal) return m;
  const auto l = lang();
  const auto& removal = *state_->removal;
  const auto& name = removal.name;
  m["title"] = qs(i18n::tr(l, "devices.after_remove.title"));
  // Each step left beside the button that takes it.
  const bool offer = removal.offer_replace && !state_->replacement;
  if (offer) m["vaultKeys"] = qs(i18n::tr(l, "devices.after_remove.vault_keys"));
  m["recovery"] = qs(i18n::tr(l, "devices.after_remove.recovery"));
  m["password"] = qs(i18n::tr(l, "devices.after_remove.password"));
  m["storage"] = qs(fill(i18n::tr(l, "devices.after_remove.storage"), {{"{device}", name}}));
  m["downloaded"] = qs(fill(i18n::tr(l, "devices.remove.downloaded_named"), {{"{device}", name}}));
  QVariantList keys;
  for (const auto& k : removal.keys) keys << qs(display_safe(k.host) + " \u00b7 " + key_outcome_text(l, k.outcome));
  m["keys"] = keys;
  m["keysError"] = qs(removal.keys_error.value_or(""));
  m["replace"] = offer;
  return m;
}

void SyncPage::open_replacement() {
  if (!state_ || !state_->removal || !state_->removal->offer_replace || state_->replacement) return;
  plan_replacement(state_->removal->device_id, state_->removal->name);
}

// The index counts into the whole unfinished list, not into the rows shown. A panel that is open
// but not running gives way to the new plan; a running one blocks the call.
void SyncPage::continue_replacement(int index) {
  if (!state_ || index < 0 || std::size_t(index) >= state_->unfinished.size()) return;
  if (state_->replacement && state_->replacement->running) return;
  const auto id = state_->unfinished[std::size_t(index)];
  plan_replacement(id, device_name(state_->devices, id));
}

// Fetches the keys to replace for one device and opens the panel with them, without starting the
// run. Whether a run is going on is tested again when the answer arrives, since
// start_replacement() may have been called meanwhile; the plan is then dropped and the running
// panel kept.
void SyncPage::plan_replacement(std::string id, std::string name) {
  if (!begin()) return;
  act<Result<std::vector<ReplacementKey>>>([&](auto done) { return backend_->replacement_plan(id, std::move(done)); },
                                           [this, id, name](Result<std::vector<ReplacementKey>> r) {
    if (!state_) return;
    if (!r) {
      set_error(error_text(lang(), r.error()));
    } else if (!state_->replacement || !state_->replacement->running) {
      state_->replacement = Replacement{id, name, std::move(*r), {}, false};
      // The summary may be about a different device than the one continued here; its offer is
      // withdrawn only when the ids match.
      if (state_->removal && state_->removal->device_id == id) state_->removal->offer_replace = false;
    }
    repaint();
  });
  repaint();
}

QVariantList SyncPage::unfinished_q() const {
  QVariantList out;
  if (!state_) return out;
  for (std::size_t i = 0; i < state_->unfinished.size(); ++i) {
    const auto& id = state_->unfinished[i];
    // The one the panel shows is not listed again.
    if (state_->replacement && state_->replacement->device_id == id) continue;
    QVariantMap row;
    // The position in the full list, as continue_replacement() expects it. With three unfinished
    // devices and the second in the panel, the rows carry 0 and 2.
    row["index"] = int(i);
    row["text"] = qs(fill(i18n::tr(lang(), "devices.replace.unfinished"), {{"{device}", device_name(state_->devices, id)}}));
    out << row;
  }
  return out;
}

// Serves both the first run and a continuation after partial results; a panel with neither plan
// nor results has nothing to run.
void SyncPage::start_replacement() {
  if (!state_ || !state_->replacement || state_->replacement->running) return;
  auto& rep = *state_->replacement;
  if (rep.plan.empty() && rep.results.empty()) return;
  // Set before the call goes out: it stops a second start, keeps the panel from being closed and
  // keeps another plan from taking its place until replacement_done() clears it.
  rep.running = true;
  const auto lang_table = lang() == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish;
  auto label = core_texts::lookup("next.replace_key", lang_table);
  replace_ = backend_->replace_keys(rep.device_id, std::string(label.value_or("")),
                                    [this, id = rep.device_id](Result<std::vector<ReplacedKey>> r) {
                                      replace_.reset();
                                      replacement_done(id, std::move(r));
                                    });
  repaint();
}

// New results take the place of the earlier ones as a whole. After an error the plan and any
// earlier results stay, so the run can be started again from the same panel. The hosts callback
// and the reload follow in both cases.
void SyncPage::replacement_done(std::string device_id, Result<std::vector<ReplacedKey>> r) {
  if (!state_) return;
  // Only the replacement still shown takes the answer; its error is said either way.
  if (state_->replacement && state_->replacement->device_id == device_id) {
    state_->replacement->running = false;
    if (r) state_->replacement->results = std::move(*r);
  }
  if (!r) set_error(error_text(lang(), r.error()));
  if (on_hosts_changed) on_hosts_changed();
  reload();
  repaint();
}

void SyncPage::close_replacement() {
  if (!state_ || !state_->replacement || state_->replacement->running) return;
  // Moved out before the reset, because the id and results are still needed to decide about the
  // summary's offer.
  const auto rep = std::move(*state_->replacement);
  state_->replacement.reset();
  // Closed before it ran: the summary offers it again.
  if (rep.results.empty() && state_->removal && state_->removal->device_id == rep.device_id)
    state_->removal->offer_replace = true;
  reload();
  repaint();
}

// Before a run the panel lists the plan; once there are results it lists those instead, and the
// plan serves only for the certificate counts.
QVariantMap SyncPage::replacement_q() const {
  QVariantMap m;
  if (!state_ || !state_->replacement) return m;
  const auto l = lang();
  const auto& rep = *state_->replacement;
  const auto& device = rep.device_name;  // made safe with the device list
  m["title"] = qs(i18n::tr(l, "devices.replace.title"));
  QVariantList keys, results;
  if (rep.results.empty()) {
    m["body"] = qs(fill(i18n::tr(l, "devices.replace.body"), {{"{device}", device}}));
    for (const auto& k : rep.plan) {
      QVariantMap row;
      row["name"] = qs(display_safe(k.name));
      row["fingerprint"] = qs(display_safe(k.fingerprint));
      row["hosts"] = qs(k.hosts.empty() ? i18n::tr(l, "devices.replace.no_hosts")
                                        : fill(i18n::plural(l, "devices.replace.hosts", k.hosts.size()),
                                               {{"{hosts}", labels(k.hosts)}}));
      row["unknown"] = qs(k.unconfirmed_hosts.empty()
                              ? std::string()
                              : fill(i18n::tr(l, "devices.replace.unknown_hosts"), {{"{hosts}", labels(k.unconfirmed_hosts)}}));
      row["certificates"] = qs(k.certificate_count ? i18n::plural(l, "devices.replace.certificates", k.certificate_count)
                                                   : std::string());
      keys << row;
    }
  }
  for (const auto& k : rep.results) {
    QVariantMap row;
    const auto name = display_safe(k.name);
    row["state"] = qs(replaced_key_state(l, k));
    row["fingerprint"] = qs(k.new_fingerprint.empty() ? std::string()
                                                      : fill(i18n::tr(l, "devices.replace.new_fingerprint"),
                                                             {{"{fingerprint}", display_safe(k.new_fingerprint)}}));
    QVariantList hosts;
    for (const auto& h : k.hosts) hosts << qs(display_safe(h.host) + " \u00b7 " + host_replacement_text(l, h));
    row["hosts"] = hosts;
    // A result carries no certificate count, so it is looked up in the plan by key id. A key the
    // plan doesn't hold keeps 0 and shows no certificate line.
    std::uint32_t certificates = 0;
    for (const auto& p : rep.plan)
      if (p.key_id == k.key_id) certificates = p.certificate_count;
    row["certificates"] = qs(k.done && certificates ? i18n::plural(l, "devices.replace.certificates_done", certificates)
                                                    : std::string());
    results << row;
  }
  m["keys"] = keys;
  m["results"] = results;
  m["running"] = rep.running;
  m["runningText"] = qs(i18n::tr(l, "devices.replace.running"));
  const bool complete = replacement_complete(rep.results);
  m["doneText"] = qs(complete && !rep.running ? fill(i18n::tr(l, "devices.replace.all_done"), {{"{device}", device}})
                                              : std::string());
  // With a plan of 2 keys and no results the button says start; with results that are not complete
  // it says continue. While running, when complete, or with nothing planned, its text is empty.
  const bool startable = !rep.running && !complete && !(rep.results.empty() && rep.plan.empty());
  m["startText"] = qs(!startable                 ? std::string()
                      : rep.results.empty() ? i18n::tr(l, "devices.replace.start")
                                            : i18n::tr(l, "devices.replace.continue"));
  // No text while running, as close_replacement() refuses then. "Later" is for a plan that has not
  // run; with results, or with an empty plan, the panel is simply dismissed.
  m["closeText"] = qs(rep.running ? std::string()
                      : rep.results.empty() && !rep.plan.empty() ? i18n::tr(l, "devices.replace.later")
                                                                 : i18n::tr(l, "action.dismiss"));
  return m;
}

}  // namespace korvane::desktop::workspace::sync
