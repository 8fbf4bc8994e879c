#pragma once
// One file pane's rows for the view: the listing's visible entries in display
// order, with their texts, the selection and the folder item counts. The
// listing can hold 100000 entries, so the view gets a list model, not a list.
#include <QAbstractListModel>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/session/files/file_values.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/files/pane_rows.h"

namespace korvane::desktop::workspace::files {

class PaneModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { NameRole = Qt::UserRole + 1, FolderRole, SizeRole, ModifiedRole, PermissionsRole, SelectedRole, DimmedRole };

  PaneModel(i18n::Language lang, bool remote, QObject* parent = nullptr) : QAbstractListModel(parent), lang_(lang), remote_(remote) {}
  // After a switch of the window's language (the views are made again).
  void set_language(i18n::Language l) { lang_ = l; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return rowCount(); }

  // A new listing (or none): selection and counts start again.
  void set_listing(std::optional<core::session::files::Listing> l);
  // A listing shown with hidden entries or not. The folder shown again
  // (`same_folder`) changes the rows in place: rows that stay keep their
  // place and their view items (a drag or the keys on one go on), the
  // selection follows the names, counts stay until counted again.
  void show(core::session::files::Listing l, bool show_hidden, bool same_folder);
  const std::optional<core::session::files::Listing>& listing() const { return listing_; }
  // Rebuilds the visible rows with hidden entries shown or not; the selection
  // goes. Nothing changes when the rows already are so.
  void set_show_hidden(bool on);
  // The entry drawn at `row`; null past the end.
  const core::session::files::Entry* entry(std::size_t row) const;
  std::size_t rows() const {
    if (transition_) return transition_->rows.size();
    return listing_ ? listing_->visible.size() : 0;
  }

  Selection& selection() { return selection_; }
  const Selection& selection() const { return selection_; }
  void click(std::size_t row, std::uint64_t modifiers);
  void clear_selection();
  // Selected entries in display order.
  std::vector<const core::session::files::Entry*> selected() const;

  const std::map<std::string, std::uint32_t>& counts() const { return counts_; }
  void set_count(const std::string& name, std::uint32_t n);
  // Up to `limit` folder-like rows from `first` on that have no count yet and none asked for.
  std::vector<std::string> uncounted(std::size_t first, std::size_t end, std::size_t limit);

signals:
  void countChanged();

private:
  void selection_changed();
  void update_in_place(core::session::files::Listing next);
  // While rows change in place, the rows still drawn from the listing before.
  struct Ref {
    std::size_t entry;
    bool old;
  };
  struct Transition {
    core::session::files::Listing before;
    std::vector<Ref> rows;
    std::set<std::string> chosen;  // selected names
  };
  std::optional<Transition> transition_;
  i18n::Language lang_;
  bool remote_;
  std::optional<core::session::files::Listing> listing_;
  std::vector<std::size_t> order_;  // every entry in display order, hidden ones included
  Selection selection_;
  std::map<std::string, std::uint32_t> counts_;
  std::map<std::string, bool> asked_;
  std::set<std::string> stale_counts_;  // shown, but from the listing before
};

}  // namespace korvane::desktop::workspace::files
