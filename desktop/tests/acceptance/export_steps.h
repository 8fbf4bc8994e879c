#pragma once
// Steps on the data export page shared by the journeys that export.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

// The export page from the keyboard's settings entry.
inline std::optional<Look> open_export_page(Program& p) {
  p.key("ctrl+shift+s");
  auto settings = p.wait([](const Look& l) {
    const Item* row = l.find("settings.nav.export_data");
    return l.shown("settings-page") && row && row->enabled && !l.shown("wait-layer");
  }, "the settings");
  if (!settings) return std::nullopt;
  p.click(*settings, "settings.nav.export_data");
  return p.wait([](const Look& l) { return l.shown("export-settings") && l.shown("export-path"); }, "the export page");
}

// The export page, the formats of `left_out` unticked, the folder typed, the run.
inline std::optional<Look> export_to(Program& p, const std::filesystem::path& folder,
                                     const std::vector<std::string>& left_out = {}) {
  auto page = open_export_page(p);
  if (!page) return std::nullopt;
  // Every format is chosen, the folder chooser is there.
  for (const char* id : {"export.what.ssh_config", "export.what.known_hosts", "export.what.keys", "export.what.json"})
    if (!page->shown(id)) return std::nullopt;
  if (!page->find("export-folder")->enabled) return std::nullopt;
  if (page->find("run-export")->enabled) return std::nullopt;  // no folder yet
  for (const auto& id : left_out) {
    auto now = p.look();
    if (!now || !now->shown(id)) return std::nullopt;
    p.click(*now, id);
  }
  p.click(*p.look(), "export-path");
  p.type(folder.string());
  auto ready = p.wait([](const Look& l) { return l.find("run-export") && l.find("run-export")->enabled; }, "the run button");
  if (!ready) return std::nullopt;
  p.click(*ready, "run-export");
  return p.wait([](const Look& l) { return l.shown("export-result") && !l.shown("wait-layer"); }, "the outcome", 60s);
}

}  // namespace korvane::acceptance
