/*
 * Splits text into white-space separated views into the caller's buffer, which must outlive them.
 */
#include "keys/text_util.h"

namespace korvane::keys {

std::vector<std::string_view> split_fields(std::string_view s, std::size_t max_splits) {
  std::vector<std::string_view> out;
  s = trim(s);
  while (!s.empty()) {
    // With max_splits 1, "a b c" gives "a" and "b c"; with 0 the trimmed text comes back whole.
    if (out.size() == max_splits) {
      out.push_back(s);
      break;
    }
    std::size_t i = 0;
    while (i < s.size() && !is_space(s[i])) ++i;
    out.push_back(s.substr(0, i));
    s.remove_prefix(i);
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  }
  return out;
}

}  // namespace korvane::keys
