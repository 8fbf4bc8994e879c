/*
 * Turns the vault's answer about a saved password into secret text, keeping apart a failed read,
 * no password and a password that is not valid text.
 */
#include "core/hostbook/saved_password.h"

#include <string_view>

#include "common/text.h"
#include "core/hostbook/errors.h"

namespace korvane::core::hostbook {

Result<std::optional<SecretString>> saved_password_text(vault::VaultResult<std::optional<SecretBytes>> opened) {
  if (!opened) return fail(to_coded(opened.error()));
  if (!*opened) return std::nullopt;
  // The opened buffer zeroes its whole allocation when it goes.
  SecretBytes password = std::move(**opened);
  // The view borrows the buffer of password, which must stay alive until the SecretString below is
  // built.
  std::string_view text(reinterpret_cast<const char*>(password.data()), password.size());
  if (!korvane::text::is_valid_utf8(text)) return fail(CodedError::core(ErrorCode::vault_corrupt));
  return std::optional<SecretString>(SecretString(text));
}

}  // namespace korvane::core::hostbook
