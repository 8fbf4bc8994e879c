/*
 * Checks the table of English and German texts and the step that turns a CodedError into a title,
 * a message and an optional action label. The CoreTexts tests look at the table alone: both
 * languages filled in, equal placeholders, and rows for the error codes and actions. The Describe
 * tests pass errors through describe() and compare finished strings, so rewording a row they quote
 * breaks them too. No state is shared between the tests.
 */
#include "core/localized.h"

#include <gtest/gtest.h>

#include <set>

#include "common/component_errors/vault_error.h"
#include "core/core_texts.h"

namespace korvane {
namespace {

using localized::describe;
constexpr auto EN = core_texts::kEnglish;
constexpr auto DE = core_texts::kGerman;

// Collects each {name}, braces included. Being a multiset, the result ignores order but counts
// repeats: a translation may move {host} within the sentence, yet must use it as often as the
// other language does.
std::multiset<std::string> placeholders(std::string_view t) {
  std::multiset<std::string> out;
  for (std::size_t p = t.find('{'); p != std::string_view::npos; p = t.find('{', p + 1)) {
    auto c = t.find('}', p);
    // In "to {host} was" the braces sit at 3 and 8, so 8 - 3 + 1 = 6 characters are taken:
    // "{host}".
    out.insert(std::string(t.substr(p, c - p + 1)));
  }
  return out;
}

TEST(CoreTexts, EveryKeyHasBothLanguagesWithTheSamePlaceholders) {
  std::set<std::string_view> keys;
  for (const auto& e : core_texts::entries()) {
    // insert() reports false for a key already seen, which catches a row entered twice.
    EXPECT_TRUE(keys.insert(e.key).second) << "twice: " << e.key;
    EXPECT_FALSE(e.en.empty()) << e.key;
    EXPECT_FALSE(e.de.empty()) << e.key;
    EXPECT_EQ(placeholders(e.en), placeholders(e.de)) << e.key;
    EXPECT_EQ(core_texts::lookup(e.key, EN), e.en);
    EXPECT_EQ(core_texts::lookup(e.key, 7), e.de) << "any non-zero language is German";
    // A plain message exists exactly where the message has placeholders.
    if (e.key.ends_with(".message")) {
      // "error.x.message" is paired with "error.x.message_plain". A message with placeholders
      // needs the plain form for when a detail is absent; one without placeholders must not have
      // it.
      std::string plain = std::string(e.key) + "_plain";
      EXPECT_EQ(core_texts::lookup(plain, EN).has_value(), !placeholders(e.en).empty()) << e.key;
    }
    if (e.key.ends_with(".message_plain")) EXPECT_TRUE(placeholders(e.en).empty()) << e.key;
  }
  // Adding or removing a row means changing this number as well.
  EXPECT_EQ(keys.size(), 139u);
  EXPECT_FALSE(core_texts::lookup("error.nope.title", EN));
  // Every code has a title and a message; every action a label.
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    // The cast relies on the codes running from 0 without gaps.
    std::string base = "error." + std::string(code_text(static_cast<ErrorCode>(i)));
    EXPECT_TRUE(core_texts::lookup(base + ".title", DE)) << base;
    EXPECT_TRUE(core_texts::lookup(base + ".message", DE)) << base;
  }
  // Only kinds 1 to 10 are tried; a further kind goes unchecked until this bound is raised.
  for (int k = 1; k <= 10; ++k) {
    NextAction a{static_cast<NextAction::Kind>(k), {}};
    EXPECT_TRUE(core_texts::lookup("next." + std::string(a.action_name()), DE)) << a.action_name();
  }
}

// Pins rows by their literal text. {host} appears unfilled because lookup() returns the row as
// stored; filling is the work of describe().
TEST(CoreTexts, QuotedGermanRows) {
  EXPECT_EQ(core_texts::lookup("error.timeout.title", DE), "Keine Antwort");
  EXPECT_EQ(core_texts::lookup("error.vault_locked.message", DE), "Der Tresor ist gesperrt.");
  EXPECT_EQ(core_texts::lookup("error.connection_lost.message", DE), "Die Verbindung zu {host} wurde unterbrochen.");
  EXPECT_EQ(core_texts::lookup("error.sync_state.message", DE),
            "Der Abgleich ist angehalten und braucht Ihre Entscheidung.");
  EXPECT_EQ(core_texts::lookup("error.ssh.strict_host_key_changed.title", DE), "Host-Schlüssel stimmt nicht überein");
  EXPECT_EQ(core_texts::lookup("next.confirm_recovery_key", DE), "Wiederherstellungswörter bestätigen");
}

TEST(Describe, FillsPlaceholdersOrFallsBack) {
  auto t = describe(EN, CodedError::core(ErrorCode::timeout));
  EXPECT_EQ(t, (localized::Localized{"No response", "The SSH connection timed out.", "Try again"}));

  auto lost = describe(EN, CodedError::core(ErrorCode::connection_lost).with_detail("host", "db1"));
  EXPECT_EQ(lost.message, "The connection to db1 was lost.");
  // With no host detail the plain message is used, so no raw "{host}" reaches the user.
  EXPECT_EQ(describe(EN, CodedError::core(ErrorCode::connection_lost)).message, "The connection was lost.");
  EXPECT_EQ(describe(DE, CodedError::core(ErrorCode::connection_lost).with_detail("host", "db1")).message,
            "Die Verbindung zu db1 wurde unterbrochen.");

  // A detail is there, but not the one the text names.
  EXPECT_EQ(describe(EN, CodedError::core(ErrorCode::not_found).with_detail("host", "h")).message, "It was not found.");
  // A value holding braces is copied, not read again.
  EXPECT_EQ(describe(EN, CodedError::core(ErrorCode::not_found).with_detail("path", "/a/{b}")).message,
            "/a/{b} was not found.");

  // The arguments are host, key type, fingerprint, while the text shows the fingerprint before the
  // type, so a mix-up of the two would show here.
  auto strict = describe(EN, CodedError::strict_host_key(false, "h1", "ssh-ed25519", "SHA256:abc"));
  EXPECT_EQ(strict.title, "Host key not stored");
  EXPECT_EQ(strict.message,
            "Strict host key checking is on, and no key is stored for h1. The connection was stopped. Add the "
            "server's key under Known hosts, or set host key checking to Ask. The server presented SHA256:abc "
            "(ssh-ed25519).");
  EXPECT_FALSE(strict.next_action_label);

  // The label comes from the action attached to the error.
  auto sync_auth = describe(EN, CodedError("sync", ErrorCode::auth_failed).with_key("sync.unauthorized")
                                    .with_next_action(NextAction::of(NextAction::Kind::open_sync_settings)));
  EXPECT_EQ(sync_auth.title, "Sign-in rejected");
  EXPECT_EQ(sync_auth.next_action_label, "Sync settings");

  auto review = describe(EN, CodedError::strict_host_key(true, "h", "a", "f").with_host_id("0190-id"));
  EXPECT_EQ(review.next_action_label, "Review host key");
  EXPECT_EQ(describe(DE, CodedError::core(ErrorCode::not_found)).next_action_label, std::nullopt);

  // An unknown key with a known code uses the code's texts; a specific key its own.
  EXPECT_EQ(describe(EN, CodedError::core(ErrorCode::vault_locked).with_key("vault.other")).title, "Vault locked");
  EXPECT_EQ(describe(DE, CodedError::from_vault({})).title, "Tresor nicht lesbar");
  EXPECT_EQ(describe(EN, CodedError::prompt_expired()).title, "Cancelled");
}

// Trust that changed while its question was open has its own words, not the
// "already exists" of its code.
TEST(Describe, HostTrustChangedDuringTheQuestion) {
  const auto e = CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::host_trust_changed));
  struct Case {
    std::uint8_t lang;
    std::string title, message;
  } cases[] = {
      {EN, "Host keys changed meanwhile",
       "The keys trusted for this server changed while you were deciding. Nothing was saved. Connect again to review "
       "the key."},
      {DE, "Host-Schlüssel inzwischen geändert",
       "Die vertrauten Schlüssel dieses Servers haben sich geändert, während du entschieden hast. Nichts wurde "
       "gespeichert. Verbinde dich erneut, um den Schlüssel zu prüfen."},
  };
  for (const auto& c : cases) {
    const auto d = describe(c.lang, e);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.message, c.message);
    // The fragment "exist" also matches the German "existiert", so one check serves both
    // languages.
    EXPECT_EQ(d.message.find("exist"), std::string::npos);
  }
}

TEST(Describe, UnclosedBraceFallsBack) {
  // No table text has one; check the filler on a key that reuses a code with a plain text.
  CodedError e = CodedError::core(ErrorCode::invalid_input).with_detail("field", "x}");
  // The stray closing brace in the value comes through as given, followed by the sentence's own
  // full stop.
  EXPECT_EQ(describe(EN, e).message, "The input is invalid: x}.");
  EXPECT_EQ(describe(EN, CodedError::core(ErrorCode::invalid_input)).message, "The input is invalid.");
}

}  // namespace
}  // namespace korvane
