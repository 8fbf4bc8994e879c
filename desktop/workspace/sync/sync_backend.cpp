/*
 * Puts the sync page's requests to the core and turns the core's answers into the page's own
 * types. CoreSync has no state: a method moves its arguments into a work function, gives that to
 * held_call together with a callback, and returns the handle to the caller. Where the bridge
 * already answers in the type the page wants, the caller's callback is passed straight through;
 * elsewhere a small wrapper passes an error on as it is and converts a success with the free
 * functions at the top. cancel_join is the exception, as it returns no handle and reports nothing.
 */
#include "desktop/workspace/sync/sync_backend.h"

#include "desktop/bridge/held_call.h"
#include "desktop/bridge/sync_calls.h"

namespace korvane::desktop::workspace::sync {
namespace {

namespace st = ::korvane::sync::storage;
using bridge::CoreState;

// A request is either a folder or a WebDAV server. Whatever is not a folder is read with std::get,
// which throws on another alternative, so a third kind of request needs its own branch before that
// line.
cs::TargetConfig target_of(const ConnectRequest& r) {
  if (const auto* f = std::get_if<FolderRequest>(&r)) return st::FolderTarget{f->path};
  const auto& w = std::get<WebDavRequest>(r);
  st::WebDavTarget t;
  t.url = w.url;
  t.user = w.user;
  t.allow_http = w.allow_http;
  t.pinned_certificate = w.pinned_fingerprint;
  return t;
}

// The values are given by position, and several neighbours are strings or lists of the same type.
// A change in the order of ReplacementKey's fields would compile and put them in the wrong place.
ReplacementKey planned(core::sync::PlannedKey k) {
  return ReplacementKey{std::move(k.key_id),         std::move(k.name), std::move(k.fingerprint), std::move(k.hosts),
                        std::move(k.unconfirmed_hosts), k.certificate_count};
}

// A failed plan is returned as that failure. An empty list is a success and means that no key is
// left to replace: of three planned keys with one done, two are returned.
Result<std::vector<ReplacementKey>> plan_of(Result<std::vector<core::sync::PlannedKey>> r) {
  auto plan = TRY(std::move(r));
  std::vector<ReplacementKey> out;
  // Keys already replaced are no longer planned work.
  for (auto& k : plan)
    if (!k.done) out.push_back(planned(std::move(k)));
  return out;
}

// The host outcome is converted by its number and not by its name, so the page's enumeration and
// the core's must stay in the same order.
ReplacedKey replaced(core::sync::ReplacedKey k) {
  ReplacedKey out{std::move(k.error), std::move(k.key_id), std::move(k.name), std::move(k.new_fingerprint), {}, k.done};
  for (auto& h : k.hosts)
    out.hosts.push_back({HostReplacement::Outcome(h.outcome), std::move(h.error), std::move(h.host), h.unconfirmed, h.signed_in});
  return out;
}

// The core's rows per host, each by its label (else its id).
Result<std::vector<HostKeyResult>> host_results(Result<std::vector<core::sync::KeyOutcomeRow>> r,
                                                const std::map<std::string, std::string>& labels) {
  // Failure has two levels here: an error of the whole call returns at once without rows, while a
  // host that failed becomes a row with its own error beside the hosts that worked.
  auto outcomes = TRY(std::move(r));
  std::vector<HostKeyResult> rows;
  for (auto& row : outcomes) {
    // With labels h1 to "web", a row for h1 is shown as "web" and a row for h2, which has no
    // label, as "h2". Two hosts with the same label keep two rows.
    auto label = labels.find(row.host_id);
    std::string host = label != labels.end() ? label->second : row.host_id;
    if (!row.outcome) rows.push_back({std::move(host), fail(std::move(row.outcome.error()))});
    else rows.push_back({std::move(host), HostKeyOutcome(*row.outcome)});
  }
  return rows;
}

class CoreSync final : public SyncBackend {
public:
  // The protection can come from two parts of the answer, and the order of the two blocks below
  // decides which one counts. With neither part it stays empty, which the page takes as not known.
  Held load(std::function<void(Result<PageData>)> done) override {
    using R = Result<bridge::SyncPageData>;
    return bridge::held_call<R>(bridge::sync_page_data, std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      std::optional<Protection> protection;
      if (r->protection) {
        // The unlock header's numbering: 0 the keyring, 1 a password, 2 both.
        const auto m = static_cast<int>(r->protection->mode);
        // Any number other than 1 or 2 ends as platform, so a mode added to the core would be
        // shown as the keyring until it is mapped here. Recovery counts as confirmed only when its
        // wait is settled.
        protection = Protection{m == 1 ? Protection::Mode::password
                                : m == 2 ? Protection::Mode::combined
                                         : Protection::Mode::platform,
                                r->protection->recovery == core::hostbook::RecoveryWait::settled};
      }
      // This block runs second and overwrites the value from above when both parts are there,
      // because it knows more: whether recovery is unavailable, and when the words were confirmed.
      if (r->security) {
        // The security settings' reading holds the state this page shows too.
        using RS = core::hostbook::RecoveryState;
        const auto m = static_cast<int>(r->security->unlock_mode);
        // Confirmed and unavailable are separate flags. Any other recovery state leaves both
        // false, and that is the case in which the page offers to show the words.
        Protection p{m == 1 ? Protection::Mode::password : m == 2 ? Protection::Mode::combined : Protection::Mode::platform,
                     r->security->recovery == RS::Confirmed, r->security->recovery == RS::Unavailable,
                     r->security->recovery_confirmed_ms};
        protection = p;
      }
      std::vector<DeviceKey> keys;
      for (auto& k : r->device_keys)
        keys.push_back({std::move(k.key_id), std::move(k.device_id), std::move(k.device_name), std::move(k.fingerprint),
                        std::move(k.hosts)});
      done(PageData{std::move(r->status), std::move(r->target), std::move(r->devices), protection,
                    std::move(r->unfinished), r->vault_key_count, std::move(keys)});
    }));
  }

