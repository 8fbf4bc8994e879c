/*
 * Flattens the engine's status and the configured target into plain values that the desktop can
 * copy and compare. status_view converts the notices and the state through two local switches,
 * then derives the removed flag from the result. target_view works on its own, from the target
 * variant. Fields that do not belong to the chosen kind keep their defaults, so a reader must look
 * at the kind first.
 */
#include "core/sync/views.h"

#include "common/coded_error.h"
#include "common/text.h"

namespace korvane::core::sync {

namespace eng = ::korvane::sync::engine;

namespace {

SyncStateView state_view(const eng::SyncState& s) {
  using K = eng::SyncState::Kind;
  using V = SyncStateView::Kind;
  using A = SyncActionView::Kind;
  SyncStateView v;
  // Eight engine kinds fold into needs_action, and the action kind tells them apart:
  // access_outdated becomes needs_action with new_password. A kind without a case below would come
  // out as the initial no_status.
  auto needs = [&](A a) {
    v.kind = V::needs_action;
    v.action.kind = a;
  };
  switch (s.kind) {
    case K::needs_reauth: needs(A::reauthenticate); break;
    case K::quota_exceeded: needs(A::quota_exceeded); break;
    case K::remote_empty: needs(A::remote_empty); break;
    case K::confirm_recovery: needs(A::confirm_recovery); break;
    case K::access_outdated: needs(A::new_password); break;
    case K::update_app: needs(A::update_app); break;
    case K::untrusted_certificate:
      needs(A::certificate_untrusted);
      v.action.fingerprint = s.fingerprint;
      break;
    case K::certificate_changed:
      needs(A::certificate_changed);
      v.action.pinned = s.pinned;
      v.action.presented = s.presented;
      break;
    case K::unconfigured: v.kind = V::no_status; break;
    case K::idle: v.kind = V::idle; break;
    case K::syncing: v.kind = V::syncing; break;
    case K::backoff:
      v.kind = V::backoff;
      v.next_attempt_ms = s.next_attempt_at;
      break;
    case K::removed: v.kind = V::removed; break;
    case K::stopped:
      v.kind = V::stopped;
      // The engine gives an error kind; wrapping it in a SyncError yields the same shared key that
      // other errors use, so device_removed reads "sync.device_removed".
      v.reason = CodedError::from_sync(::korvane::sync::SyncError::of(s.reason)).key;
      break;
  }
  return v;
}

// A notice kind without a case here would show as `gap`, the view's default.
SyncWarningView warning_view(const eng::SyncNotice& n) {
  using N = eng::SyncNotice::Kind;
  using W = SyncWarningView::Kind;
  SyncWarningView w;
  switch (n.kind) {
    case N::remote_behind: w.kind = W::remote_regressed; break;
    case N::stale_meta: w.kind = W::meta_rolled_back; break;
    case N::object_rejected:
      w.kind = W::corrupt_file;
      w.path = n.key;
      break;
    case N::persistent: w.kind = W::gap; break;
    case N::unknown_objects:
      w.kind = W::ignored_files;
      w.count = n.count;
      break;
    case N::key_rotated:
      w.kind = W::devices_removed;
      w.by = n.name;
      // The view takes a list, but one notice names one device, so the list holds exactly one id.
      w.device_ids = {n.device.to_string()};
      break;
    case N::unknown_device:
      w.kind = W::unknown_device;
      w.device_id = n.device.to_string();
      break;
  }
  return w;
}

}  // namespace

SyncStatusView status_view(const eng::SyncStatus& s) {
  SyncStatusView v;
  v.last_synced_ms = s.last_success_at;
  for (const auto& n : s.notices) v.warnings.push_back(warning_view(n));
  v.state = state_view(s.state);
  // Must follow the assignment of v.state, which it reads. The stopped case compares the engine's
  // error kind, not the key text in v.state.reason.
  v.this_device_removed = v.state.kind == SyncStateView::Kind::removed ||
                          (s.state.kind == eng::SyncState::Kind::stopped &&
                           s.state.reason == ::korvane::sync::SyncError::Kind::device_removed);
  v.pending = s.pending_changes;
  v.last_failure = s.last_failure;
  v.generation = s.generation;
  for (const auto& d : s.devices) v.devices.push_back({d.seen_at, d.device_id.to_string(), d.this_device});
  return v;
}

SyncTargetView target_view(const std::optional<::korvane::sync::storage::TargetConfig>& t) {
  namespace st = ::korvane::sync::storage;
  SyncTargetView v;
  // No target leaves the default view: kind none and empty strings.
  if (!t) return v;
  if (const auto* f = std::get_if<st::FolderTarget>(&*t)) {
    v.kind = SyncTargetView::Kind::folder;
    // Replacement can make this text differ from the stored path, so it is for display and not for
    // finding the folder again.
    v.path = text::to_valid_utf8(f->path);
  } else if (const auto* w = std::get_if<st::WebDavTarget>(&*t)) {
    v.kind = SyncTargetView::Kind::web_dav;
    v.url = w->url;
    v.user = w->user;
  } else {
    // Takes whatever is neither folder nor WebDAV, so a further alternative in TargetConfig needs
    // its own branch above or it shows as iCloud.
    v.kind = SyncTargetView::Kind::i_cloud;
  }
  return v;
}

}  // namespace korvane::core::sync
