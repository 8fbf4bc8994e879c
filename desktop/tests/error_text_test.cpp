/*
 * Checks which sentence the user sees for an error, in English and German. The first test compares
 * error_text with the translation under an expected key. The other two look at the wording itself,
 * where a matching key would not show that the message tells the user what happened.
 */
#include <gtest/gtest.h>

#include "common/component_errors/vault_error.h"
#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace {
namespace {
using i18n::Language;

TEST(ErrorText, EachErrorGetsItsLine) {
  struct Case {
    const char* what;
    CodedError error;
    bool host_action;
    const char* key;  // the translation the line must be
  };
  // Attaches a translation key to the error itself. The storage_full row uses it to show that such
  // a key does not choose the line: without an entry of its own, the code gets the general
  // "workspace.error".
  auto keyed = [](ErrorCode c, const char* key) { return CodedError::core(c).with_key(key); };
  const std::vector<Case> cases = {
      {"sign-in refused", CodedError::make("ssh", ErrorCode::auth_failed), false, "error.connection.auth"},
      {"changed key", CodedError::core(ErrorCode::host_key_changed), false, "error.connection.changed"},
      {"timeout", CodedError::core(ErrorCode::timeout), false, "error.connection.timeout"},
      {"locked vault", CodedError::core(ErrorCode::vault_locked), false, "dialog.unlock.wrong"},
      {"host fields", CodedError::core(ErrorCode::invalid_input), true, "host_edit.invalid"},
      // Outside a host action bad input is no address typo.
      {"other input", CodedError::core(ErrorCode::invalid_input), false, "workspace.error"},
      {"password target", CodedError::core(ErrorCode::password_target_changed), true,
       "host_edit.password_target_changed"},
      {"no table row", keyed(ErrorCode::storage_full, "core.storage_full"), false, "workspace.error"},
      {"internal", CodedError::internal(), false, "workspace.error"},
      {"lock taken", CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::lock_taken)), true,
       "vault.lock.not_saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto lang : {Language::English, Language::German}) {
      // The third argument tells whether the error came from an action on a host. It decides for
      // invalid_input: true gives "host_edit.invalid", false the general line.
      const auto line = error_text(lang, c.error, c.host_action);
      // If a translation were empty, the comparison below would still pass with two empty strings,
      // so emptiness is checked on its own.
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(line, i18n::tr(lang, c.key));
    }
  }
}

TEST(ErrorText, TrustChangedDuringTheQuestionSaysSo) {
  // This kind means the stored keys changed while the question was open. The text is spelled out
  // because the user must learn that nothing was saved and that connecting again is the next step.
  const auto e = CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::host_trust_changed));
  EXPECT_EQ(error_text(Language::English, e),
            "The keys trusted for this server changed while you were deciding. Nothing was saved. Connect again to "
            "review the key.");
  EXPECT_NE(error_text(Language::German, e).find("Nichts wurde gespeichert."), std::string::npos);
}

TEST(ErrorText, StrictHostKeyRefusalsSayWhatHappenedWithoutTheKey) {
  // Covers both refusals, a key not yet known and a changed one. Each must name the host key and
  // differ from the general line, and a "{" left in the text would mean a placeholder was never
  // filled in.
  for (bool changed : {false, true}) {
    const auto e = CodedError::strict_host_key(changed, "db.example.org", "ssh-ed25519", "SHA256:abc");
    for (auto lang : {Language::English, Language::German}) {
      const auto line = error_text(lang, e);
      EXPECT_NE(line.find(lang == Language::German ? "Host-Schlüssel" : "host key"), std::string::npos) << line;
      EXPECT_NE(line, i18n::tr(lang, "workspace.error"));
      EXPECT_EQ(line.find("{"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace
