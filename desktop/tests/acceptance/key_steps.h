#pragma once
// Steps on the keys page shared by the journeys: the fresh vault's recovery
// words answered, a key file's import up to its passphrase, a key made there, a row found by name, and another program
// signing in through the window's agent socket.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tests/acceptance/desk.h"
#include "testsupport/ssh_client.h"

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

// The socket path of the page's "IdentityAgent ..." line ("~/" is the program's home).
inline fs::path agent_socket(std::string line, const fs::path& home) {
  const std::string head = "IdentityAgent ";
  if (line.rfind(head, 0) != 0) return {};
  line = line.substr(head.size());
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  if (line.rfind("~/", 0) == 0) return home / line.substr(2);
  return line;
}

// `ssh` signing in with the agent behind `sock` alone: no config, no password,
// no questions of its own.
inline ts::CommandResult ssh_through_agent(const fs::path& sock, int port, const std::string& user,
                                           const std::string& command) {
  return ts::run_stdout({"ssh", "-F", "/dev/null", "-o", "IdentityAgent=" + sock.string(), "-o", "IdentitiesOnly=no",
                         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                         "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no", "-o", "BatchMode=yes",
                         "-p", std::to_string(port), user + "@127.0.0.1", command},
                        std::nullopt, {}, 120s);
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

// "Import key file…" on the keys page with the key file `name` of ~/.ssh
// chosen and submitted: the passphrase question with its field focused, the
// fresh vault's recovery words answered first when they are asked for.
inline std::optional<Look> import_key_file_to_passphrase(Program& p, const Look& page, const std::string& name,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  p.click(page, "import-key");
  auto chooser = p.wait([&](const Look& l) { return l.shown("key-file-" + name); }, "the key file offered");
  if (!chooser) return std::nullopt;
  p.click(*chooser, "key-file-" + name);
  p.click(*chooser, "import-key-submit");
  // A fresh vault keeps no key before its recovery words are confirmed: they come first.
  auto first = p.wait([](const Look& l) {
    return l.shown("show-recovery") || (l.shown("prompt-dialog") && l.focused("credential"));
  }, "the recovery words or the passphrase question");
  if (!first) return std::nullopt;
  if (first->shown("show-recovery") && !answer_keys_recovery(p, *first)) return std::nullopt;
  return p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                "the passphrase question", limit);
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
  // Six algorithms, RSA from 3072 bits.
  EXPECT_EQ(form->text("key-type-4"), "RSA 3072");
  EXPECT_EQ(form->text("key-type-5"), "RSA 4096");
  EXPECT_FALSE(form->find("key-type-6"));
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

// The open host editor: its sign-in by the vault's one key, chosen by its id,
// then "Save and connect". The key's id, or "" when a step did not come.
inline std::string choose_vault_key(Program& p) {
  auto editor = p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the host editor's sign-in");
  if (!editor) return {};
  p.click(*editor, "choose-sign-in");
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  if (!auth) return {};
  p.click(*auth, "use-key");
  auto vault_key = [](const Look& l) -> const Item* {
    for (const auto* it : l.starting("host-key-"))
      if (it->visible && is_id(it->name.substr(std::string("host-key-").size()))) return it;
    return nullptr;
  };
  auto keys = p.wait([&](const Look& l) { return vault_key(l) != nullptr; }, "the vault's key offered");
  if (!keys) return {};
  const std::string id = vault_key(*keys)->name.substr(std::string("host-key-").size());
  p.click(*vault_key(*keys));
  p.click(*keys, "choose-sign-in");
  auto chosen = p.wait([](const Look& l) {
    const auto* b = l.find("save-connect");
    return b && b->visible && !l.shown("host-keys") && b->y + b->h <= l.wh;
  }, "the key chosen");
  if (!chosen) return {};
  p.click(*chosen, "save-connect");
  return id;
}

// In the open host editor: its sign-in by the vault key the search `search`
// finds alone, the chooser closed again; the editor's "Save and connect" next.
inline bool pick_vault_key(Program& p, const std::string& search) {
  auto editor = p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the host editor's sign-in");
  if (!editor) return false;
  p.click(*editor, "choose-sign-in");
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  if (!auth) return false;
  p.click(*auth, "use-key");
  auto field = p.wait([](const Look& l) { return l.shown("key-search"); }, "the key search");
  if (!field) return false;
  p.click(*field, "key-search");
  p.type(search);
  auto alone = [](const Look& l) -> const Item* {
    std::vector<const Item*> out;
    for (const auto* it : l.starting("host-key-"))
      if (it->visible && is_id(it->name.substr(std::string("host-key-").size()))) out.push_back(it);
    return out.size() == 1 ? out.front() : nullptr;
  };
  auto keys = p.wait([&](const Look& l) { return alone(l) != nullptr; }, "the key alone offered");
  if (!keys) return false;
  p.click(*alone(*keys));
  auto closed = p.wait([&](const Look& l) { return l.shown("choose-sign-in"); }, "the sign-in row");
  if (!closed) return false;
  p.click(*closed, "choose-sign-in");
  return p.wait([](const Look& l) { return l.shown("save-connect") && !l.shown("host-keys"); }, "the key chosen")
      .has_value();
}

// The texts of the prompt dialog's paragraphs, in order.
inline std::vector<std::string> prompt_paragraphs(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.all("dialog-paragraph"))
    if (it->visible) out.push_back(it->text);
  return out;
}