  // The target and the password are moved into the work and from there into the bridge, which is
  // why the lambda is mutable. It can run only once, since a second run would find its captures
  // moved from.
  Held connect(ConnectRequest request, std::optional<SecretString> password,
               std::function<void(Result<Connected>)> done) override {
    using R = Result<cs::ConnectResult>;
    auto work = [target = target_of(request), password = std::move(password)](std::shared_ptr<CoreState> core,
                                                                              Cancel) mutable {
      return bridge::connect_sync_target(std::move(core), std::move(target), std::move(password));
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      // The kind crosses by number: 0 is empty_target, 1 this_vault and 2 other_vault. The core's
      // enumeration must keep this order, here and in join_offer.
      done(Connected{Connected::Kind(r->kind), r->password_join});
    }));
  }

  Held sync_now(std::function<void(Result<cs::SyncStatusView>)> done) override {
    using R = Result<cs::SyncStatusView>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::sync_now(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  Held status(std::function<void(Result<cs::SyncStatusView>)> done) override {
    using R = Result<cs::SyncStatusView>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::sync_status(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  Held disconnect(std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::disconnect_sync_target(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  Held rename(std::string device_id, std::string name, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto work = [id = std::move(device_id), name = std::move(name)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::rename_sync_device(std::move(core), std::move(id), std::move(name));
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  // An error in the outer result means that the removal itself failed. Once it succeeded, the key
  // and plan parts carry their own errors, so a failure there still reports the device as removed
  // together with the new status.
  Held remove(RemoveChoice choice, std::function<void(Result<Removed>)> done) override {
    using R = Result<bridge::SyncRemoval>;
    auto work = [choice = std::move(choice)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::remove_sync_device(std::move(core), {std::move(choice.device_id), choice.remove_keys, choice.replace_keys});
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      Removed out{std::move(r->status), std::nullopt, std::nullopt};
      // Three cases are kept apart: no value when the step was not asked for, an error when it
      // failed, and otherwise the rows per host.
      if (r->keys) {
        if (!*r->keys) {
          out.keys = fail(std::move(r->keys->error()));
        } else {
          out.keys = host_results(std::move(**r->keys), r->host_labels);
        }
      }
      if (r->plan) out.plan = plan_of(std::move(*r->plan));
      done(std::move(out));
    }));
  }

  Held replacement_plan(std::string device_id, std::function<void(Result<std::vector<ReplacementKey>>)> done) override {
    using R = Result<std::vector<core::sync::PlannedKey>>;
    auto work = [id = std::move(device_id)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::sync_replacement_plan(std::move(core), std::move(id));
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      done(plan_of(std::move(r)));
    }));
  }

  // The cancel token is handed on to the bridge here and in wait_link, while the other work
  // lambdas leave it unnamed. One failed key does not fail the call, as each key brings its own
  // error and done flag.
  Held replace_keys(std::string device_id, std::string label,
                    std::function<void(Result<std::vector<ReplacedKey>>)> done) override {
    using R = Result<std::vector<core::sync::ReplacedKey>>;
    auto work = [id = std::move(device_id), label = std::move(label)](std::shared_ptr<CoreState> core,
                                                                      Cancel cancel) mutable {
      return bridge::replace_sync_device_keys(std::move(core), std::move(id), std::move(label), std::move(cancel));
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      std::vector<ReplacedKey> out;
      for (auto& k : *r) out.push_back(replaced(std::move(k)));
      done(std::move(out));
    }));
  }

  // The bridge wants only the ids, so the labels are put aside in a map and joined to the rows
  // again when the answer comes.
  Held install_device_key(std::string key_id, std::vector<std::pair<std::string, std::string>> hosts,
                          std::function<void(Result<std::vector<HostKeyResult>>)> done) override {
    using R = Result<std::vector<core::sync::KeyOutcomeRow>>;
    std::vector<std::string> ids;
    std::map<std::string, std::string> labels;
    for (auto& [id, label] : hosts) {
      // The id is copied because it is needed twice, in the list and as the map's key. For an id
      // given twice the list keeps both entries, but emplace keeps the first label.
      ids.push_back(id);
      labels.emplace(id, std::move(label));
    }
    auto work = [key = std::move(key_id), ids = std::move(ids)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::install_sync_device_key(std::move(core), std::move(key), std::move(ids));
    };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done), labels](R r) {
      done(host_results(std::move(r), labels));
    }));
  }

  // `recovery` says how the secret is to be read, as the phrase or as the password; both arrive in
  // the same type, so nothing else tells them apart.
  Held join(SecretString secret, bool recovery, bool merge, std::optional<SecretString> local_password,
            std::function<void(Result<cs::SyncStatusView>)> done) override {
    using R = Result<cs::SyncStatusView>;
    auto work = [secret = std::move(secret), recovery, merge, local = std::move(local_password)](
                    std::shared_ptr<CoreState> core, Cancel) mutable {
      core::sync::JoinChoice choice{merge, std::move(local)};
      return bridge::join_sync_with_secret(std::move(core), std::move(secret), recovery, std::move(choice));
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  // Both passwords have the same type, so the compiler would not notice a swap. The order is
  // current, then next, through the capture and the bridge call alike.
  Held adopt_password(SecretString current, SecretString next, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto work = [current = std::move(current), next = std::move(next)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::adopt_sync_vault_password(std::move(core), std::move(current), std::move(next));
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  Held regenerate_recovery(std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::regenerate_sync_recovery_key(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  Held offer_link(std::function<void(Result<LinkOffer>)> done) override {
    using R = Result<cs::DeviceLink>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::offer_sync_link(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      // The text is copied and not moved, so that the QR image handed on in the next line still
      // has its own text.
      std::string text = r->qr.text;
      done(LinkOffer{std::move(text), std::move(r->qr)});
    }));
  }

  Held wait_link(std::function<void(Result<std::uint32_t>)> done) override {
    using R = Result<std::uint32_t>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel cancel) {
      return bridge::wait_sync_link(std::move(core), std::move(cancel));
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  // It ends like join, with the status after joining, but takes no secret: the link agreed on
  // before stands in for it.
  Held confirm_link(bool merge, std::optional<SecretString> local_password,
                    std::function<void(Result<cs::SyncStatusView>)> done) override {
    using R = Result<cs::SyncStatusView>;
    auto work = [merge, local = std::move(local_password)](std::shared_ptr<CoreState> core, Cancel) mutable {
      return bridge::confirm_sync_link(std::move(core), core::sync::JoinChoice{merge, std::move(local)});
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  // The answer has the same form as that of connect, so the page can treat a vault found again
  // like one just found.
  Held join_offer(std::function<void(Result<Connected>)> done) override {
    using R = Result<cs::ConnectResult>;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::sync_join_offer(std::move(core)); };
    return bridge::held_call<R>(std::move(work), std::function<void(R)>([done = std::move(done)](R r) {
      if (!r) return done(fail(std::move(r.error())));
      done(Connected{Connected::Kind(r->kind), r->password_join});
    }));
  }

  void cancel_join() override {
    // At the program's end the view goes after the bridge: nothing to abandon then.
    if (!bridge::CoreBridge::installed()) return;
    auto work = [](std::shared_ptr<CoreState> core, Cancel) { return bridge::cancel_sync_join(std::move(core)); };
    // The call is detached because nobody keeps a handle for it: the page asks for this while it
    // is being left and its other handles are dropped.
    std::move(bridge::CoreBridge::global().call(std::move(work))).detach();
  }
};

}  // namespace

// The object has no members, so separate instances all reach the same installed bridge.
std::unique_ptr<SyncBackend> core_sync_backend() { return std::make_unique<CoreSync>(); }

}  // namespace korvane::desktop::workspace::sync
