/*
 * Converts errors of the vault, security key and sync components into CodedError and compares each
 * result with a table row. A row fixes the key, code, suggested action and retryable flag
 * together, because one code can appear under several keys with different actions. Details are
 * checked apart from the rows, since only storage failures in sync carry them. The display texts
 * are compared too, because they hold facts that the converted error may leave out.
 */
#include <gtest/gtest.h>

#include "common/coded_error.h"
#include "common/component_errors/security_key_error.h"
#include "common/component_errors/sync_error.h"
#include "common/component_errors/vault_error.h"

namespace korvane {
namespace {

using NK = NextAction::Kind;
using EC = ErrorCode;

// What a converted error must look like. The key is listed separately because it often does not
// follow from the code: "core.host_trust_changed" goes with already_exists.
struct Expect {
  const char* key;
  EC code;
  NK action;
  bool retryable;
};

// Uses EXPECT and not ASSERT, so one wrong row reports all its differing fields and the loop goes
// on to the next row; what names the row in the output.
void check(const CodedError& e, const Expect& x, const std::string& what) {
  EXPECT_EQ(e.key, x.key) << what;
  EXPECT_EQ(e.code, x.code) << what;
  EXPECT_EQ(e.next_action.kind, x.action) << what;
  EXPECT_EQ(e.retryable, x.retryable) << what;
}

TEST(Conversions, Vault) {
  using K = vault::VaultError::Kind;
  // Several kinds share one result on purpose of the mapping: a rejected password and a rejected
  // recovery key both become core.vault_locked, so the converted error does not say which of them
  // failed. Three kinds that map to already_exists still differ in key or action, and
  // host_trust_changed is the only row here that is retryable.
  const std::pair<vault::VaultError, Expect> rows[] = {
      {vault::VaultError::of(K::password_target_changed), {"core.password_target_changed", EC::password_target_changed, NK::none, false}},
      {vault::VaultError::of(K::private_key_missing), {"core.key_unavailable", EC::key_unavailable, NK::none, false}},
      {vault::VaultError::of(K::host_trust_changed), {"core.host_trust_changed", EC::already_exists, NK::retry, true}},
      {vault::VaultError::of(K::import_preview_stale), {"core.already_exists", EC::already_exists, NK::none, false}},
      {vault::VaultError::of(K::platform_credential_unavailable), {"core.key_unavailable", EC::key_unavailable, NK::none, false}},
      {vault::VaultError::of(K::password_rejected), {"core.vault_locked", EC::vault_locked, NK::unlock_vault, false}},
      {vault::VaultError::of(K::recovery_key_rejected), {"core.vault_locked", EC::vault_locked, NK::unlock_vault, false}},
      {vault::VaultError::of(K::recovery_unconfirmed), {"vault.recovery_unconfirmed", EC::permission_denied, NK::confirm_recovery_key, false}},
      {vault::VaultError::of(K::authentication_failed), {"core.vault_corrupt", EC::vault_corrupt, NK::contact_support, false}},
      {vault::VaultError::of(K::input_too_large), {"core.invalid_input", EC::invalid_input, NK::none, false}},
      {vault::VaultError::of(K::document_invalid), {"core.vault_corrupt", EC::vault_corrupt, NK::contact_support, false}},
      {vault::VaultError::schema_too_new(9), {"core.unsupported", EC::unsupported, NK::none, false}},
      {vault::VaultError::of(K::newer_writer_required), {"core.unsupported", EC::unsupported, NK::none, false}},
      {vault::VaultError::invalid("name"), {"core.invalid_input", EC::invalid_input, NK::none, false}},
      {vault::VaultError::of(K::already_open), {"core.already_exists", EC::already_exists, NK::none, false}},
      {vault::VaultError::of(K::storage_failed), {"core.local_io", EC::local_io, NK::none, false}},
      {vault::VaultError::of(K::enrollment_expired), {"core.vault_corrupt", EC::vault_corrupt, NK::contact_support, false}},
      {vault::VaultError::of(K::lock_taken), {"vault.lock_taken", EC::already_exists, NK::retry, false}},
  };
  for (const auto& [err, x] : rows) {
    auto e = CodedError::from_vault(err);
    check(e, x, err.display());
    // The schema number 9 and the field name "name" are not carried over as details.
    EXPECT_TRUE(e.details.empty());
  }
  // The source error's own text does keep the schema number and the field name, so a log of it
  // says more than the converted error.
  EXPECT_EQ(vault::VaultError::schema_too_new(9).display(), "vault schema 9 requires a newer reader");
  EXPECT_EQ(vault::VaultError::invalid("id").display(), "invalid id");
}

TEST(Conversions, Deploy) {
  // Both calls pass the same kind of error, and the field name alone picks the result: "id" means
  // a conflict, while "name" gives the general transfer line key.
  check(CodedError::from_deploy(vault::VaultError::invalid("id")),
        {"keys.transfer_line_conflict", EC::invalid_input, NK::none, false}, "id");
  check(CodedError::from_deploy(vault::VaultError::invalid("name")),
        {"keys.transfer_line", EC::invalid_input, NK::none, false}, "name");
  // A kind other than an invalid field comes out just as from_vault maps it.
  check(CodedError::from_deploy(vault::VaultError::of(vault::VaultError::Kind::password_rejected)),
        {"core.vault_locked", EC::vault_locked, NK::unlock_vault, false}, "password");
}

TEST(Conversions, SecurityKey) {
  // The kinds are plain numbers, so one without a mapping can arrive. Kind 99 shows that it falls
  // back to core.security_key_error, the same result as kinds 1, 5, 7, 9, 13 and 14. Kind 0 keeps
  // that code but has its own key, so it can be told apart. Kind 10 is the only one here that is
  // retryable.
  const std::pair<std::uint32_t, Expect> rows[] = {
      {0, {"fido.no_device", EC::security_key_error, NK::retry, false}},
      {1, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {2, {"core.device_pin_rejected", EC::device_pin_rejected, NK::retry, false}},
      {3, {"core.device_pin_rejected", EC::device_pin_rejected, NK::retry, false}},
      {4, {"core.device_pin_locked", EC::device_pin_locked, NK::none, false}},
      {5, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {6, {"core.device_pin_locked", EC::device_pin_locked, NK::none, false}},
      {7, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {8, {"core.already_exists", EC::already_exists, NK::none, false}},
      {9, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {10, {"core.timeout", EC::timeout, NK::retry, true}},
      {11, {"core.user_cancelled", EC::user_cancelled, NK::none, false}},
      {12, {"core.unsupported", EC::unsupported, NK::none, false}},
      {13, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {14, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
      {17, {"core.user_cancelled", EC::user_cancelled, NK::none, false}},
      {99, {"core.security_key_error", EC::security_key_error, NK::retry, false}},
  };
  for (const auto& [kind, x] : rows)
    check(CodedError::from_keys(keys::SecurityKeyError::of(kind, "text")), x, std::to_string(kind));
}

TEST(Conversions, Sync) {
  using S = sync::StorageError::Kind;
  using V = sync::VaultSideError::Kind;
  using Y = sync::SyncError::Kind;
  // Storage and vault-side failures reach sync wrapped in a SyncError; these two helpers keep the
  // rows below short by wrapping a bare kind.
  auto st = [](S k) { return sync::SyncError::from_storage(sync::StorageError::of(k)); };
  auto vs = [](V k) { return sync::SyncError::from_vault(sync::VaultSideError::of(k)); };
  // Kinds are grouped by what the user can do about them. A missing object and an invalid path
  // share sync.not_found, and a full store and a too large object share sync.storage_full. An
  // expired enrollment gives the same result whether it comes from the vault side or from sync
  // itself. The number 77 matches no listed vault-side kind and ends up like V::vault. Only
  // unavailable and key_missing are retryable.
  const std::pair<sync::SyncError, Expect> rows[] = {
      {sync::SyncError::of(Y::not_configured), {"sync.not_configured", EC::not_found, NK::open_sync_settings, false}},
      {st(S::not_found), {"sync.not_found", EC::invalid_input, NK::open_sync_settings, false}},
      {st(S::already_exists), {"sync.storage", EC::sync_failed, NK::retry, false}},
      {st(S::conflict), {"sync.storage", EC::sync_failed, NK::retry, false}},
      {st(S::unauthorized), {"sync.unauthorized", EC::auth_failed, NK::open_sync_settings, false}},
      {st(S::denied), {"sync.unauthorized", EC::auth_failed, NK::open_sync_settings, false}},
      {st(S::full), {"sync.storage_full", EC::storage_full, NK::open_sync_settings, false}},
      {st(S::unavailable), {"sync.unavailable", EC::network_unreachable, NK::check_network, true}},
      {st(S::invalid_path), {"sync.not_found", EC::invalid_input, NK::open_sync_settings, false}},
      {st(S::too_large), {"sync.storage_full", EC::storage_full, NK::open_sync_settings, false}},
      {st(S::cancelled), {"sync.cancelled", EC::user_cancelled, NK::none, false}},
      {st(S::insecure_http), {"sync.insecure_http", EC::invalid_input, NK::open_sync_settings, false}},
      {st(S::verifier_unavailable), {"sync.tls_unavailable", EC::internal, NK::contact_support, false}},
      {sync::SyncError::from_storage(sync::StorageError::other_failure("HTTP 418")), {"sync.storage", EC::sync_failed, NK::retry, false}},
      {vs(V::secure_storage), {"sync.secure_storage", EC::key_unavailable, NK::none, false}},
      {vs(V::wrong_password), {"sync.wrong_password", EC::auth_failed, NK::none, false}},
      {vs(V::wrong_recovery_key), {"sync.wrong_recovery_key", EC::auth_failed, NK::none, false}},
      {vs(V::recovery_unconfirmed), {"sync.recovery_unconfirmed", EC::permission_denied, NK::confirm_recovery_key, false}},
      {vs(V::integrity), {"sync.integrity", EC::data_integrity, NK::contact_support, false}},
      {vs(V::invalid), {"sync.invalid", EC::invalid_input, NK::none, false}},
      {vs(V::integrity_second), {"sync.integrity", EC::data_integrity, NK::contact_support, false}},
      {vs(V::update_required), {"sync.update_required", EC::update_required, NK::none, false}},
      {vs(V::update_required_second), {"sync.update_required", EC::update_required, NK::none, false}},
      {vs(V::invalid_second), {"sync.invalid", EC::invalid_input, NK::none, false}},
      {vs(V::vault), {"sync.vault", EC::internal, NK::contact_support, false}},
      {vs(V::local_io), {"sync.local_io", EC::local_io, NK::retry, false}},
      {vs(V::enrollment_expired), {"sync.enrollment_expired", EC::sync_state, NK::none, false}},
      {vs(static_cast<V>(77)), {"sync.vault", EC::internal, NK::contact_support, false}},
      {sync::SyncError::of(Y::vault_mismatch), {"sync.vault_mismatch", EC::sync_state, NK::open_sync_settings, false}},
      {sync::SyncError::of(Y::device_removed), {"sync.device_removed", EC::sync_state, NK::none, false}},
      {sync::SyncError::of(Y::enrollment_expired), {"sync.enrollment_expired", EC::sync_state, NK::none, false}},
      {sync::SyncError::verification("bad"), {"sync.verification_failed", EC::data_integrity, NK::none, false}},
      {sync::SyncError::of(Y::format_too_new), {"sync.format_too_new", EC::update_required, NK::none, false}},
      {sync::SyncError::of(Y::cancelled), {"sync.cancelled", EC::user_cancelled, NK::none, false}},
      {sync::SyncError::of(Y::key_missing), {"sync.key_missing", EC::sync_failed, NK::retry, true}},
      {sync::SyncError::of(Y::merge_required), {"sync.merge_required", EC::sync_state, NK::none, false}},
      {sync::SyncError::of(Y::no_enrollment), {"sync.no_enrollment", EC::invalid_input, NK::none, false}},
  };
  // A storage failure names its own kind (and an "other" one its reason):
  // the shared key groups several kinds.
  for (const auto& [err, x] : rows) {
    auto e = CodedError::from_sync(err);
    check(e, x, err.display());
    // Errors that did not come from storage must have no details at all, and the checks after this
    // block do not apply to them.
    if (err.kind != Y::storage) {
      EXPECT_TRUE(e.details.empty()) << err.display();
      continue;
    }
    EXPECT_TRUE(e.details.contains("storage")) << err.display();
    // A reason appears exactly when the storage error has a message, as with "HTTP 418"; an empty
    // message must not leave an empty reason behind.
    EXPECT_EQ(e.details.contains("reason"), !err.storage_error.message.empty()) << err.display();
  }
  // A too large object and a too large answer are the same kind, so the key and the storage detail
  // are equal. Only the reason "answer" in the second separates them.
  EXPECT_EQ(CodedError::from_sync(st(S::too_large)).details, (CodedError::Details{{"storage", "too_large"}}));
  EXPECT_EQ(CodedError::from_sync(sync::SyncError::from_storage(sync::StorageError::answer_too_large())).details,
            (CodedError::Details{{"reason", "answer"}, {"storage", "too_large"}}));
  // A redirect has no storage name of its own: it is reported as "other", and the target is kept
  // in the reason.
  EXPECT_EQ(CodedError::from_sync(sync::SyncError::from_storage(sync::StorageError::redirected("https://h"))).details,
            (CodedError::Details{{"reason", "redirect to https://h"}, {"storage", "other"}}));
  // Certificate failures carry more than the kind, because the user has to compare fingerprints
  // before deciding. An unknown certificate gives one fingerprint.
  auto untrusted = CodedError::from_sync(sync::SyncError::from_storage(sync::StorageError::untrusted("ab12")));
  check(untrusted, {"sync.untrusted_certificate", EC::sync_state, NK::open_sync_settings, false}, "untrusted");
  EXPECT_EQ(untrusted.details, (CodedError::Details{{"fingerprint", "ab12"}, {"storage", "untrusted_certificate"}}));
  // The first argument is the pinned fingerprint and the second the one presented now. Both are
  // strings, so swapping them would still compile and show the user the wrong one as new.
  auto changed = CodedError::from_sync(sync::SyncError::from_storage(sync::StorageError::changed("p1", "p2")));
  check(changed, {"sync.certificate_changed", EC::sync_state, NK::open_sync_settings, false}, "changed");
  EXPECT_EQ(changed.details,
            (CodedError::Details{{"pinned", "p1"}, {"presented", "p2"}, {"storage", "certificate_changed"}}));

  // The text uses the same order, old fingerprint first.
  EXPECT_EQ(sync::StorageError::changed("a", "b").display(), "the server's certificate changed from a to b");
  // An empty message still leaves the prefix with its colon and space.
  EXPECT_EQ(sync::SyncError::verification("").display(), "verification failed: ");
  EXPECT_EQ(sync::StorageError::other_failure("").display(), "storage failure: ");
}

}  // namespace
}  // namespace korvane
