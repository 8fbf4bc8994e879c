#pragma once
// Steps on the import page shared by the journeys that import a file.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

// The host list's import: the file's path typed on the page, then its review
// once `ready` shows.
inline std::optional<Look> review_file(Program& p, const std::filesystem::path& file,
                                       const std::string& ready = "apply-import") {
  auto hosts = p.wait([](const Look& l) { return l.shown("host-list-page") && l.shown("import-config"); }, "the host list", 60s);
  if (!hosts) return std::nullopt;
  p.click(*hosts, "import-config");
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return std::nullopt;
  p.type(file.string() + "\n");
  return p.wait([&](const Look& l) { return l.shown("import-dialog") && l.shown(ready); }, "the review", 30s);
}

// The review's lines on the page shown, (title, detail) from the top.
inline std::vector<std::pair<std::string, std::string>> review_lines(const Look& l) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto titles = l.all("import-line-title");
  const auto details = l.all("import-line-detail");
  for (std::size_t i = 0; i < titles.size() && i < details.size(); ++i)
    if (titles[i]->visible) out.emplace_back(titles[i]->text, details[i]->text);
  return out;
}

// The button `button` of the shown line titled `title`, if any.
inline const Item* line_button(const Look& l, const std::string& title, const std::string& button) {
  for (const auto* row : l.starting("import-detail-"))
    if (row->visible && l.text("import-line-title", row->name) == title) {
      const Item* b = l.find(button, row->name);
      if (b && b->visible) return b;
    }
  return nullptr;
}

}  // namespace korvane::acceptance
