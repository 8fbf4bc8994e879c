#pragma once
// Steps on the keys page shared by the journeys: the fresh vault's recovery
// words answered, a key made there and a row found by name.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"

namespace korvane::acceptance {

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// What the window holds on the clipboard, read as another program reads it.
inline std::string clipboard() {
  auto r = ts::run({"xclip", "-o", "-selection", "clipboard"}, std::nullopt, World::get().x().env(), std::chrono::seconds(10));
  return r.status == 0 ? r.output : std::string();
}

// A record id's text: 36 characters of hex digits and dashes.
inline bool is_id(const std::string& s) {
  return s.size() == 36 && s.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// The row of the list whose name is `name`.
inline const Item* key_row(const Look& l, const std::string& name) {
  for (const auto* it : l.starting("key-row-"))
    if (it->text == name) return it;
  return nullptr;
}

// The keys page's recovery step (a fresh vault keeps no secret before its
// recovery words are confirmed): the words shown, three of them typed back,
// each asked for as `word` and its number ("Word 7", in German "Wort 7").
// False when a step does not come.
inline bool answer_keys_recovery(Program& p, const Look& asking, const std::string& word = "Word") {
  p.click(asking, "show-recovery");
  auto shown = p.wait([](const Look& l) { return l.shown("recovery-word-23"); }, "the 24 words");
  if (!shown) return false;
  std::vector<std::string> words;
  for (int i = 0; i < 24; ++i) {
    const auto t = shown->text("recovery-word-" + std::to_string(i));
    words.push_back(t.substr(t.find(". ") + 2));
  }
  p.click(*shown, "check-words");
  auto check = p.wait([](const Look& l) { return l.shown("recovery-label-2") && l.focused("recovery-field-0"); },
                      "three words asked back");
  if (!check) return false;
  EXPECT_FALSE(check->shown("recovery-word-0")) << "the words stay on the screen during their check";
  for (int i = 0; i < 3; ++i) {
    const auto label = check->text("recovery-label-" + std::to_string(i));
    if (!label.starts_with(word + " ")) {
      ADD_FAILURE() << "recovery label " << i << ": " << label;
      return false;
    }
    const int number = std::stoi(label.substr(word.size() + 1));
    p.type(words.at(std::size_t(number - 1)) + "\n");
  }
  return true;
}

// Makes an Ed25519 key on the keys page; a fresh vault first shows its
// recovery words and asks three of them back. The look with the key selected.
// `choose`, when given, sets the rest of the form and gives the look to create from;
// `answer`, when given, answers the question the creation asks (false: it failed).
inline std::optional<Look> make_key(Program& p, const Look& page, const std::string& name,
                             const std::function<std::optional<Look>(const Look&)>& choose = {},
                             const std::function<bool(const Look&)>& answer = {}) {
  p.click(page, "new-key");
  // The name field takes the keys when the form opens.
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field focused");
  if (!form) return std::nullopt;
  EXPECT_EQ(form->text("key-type-0"), "Ed25519");
  p.type(name);
  if (choose) form = choose(*form);
  if (!form) return std::nullopt;
  p.click(*form, "generate-key");
  auto next = p.wait([&](const Look& l) {
    return l.shown("show-recovery") || l.text("key-detail-name") == name || (answer && l.shown("prompt-dialog"));
  }, "the key made, or the recovery words asked for");
  if (!next) return std::nullopt;
  if (next->shown("show-recovery")) {
    EXPECT_FALSE(next->shown("new-key-panel"));
    if (!answer_keys_recovery(p, *next)) return std::nullopt;
  }
  if (answer) {
    auto asked = p.wait([](const Look& l) { return l.shown("prompt-dialog"); }, "the creation's question", 60s);
    if (!asked || !answer(*asked)) return std::nullopt;
  }
  return p.wait([&](const Look& l) { return l.text("key-detail-name") == name && key_row(l, name); },
                "the new key selected");
}

// A public key file brought in through File → Import, as from another
// machine, then its "complete" form opened on the keys page: the look with
// the private file `private_file` (its name) offered. Nothing when a step
// does not come.
inline std::optional<Look> import_public_key_to_complete(Program& p, const std::filesystem::path& pub,
                                                         const std::string& name, const std::string& private_file) {
  if (!choose_file_entry(p, "menu.file.import")) return std::nullopt;
  if (!p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) return std::nullopt;
  p.type(pub.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review");
  if (!review) return std::nullopt;
  p.click(*review, "apply-import");
  auto listed = p.wait([](const Look& l) { return !l.shown("import-dialog") && l.shown("nav-keys"); }, "the import done");
  if (!listed) return std::nullopt;
  p.click(*listed, "nav-keys");
  auto keys = p.wait([&](const Look& l) { return key_row(l, name) != nullptr; }, "the public key listed");
  if (!keys) return std::nullopt;
  p.click(*key_row(*keys, name));
  auto only = p.wait([&](const Look& l) { return l.text("key-detail-name") == name && l.shown("complete-key"); },
                     "the public-only key");
  if (!only) return std::nullopt;
  p.click(*only, "complete-key");
  return p.wait([&](const Look& l) { return l.shown("private-file-title") && l.shown("key-file-" + private_file); },
                "the private file offered");
}

}  // namespace korvane::acceptance
