#pragma once
// Steps on the security settings shared by the journeys that go through them.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Clicks an item of the page, scrolling the page until it is in view and
// still: a page whose content just shrank springs back into its bounds, and a
// place read while it moves is not where the item is a moment later. The
// vault's notices lie over the page's foot and take the clicks there.
inline std::optional<Look> click_on_page(Program& p, const std::string& name,
                                        const std::string& page_name = "security-settings") {
  std::optional<Item> before;
  for (int i = 0; i < 24; ++i) {
    // A wait swallows clicks: only once the page is idle.
    auto l = p.wait([](const Look& k) { return !k.shown("wait-layer"); }, "no wait before a click");
    if (!l) return std::nullopt;
    const Item* it = l->find(name);
    const Item* page = l->find(page_name);
    double foot = page ? page->y + page->h : 0;
    if (const Item* over = l->find("vault-notices"); over && over->visible) foot = std::min(foot, over->y);
    if (it && it->visible && page && it->y >= page->y && it->y + it->h <= foot) {
      if (before && before->x == it->x && before->y == it->y) {
        p.click(*it);
        return l;
      }
      before = *it;
      std::this_thread::sleep_for(100ms);
      continue;
    }
    before.reset();
    if (page) p.wheel(*page, it && it->y < page->y ? 3 : -3);
    std::this_thread::sleep_for(150ms);
  }
  return std::nullopt;
}

// A field of the page clicked until it holds the keyboard focus, so that
// what is typed next lands in it.
inline bool focus_on_page(Program& p, const std::string& name, const std::string& page_name = "security-settings") {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click_on_page(p, name, page_name)) return false;
    if (p.wait([&](const Look& l) { return l.focused(name); }, name + " focused", 5s)) return true;
  }
  return false;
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

// From the security page: the recovery words shown, then the three asked for
// typed back, until the page says they are confirmed (or, given, until
// `confirmed` holds: the window may move on by itself). The 24 words shown.
inline std::optional<std::vector<std::string>> confirm_recovery_words(
    Program& p, const std::function<bool(const Look&)>& confirmed = {}) {
  // Shown by the page's button, unless a button elsewhere showed them already.
  auto ready = p.wait([](const Look& l) {
    return l.shown("recovery-word-24") || (l.shown("security-show-words") && !l.shown("wait-layer"));
  }, "the words or their button");
  if (!ready) return std::nullopt;
  if (!ready->shown("recovery-word-24") && !click_on_page(p, "security-show-words")) return std::nullopt;
  auto shown = p.wait([](const Look& l) { return l.shown("recovery-word-24"); }, "the 24 words");
  if (!shown) return std::nullopt;
  std::vector<std::string> words;
  for (int i = 1; i <= 24; ++i) {
    std::string t = shown->text("recovery-word-" + std::to_string(i));
    words.push_back(t.substr(t.find(". ") + 2));
  }
  // A click while the page still settles from its scroll can miss the
  // button; the words stay until one lands (a second one does nothing more).
  std::optional<Look> ask;
  for (int attempt = 0; attempt < 3 && !ask; ++attempt) {
    if (!click_on_page(p, "recovery-continue")) return std::nullopt;
    ask = p.wait([](const Look& l) { return l.shown("recovery-check-2-input") && !l.shown("recovery-word-1"); },
                 "three words asked", 10s);
  }
  if (!ask) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // "Word N": the N-th word of those shown.
    const std::string caption = ask->text("recovery-check-" + std::to_string(i) + "-label");
    if (caption.rfind("Word ", 0) != 0) return std::nullopt;
    const int n = std::stoi(caption.substr(5));
    if (n < 1 || n > 24) return std::nullopt;
    if (!focus_on_page(p, "recovery-check-" + std::to_string(i) + "-input")) return std::nullopt;
    p.type(words[std::size_t(n - 1)]);
  }
  if (!click_on_page(p, "recovery-continue")) return std::nullopt;
  const auto said = [](const Look& l) { return l.text("vault-backup-status") == "Recovery words confirmed"; };
  if (!p.wait(confirmed ? confirmed : std::function<bool(const Look&)>(said), "the words confirmed", 60s))
    return std::nullopt;
  return words;
}

// From the security page: a vault password asked at every start besides the
// keyring, saved.
inline bool save_vault_password(Program& p, const std::string& password) {
  if (!click_on_page(p, "security.password.every_start_store")) return false;
  auto form = p.wait([](const Look& l) { return l.shown("security-password-new-input"); }, "the new password fields");
  if (!form) return false;
  p.click(*form->find("security-password-new-input"));
  p.type(password);
  p.click(*form->find("security-password-repeat-input"));
  p.type(password);
  if (!click_on_page(p, "save-vault-password")) return false;
  return p.wait([](const Look& l) { return l.shown("security-password-status") && !l.shown("wait-layer"); },
                "the password saved", 60s)
      .has_value();
}

}  // namespace korvane::acceptance
