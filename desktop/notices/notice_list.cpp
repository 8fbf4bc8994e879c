/*
 * Offers the built-in notices as one text and as entries, and cuts single licence texts out of the
 * whole by searching for their headings, as views that copy nothing.
 */
#include "desktop/notices/notice_list.h"

#include <string>

namespace korvane::desktop::notices {
namespace {
#include "desktop/notices/notices.inc"
}  // namespace

std::string_view text() { return {reinterpret_cast<const char*>(kNotices), kNoticesSize}; }
std::span<const Entry> entries() { return kEntries; }

std::string_view licence_text(unsigned n) {
  // Each text follows a rule of 72 "=" and its number in brackets, up to the next rule.
  static const std::string rule = "\n" + std::string(72, '=') + "\n";
  // For 2 this is the rule, "[2]" and an empty line, so a "[2]" within a sentence does not match.
  const std::string head = rule + "[" + std::to_string(n) + "]\n\n";
  const auto all = text();
  const auto at = all.find(head);
  if (n == 0 || at == std::string_view::npos) return {};
  const auto from = at + head.size();
  // The last text has no rule after it and runs to the end.
  const auto end = all.find(rule, from);
  auto body = all.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return body;
}

}  // namespace korvane::desktop::notices
