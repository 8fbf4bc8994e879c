#pragma once
// Whether a keyboard-interactive prompt asks for a password: a hidden prompt
// whose text holds "password" or "passwort" in any letter case.
#include <string_view>

namespace korvane::ssh::auth {

bool is_password_prompt(std::string_view text, bool echo);

}  // namespace korvane::ssh::auth
