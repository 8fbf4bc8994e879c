#pragma once
// Steps on the security settings shared by the journeys that go through them.
#include <thread>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

// The security section, its status loaded.
inline std::optional<Look> open_security(Program& p) {
  auto hosts = p.wait([](const Look& l) { return l.shown("sidebar-settings") && !l.shown("lock-screen"); },
                      "the workspace", 60s);
  if (!hosts) return std::nullopt;
  p.click(*hosts, "sidebar-settings");
  // The general page asks the core for its values first; its wait takes clicks.
  auto s = p.wait([](const Look& l) { return l.shown("settings.nav.security") && !l.shown("wait-layer"); },
                  "the settings");
  if (!s) return std::nullopt;
  p.click(*s, "settings.nav.security");
  return p.wait([](const Look& l) {
    return l.shown("security-settings") && l.shown("vault-protection-mode") && !l.shown("wait-layer");
  }, "the security page loaded");
}

// Clicks an item of the page, scrolling the page until it is in view.
inline std::optional<Look> click_on_page(Program& p, const std::string& name) {
  for (int i = 0; i < 12; ++i) {
    // A wait swallows clicks: only once the page is idle.
    auto l = p.wait([](const Look& k) { return !k.shown("wait-layer"); }, "no wait before a click");
    if (!l) return std::nullopt;
    const Item* it = l->find(name);
    const Item* page = l->find("security-settings");
    if (it && it->visible && page && it->y >= page->y && it->y + it->h <= page->y + page->h) {
      p.click(*it);
      return l;
    }
    if (page) p.wheel(*page, it && it->y < page->y ? 3 : -3);
    std::this_thread::sleep_for(150ms);
  }
  return std::nullopt;
}

// The security settings' known hosts with the add editor open, its paste box focused.
inline std::optional<Look> open_known_hosts_add(Program& p) {
  if (!open_security(p) || !click_on_page(p, "review-known-hosts")) return std::nullopt;
  auto view = p.wait([](const Look& l) { return l.shown("known-hosts") && l.shown("add-known-host"); },
                     "the known hosts view");
  if (!view) return std::nullopt;
  p.click(*view, "add-known-host");
  return p.wait([](const Look& l) { return l.focused("known-hosts-paste") && l.shown("known-hosts-file"); },
                "the add editor");
}

}  // namespace korvane::acceptance