// Makes a key in this computer's TPM on the keys page, with `pin` when given
// (typed into the creation's own PIN dialog). The look with the key selected.
inline std::optional<Look> make_tpm_key(Program& p, const Look& page, const std::string& name,
                                        const std::optional<std::string>& pin) {
  auto with_tpm = [&](const Look& form) -> std::optional<Look> {
    p.click(form, "key-where-tpm");
    auto tpm_form = p.wait([](const Look& l) { return l.shown("key-tpm-use-pin") && !l.shown("key-type-0"); },
                           "the TPM choice, no algorithms");
    if (!tpm_form || !pin) return tpm_form;
    p.click(*tpm_form, "key-tpm-use-pin");
    return p.wait([](const Look& l) { return l.shown("new-key-pin-rule"); }, "the PIN chosen");
  };
  std::function<bool(const Look&)> give_pin;
  if (pin)
    give_pin = [&](const Look&) {
      auto field = p.wait([](const Look& l) { return l.shown("prompt-dialog") && l.focused("credential"); },
                          "the new PIN's field");
      if (!field) return false;
      p.type(*pin + "\n");
      return true;
    };
  return make_key(p, page, name, with_tpm, give_pin);
}

// The selected key offered in the agent and the agent socket switched on:
// the socket's path, or an empty path when a step does not come.
inline fs::path serve_key_in_agent(Program& p, const Look& detail) {
  p.click(detail, "key-offer-in-agent");
  auto offered = p.wait([](const Look& l) { return l.text("agent-offered") == "The agent offers 1 of at most 16 keys."; },
                        "the key offered");
  if (!offered) return {};
  p.click(*offered, "ssh-agent-switch");
  auto serving = p.wait([](const Look& l) { return l.shown("identity-agent-line"); }, "the agent socket's line", 60s);
  if (!serving) return {};
  return agent_socket(serving->text("identity-agent-line"), p.home()->path());
}

// The keys page's new-key form with `name` typed and the security-key
// location chosen: the look with its choices.
inline std::optional<Look> security_key_form(Program& p, const Look& from, const std::string& name) {
  p.click(from, "new-key");
  auto form = p.wait([](const Look& l) { return l.focused("new-key-name-input"); }, "the name field focused");
  if (!form) return std::nullopt;
  p.type(name);
  p.click(*form, "security-key-location-choice");
  return p.wait([](const Look& l) { return l.shown("security-key-algorithm-0") && l.shown("security-key-resident"); },
                "the security-key choices");
}

// The selected key's public line as the page copies it.
inline std::string copied_public_line(Program& p, const Look& detail) {
  p.click(detail, "copy-public-key");
  if (!p.wait([](const Look& l) { return l.text("keys-notice") == "The public key is copied."; }, "copied")) return {};
  return trimmed(clipboard());
}

// From a key's detail: Install on more hosts, the one host `host` ticked,
// the plan reviewed; the look with its apply button. Nothing when a step does
// not come.
inline std::optional<Look> review_install_on(Program& p, const Look& detail, const std::string& host) {
  p.click(detail, "install-on-hosts");
  auto picker = p.wait([&](const Look& l) { return l.text("install-target-0") == host; }, "the host offered");
  if (!picker) return std::nullopt;
  p.click(*picker, "install-target-0");
  auto ticked = p.wait([](const Look& l) { return l.text("review-install-targets") == "Install on 1 host"; }, "ticked");
  if (!ticked) return std::nullopt;
  p.click(*ticked, "review-install-targets");
  return p.wait([](const Look& l) { return l.shown("review-install-targets-apply"); }, "the plan");
}

// A public key file brought in through File → Import, as from another
// machine: the keys page with the public-only key `name` selected. Nothing
// when a step does not come.
inline std::optional<Look> import_public_key(Program& p, const std::filesystem::path& pub, const std::string& name) {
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
  return p.wait([&](const Look& l) { return l.text("key-detail-name") == name && l.shown("complete-key"); },
                "the public-only key");
}

// The same key brought in, then its "complete" form opened on the keys page:
// the look with the private file `private_file` (its name) offered.
inline std::optional<Look> import_public_key_to_complete(Program& p, const std::filesystem::path& pub,
                                                         const std::string& name, const std::string& private_file) {
  auto only = import_public_key(p, pub, name);
  if (!only) return std::nullopt;
  p.click(*only, "complete-key");
  return p.wait([&](const Look& l) { return l.shown("private-file-title") && l.shown("key-file-" + private_file); },
                "the private file offered");
}

}  // namespace korvane::acceptance
