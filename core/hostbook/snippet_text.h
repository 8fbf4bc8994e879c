#pragma once
// Snippet texts as the host book sends them: line ends normalised, the text
// of a snippet that needs no input, the variables stored from the editor, and
// the remembered values of this device.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/coded_error.h"
#include "common/secret.h"
#include "vault/records/snippet.h"

namespace korvane::core::hostbook::snippets {

// CR LF and a lone CR both become LF.
SecretString normalize_newlines(std::string_view text);
// The body of a valid snippet, line ends normalised.
Result<SecretString> body_text(const vault::records::Snippet& s);
// The text of a snippet without variables or placeholders, "\{{" resolved;
// "core.unsupported" when it needs input.
Result<SecretString> literal_text(const vault::records::Snippet& s);

// One row of the editor's variable table.
struct EditorEntry {
  std::string name;
  std::optional<std::string> label;
  SecretString default_value;  // empty: none
  bool secret = false;
};

// The variables to store with the snippet, in body order; consumes the entries.
std::vector<vault::records::SnippetVariable> declared_variables(const vault::records::Snippet& s,
                                                        const std::vector<vault::records::SnippetVariable>& previous,
                                                        std::vector<EditorEntry> entries);

}  // namespace korvane::core::hostbook::snippets

namespace korvane::core::hostbook::snippet_values {

inline constexpr std::size_t kMaxSnippets = 256;

// Snippet id text -> variable name -> last value entered, both in byte order.
using SnippetValues = std::map<std::string, std::map<std::string, std::string>>;

// The content of "snippet-values.json"; anything but an object of objects of
// texts (none included) gives an empty map.
SnippetValues from_text(const std::optional<std::string_view>& text);
std::string to_text(const SnippetValues& values);

// Remembers the entered values of the variables the snippet's body uses
// (never secret ones), keeping its other remembered names, and keeps at most
// 256 snippets, dropping the smallest ids first (never this snippet's).
void remember(SnippetValues& values, const vault::records::Snippet& s, const std::map<std::string, std::string>& entered);

}  // namespace korvane::core::hostbook::snippet_values
