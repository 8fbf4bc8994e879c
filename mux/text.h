#pragma once
// Text that comes from a remote multiplexer, and paths put into remote command lines.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::mux {

// At most `max_chars` code points, without C0/C1 controls, DEL and the
// bidirectional embeddings, overrides and isolates. Invalid UTF-8 is replaced first.
std::string clean_text(std::string_view text, std::size_t max_chars);

// At most `max_chars` code points, every character kept (names are drawn
// with their controls written visibly). Invalid UTF-8 is replaced first.
std::string cut_text(std::string_view text, std::size_t max_chars);

// Text typed into an agent's pane as a reply: line ends made LF, bracketed-paste
// markers removed, controls other than tab (and LF when kept) dropped, at most
// 16384 bytes without splitting a character.
std::string paste_text(std::string_view text, bool keep_line_breaks);

// One space-separated, backslash-escaped word from the front of `chars`, which
// is advanced past it: the word and whether more may follow; none for a
// trailing lone backslash.
std::optional<std::pair<std::string, bool>> next_escaped_word(std::string_view& chars);

// Absolute, and only ASCII letters, digits and "+-./@_": the only guard between
// paths learned from a server and the command lines sent back to it.
bool is_safe_path(std::string_view path) noexcept;

}  // namespace korvane::mux
