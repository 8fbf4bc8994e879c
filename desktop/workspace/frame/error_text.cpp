/*
 * Turns a coded error into one line of text, going from the most specific source to the most
 * general. error_text tries the error's key first, through keyed_error_text and its own key
 * checks, and falls back to the code only when no key rule gave a text. The code's text key is
 * then translated for the interface, while the keyed texts come mostly from the core's own tables.
 */
#include "desktop/workspace/frame/error_text.h"

#include "core/core_texts.h"
#include "core/localized.h"

namespace korvane::desktop::workspace {

std::string_view connection_detail_key(ErrorCode code) {
  switch (code) {
    case ErrorCode::auth_failed: return "error.connection.auth";
    case ErrorCode::host_key_changed: return "error.connection.changed";
    case ErrorCode::host_key_rejected: return "error.connection.untrusted";
    case ErrorCode::network_unreachable: return "error.connection.network";
    case ErrorCode::dns_failed: return "error.connection.dns";
    case ErrorCode::connection_refused: return "error.connection.refused";
    case ErrorCode::gateway_forwarding_denied: return "error.connection.gateway_denied";
    case ErrorCode::gateway_target_unreachable: return "error.connection.gateway_target";
    case ErrorCode::gateway_busy: return "error.connection.gateway_busy";
    case ErrorCode::connection_lost: return "error.connection.lost";
    case ErrorCode::timeout: return "error.connection.timeout";
    case ErrorCode::local_network_permission: return "error.connection.permission";
    case ErrorCode::key_unavailable: return "error.connection.key";
    case ErrorCode::key_invalidated: return "keys.invalidated";
    case ErrorCode::security_key_file_unsupported: return "error.connection.security_key_file";
    case ErrorCode::device_pin_rejected: return "error.connection.device_pin";
    case ErrorCode::device_pin_locked: return "error.connection.device_locked";
    // Codes without a line of their own get the generic text, so the caller always has a key to
    // translate.
    default: return "workspace.error";
  }
}

// An empty result means "no special words", either because the key is not listed or because the
// core has no message for it; error_text then goes on with its other rules.
std::optional<std::string> keyed_error_text(i18n::Language lang, const CodedError& e) {
  // The errors the core keys with their own texts: the security key and TPM layers name them, and
  // trust that changed while its question was open is no "already exists".
  if (e.key != "fido.no_device" && e.key != "tpm.unavailable" && e.key != "core.host_trust_changed")
    return std::nullopt;
  // The core texts are picked from two tables here, so any language but German reads the English
  // one.
  const auto core_lang = lang == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish;
  auto d = localized::describe(core_lang, e);
  if (d.message.empty()) return std::nullopt;
  return std::move(d.message);
}

std::string error_text(i18n::Language lang, const CodedError& e, bool host_action) {
  if (auto own = keyed_error_text(lang, e)) return std::move(*own);
  // Host-key refusals of strict checking and known_hosts faults have their own words.
  if (e.key == "ssh.strict_host_key_unknown" || e.key == "ssh.strict_host_key_changed" ||
      e.key.starts_with("ssh.known_hosts_")) {
    const auto core_lang = lang == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish;
    // The plain wording is preferred, then the core's usual message. With neither, the error falls
    // through to the choice by code below.
    if (auto plain = localized::error_text(e, core_lang, "message_plain")) return std::string(*plain);
    if (auto d = localized::describe(core_lang, e); !d.message.empty()) return d.message;
  }
  // Kept in memory, not lost: the vault notice offers the retry.
  if (e.key == "vault.lock_taken") return i18n::tr(lang, "vault.lock.not_saved");
  std::string_view key;
  switch (e.code) {
    case ErrorCode::vault_locked: key = "dialog.unlock.wrong"; break;
    case ErrorCode::invalid_input: key = host_action ? "host_edit.invalid" : "workspace.error"; break;
    case ErrorCode::password_target_changed: key = "host_edit.password_target_changed"; break;
    // A timeout, for example, becomes "error.connection.timeout" whether or not a host action
    // raised it.
    default: key = connection_detail_key(e.code); break;
  }
  return i18n::tr(lang, key);
}

i18n::LocalText error_notice(CodedError e, bool host_action) {
  // The lambda owns the error, so the text can be made again after the caller's copy is gone.
  return i18n::LocalText([e = std::move(e), host_action](i18n::Language l) { return error_text(l, e, host_action); });
}

}  // namespace korvane::desktop::workspace
