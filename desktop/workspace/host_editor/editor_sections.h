#pragma once
// The host editor's sections, each holding its own state: which chooser is
// open, the groups a host can join, the tag row, the vault's keys and the
// status line with its questions. The model binds them to the draft and the
// view; each reads the draft's part it shows and nothing else.
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspace/host_editor/host_draft.h"
#include "desktop/workspace/host_editor/host_editor_rules.h"

namespace korvane::desktop::workspace::host_editor {

// Which chooser is open ("", "group", "route", "sign_in") and what its search field holds.
struct ChooserState {
  std::string open;
  std::string search;
  // Opens `which`, or closes it when it is the open one; the search starts empty either way.
  void toggle(const std::string& which) {
    open = open == which ? "" : which;
    search.clear();
  }
  bool is_open(std::string_view which) const { return open == which; }
};

// The groups a host can join, and what a group (or the vault defaults, for
// a host in none) passes down to it.
class GroupSection {
public:
  // `ungrouped`: what a host in no group inherits (the vault defaults).
  void set(std::vector<GroupChoice> groups, std::optional<GroupChoice> ungrouped) {
    groups_ = std::move(groups);
    ungrouped_ = std::move(ungrouped);
  }
  bool empty() const { return groups_.empty(); }
  std::optional<Inherited> inherited_auth(const std::optional<RecordId>& group) const;
  std::optional<std::string> inherited_route(const std::optional<RecordId>& group) const;
  std::optional<std::string> inherited_user(const std::optional<RecordId>& group) const;
  std::optional<std::string> inherited_port(const std::optional<RecordId>& group) const;
  QString text(i18n::Language l, const std::optional<RecordId>& group) const;
  // "None" first, then the groups whose name holds `search`.
  QVariantList option_rows(i18n::Language l, const std::optional<RecordId>& group, std::string_view search) const;

private:
  // The group's choice, the vault defaults for none; null for a group not listed.
  const GroupChoice* source(const std::optional<RecordId>& group) const;

  std::vector<GroupChoice> groups_;
  std::optional<GroupChoice> ungrouped_;
};

// The tag row: the vault's tags offered as chips and the text typed for a new one.
class TagSection {
public:
  void set_vault_tags(std::vector<VaultTag> tags) { vault_tags_ = std::move(tags); }
  const std::string& input() const { return input_; }
  void set_input(std::string text) { input_ = std::move(text); }
  // Adds the typed tag to `tags`; the input empties once the tag is taken.
  TagOutcome add(TagState& tags);
  QStringList pending_rows(const TagState& tags) const;
  QVariantList chip_rows(const TagState& tags) const;

private:
  std::vector<VaultTag> vault_tags_;
  std::string input_;
};

// The vault's keys the sign-in chooser offers.
class KeySection {
public:
  void set_vault_keys(std::vector<VaultKey> keys) { keys_ = std::move(keys); }
  const std::vector<VaultKey>& keys() const { return keys_; }
  QVariantList option_rows(i18n::Language l, const std::optional<vault::records::KeySelection>& selection,
                           std::string_view search) const;

private:
  std::vector<VaultKey> keys_;
};

// The editor's status: the message line (a text key, or an error's own words),
// the field marked, a save or delete running, and the questions open.
struct EditorStatus {
  std::optional<std::string> message_key;
  std::optional<std::string> message_text;  // an error's own words, when no key
  FieldError error_field = FieldError::none;
  bool busy = false;
  bool delete_confirm = false;
  std::optional<int> forget_mode;  // the refused save's mode while its question is open
  // A save not applied because the host changed elsewhere, while its question is open.
  struct ChangedElsewhere {
    int mode = 0;
    std::optional<vault::records::Host> current;  // none: deleted meanwhile
  };
  std::optional<ChangedElsewhere> changed_elsewhere;

  void clear_message() {
    message_key.reset();
    message_text.reset();
  }
  // A refusal in the error's own words.
  void show_failure(i18n::Language l, const CodedError& e);
  QString message(i18n::Language l) const;
  // The view's id of the marked field; empty for none.
  QString error_field_id() const;
};

}  // namespace korvane::desktop::workspace::host_editor
