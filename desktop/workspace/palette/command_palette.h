#pragma once
// The palette slot and its three openers: the global search (Ctrl+Shift+K,
// the top bar's search: hosts, commands and pages, settings sections, open
// sessions and saved snippets), the new-session chooser (the top bar's "+")
// and the host list's group picker. Entries in sections, matched by
// substring; choosing one closes the palette and acts.
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/record_id.h"
#include "desktop/i18n/text.h"
#include "vault/records/snippet.h"

namespace korvane::desktop::workspace {
class Workspace;
namespace snippets {
class SnippetsPage;
}
}  // namespace korvane::desktop::workspace

namespace korvane::desktop::workspace::palette {

struct Entry {
  enum class Kind : std::uint8_t { host, tab, new_session, group, page, action, snippet } kind = Kind::action;
  std::string title;
  std::vector<std::string> words;  // further texts the query matches
  bool enabled = true;             // a page of a later issue: listed, dimmed, does nothing
  bool pending = false;            // a host's title and words: made when first needed
  RecordId id;                     // host, new session, snippet; group: the group
  std::uint64_t tab_key = 0;       // tab
  std::uint8_t code = 0;           // action: the menu item; group: the filter mode
  std::function<void()> run;       // page
};

struct Section {
  std::string title;
  std::vector<Entry> entries;
};

// Case-insensitive substring of the title or a word; an empty query matches all.
bool matches(const Entry& e, std::string_view query);

class CommandPalette;

// The rows as the view reads them: only the rows it shows are made, and a
// move of the current row changes two rows, not the list.
class PaletteRows final : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { heading = Qt::UserRole + 1, title, usable, current };
  explicit PaletteRows(const CommandPalette& palette) : palette_(palette) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void reset();
  void row_changed(int row);

private:
  const CommandPalette& palette_;
};

class CommandPalette final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ is_open NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QString query READ query_q NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows_q NOTIFY changed)
  Q_PROPERTY(QObject* rowModel READ row_model CONSTANT)
  Q_PROPERTY(int current READ current NOTIFY changed)
  Q_PROPERTY(QString error READ error_q NOTIFY changed)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
  CommandPalette(Workspace& ws, snippets::SnippetsPage* snippets, QObject* parent = nullptr);
  ~CommandPalette() override;

  // The pages the palette opens that live elsewhere (none: listed, dimmed).
  std::function<void()> open_groups;
  std::function<void()> open_tunnels;
  std::function<void()> open_keys;
  // Whether a settings section (0 General ... 5 Export data) can be opened; unset: none can.
  std::function<bool(int)> settings_live;

  // The global search: the snippets are asked for first, under the wait.
  Q_INVOKABLE void open_palette();
  // New local terminal, add host, or a host to dial.
  Q_INVOKABLE void open_new_session();
  // All hosts, hosts without a group, or one group of the host list.
  Q_INVOKABLE void open_group_picker();
  Q_INVOKABLE void set_query(const QString& text);
  Q_INVOKABLE void move(int delta);
  // By row of `rows` (headings included; a heading or dimmed entry does nothing).
  Q_INVOKABLE void choose(int row);
  Q_INVOKABLE void choose_current();
  Q_INVOKABLE void close();
  // Left without a choice (Escape, Cancel, a press outside): the view gives
  // the keys back to where they were before it opened.
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE QString tr(const QString& key) const;

  bool is_open() const { return open_; }
  // Every entry made in full (the lists use the rows, which make only theirs).
  const std::vector<Section>& sections() const;
  QString placeholder() const;
  QString query_q() const { return QString::fromStdString(query_); }
  QVariantList rows_q() const;
  QObject* row_model() { return &model_; }
  // Row i of the visible rows, for the view: its heading flag, title, whether it can be chosen.
  std::size_t row_count() const { return visible_rows().size(); }
  struct RowView {
    bool heading = false;
    std::string title;
    bool enabled = true;
  };
  RowView row(std::size_t i) const;
  int current() const { return current_; }
  QString error_q() const { return QString::fromStdString(error_); }
  bool empty() const;

signals:
  void changed();
  void dismissed();

private:
  struct Row {
    std::size_t section = 0;
    std::optional<std::size_t> entry;  // none: the heading
  };
  // Computed once per change of the sections or the query: every key and
  // every read of the view would otherwise match all entries again.
  const std::vector<Row>& visible_rows() const;
  void forget_rows();
  // The entry with its title and words made; the text the query is matched against.
  const Entry& entry(std::size_t s, std::size_t e) const;
  const QString& text_of(std::size_t s, std::size_t e) const;
  void set_current(int row);
  bool may_open() const;
  void show(std::vector<Section> sections, const char* title_key);
  void act(Entry e);
  std::vector<Section> base_sections();
  void run_snippet(const vault::records::Snippet& s);
  void drop_records();

  Workspace& ws_;
  snippets::SnippetsPage* snippets_;
  bool open_ = false;
  bool loading_ = false;
  mutable std::vector<Section> sections_;  // host entries are made on first use
  // Per section and entry: the title and words to match, made on first use.
  mutable std::vector<std::vector<std::optional<QString>>> texts_;
  // The group and tag names of host entries, made with the first of them.
  struct Names;
  mutable std::shared_ptr<Names> names_;
  PaletteRows model_{*this};
  mutable std::optional<std::vector<Row>> rows_;
  std::string query_, error_;
  const char* title_key_ = "hosts.search.global";  // the search field's placeholder
  int current_ = -1;  // a row of visible_rows()
  std::optional<std::string> session_;  // the session tab shown when it opened
  std::vector<vault::records::Snippet> records_;  // the listed snippets, bodies wiped on close
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::palette
