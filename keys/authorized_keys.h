#pragma once
// Edits of an authorized_keys text: whether a line carries a key, adding
// and removing a key.
#include <string>
#include <string_view>

#include "keys/public_key.h"

namespace korvane::keys::authorized_keys {

inline constexpr std::size_t max_size = 1048576;

enum class EditError : std::uint8_t {
  too_large,  // the text (or the result) is over max_size bytes
  invalid,    // the text holds a NUL byte
  unchanged,  // nothing to do
};

// Whether one line (options allowed before the key) carries the key.
bool line_matches(std::string_view line, const PublicKey& key);
Expected<bool, EditError> contains_key(std::string_view text, const PublicKey& key);
// Drops every line that carries the key.
Expected<std::string, EditError> remove_key(std::string_view text, const PublicKey& key);
// Appends "alg base64[ comment]\n" (after a line feed when the last line
// lacks one) unless a line already carries the key.
Expected<std::string, EditError> add_key(std::string_view text, const PublicKey& key,
                                              std::string_view comment = {});

}  // namespace korvane::keys::authorized_keys
