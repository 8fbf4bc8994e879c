#pragma once
// Snippet rules: the stored-snippet check, placeholders as the vault reads
// them, the values a snippet asks for, and its expansion for one host.
#include <cstdint>
#include "common/result.h"
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/snippet.h"

namespace korvane::vault::ops::snippets {

struct Token {
  enum class Kind : std::uint8_t { text, escape, placeholder };
  Kind kind = Kind::text;
  std::string text;                          // text: the characters
  std::string name;                          // placeholder
  std::optional<std::string> inline_default; // placeholder
  bool quoted = false;                       // placeholder ended in "|q"
  bool operator==(const Token&) const = default;
};

// A placeholder name: one of the four host names or a 1-32 byte identifier.
bool is_placeholder_name(std::string_view name) noexcept;
bool is_host_placeholder(std::string_view name) noexcept;
std::vector<Token> parse_placeholders(std::string_view body);

Expected<void, VaultError> validate_snippet(const records::Snippet& s);

struct SnippetField {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> default_value;
  records::VariableKind kind;
  bool operator==(const SnippetField&) const = default;
};

// The variables the body asks for, in order of first use, host names left out.
std::vector<SnippetField> used_variables(const records::Snippet& s);

struct HostValues {
  std::string name;
  std::string address;
  std::optional<std::string> user;
  std::uint16_t port = 22;
};

// The command text; `VaultError::Invalid` "variables" for a value that is
// missing or outside its choices.
Expected<std::string, VaultError> expand_variables(const records::Snippet& s, const HostValues& host,
                                                        const std::map<std::string, std::string>& entered);

}  // namespace korvane::vault::ops::snippets
