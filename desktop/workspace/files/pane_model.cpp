#include "desktop/workspace/files/pane_model.h"

#include "common/display_safe.h"

namespace korvane::desktop::workspace::files {
namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

int PaneModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows()); }

QHash<int, QByteArray> PaneModel::roleNames() const {
  return {{NameRole, "name"},         {FolderRole, "folder"},     {SizeRole, "size"},    {ModifiedRole, "modified"},
          {PermissionsRole, "permissions"}, {SelectedRole, "selected"}, {DimmedRole, "dimmed"}};
}

const sftp::browser::Entry* PaneModel::entry(std::size_t row) const {
  if (!listing_ || row >= listing_->visible.size()) return nullptr;
  return &listing_->entries[listing_->visible[row]];
}

QVariant PaneModel::data(const QModelIndex& index, int role) const {
  const auto* e = entry(std::size_t(index.row()));
  if (!e || index.row() < 0) return {};
  const bool folder = folder_like(*e);
  switch (role) {
    case NameRole: return qs(display_safe(e->name) + (folder ? "/" : ""));
    case FolderRole: return folder;
    case SizeRole:
      if (folder) {
        auto it = counts_.find(e->name);
        return it == counts_.end() ? QString() : qs(count_text(lang_, it->second));
      }
      return e->size ? qs(size_text(*e->size)) : QString();
    case ModifiedRole: return e->modified ? qs(date_text(*e->modified)) : QString();
    case PermissionsRole: return remote_ && e->permissions ? qs(permission_text(*e->permissions)) : QString();
    case SelectedRole: return selection_.rows.count(std::size_t(index.row())) > 0;
    case DimmedRole: return own_temporary(e->name);
    default: return {};
  }
}

void PaneModel::set_listing(std::optional<sftp::browser::Listing> l) {
  beginResetModel();
  listing_ = std::move(l);
  selection_.clear();
  counts_.clear();
  asked_.clear();
  endResetModel();
  emit countChanged();
}

void PaneModel::set_show_hidden(bool on) {
  if (!listing_) return;
  auto o = listing_->options;
  o.show_hidden = on;
  beginResetModel();
  sftp::browser::listing::visible(*listing_, o);
  selection_.clear();
  endResetModel();
  emit countChanged();
}

void PaneModel::click(std::size_t row, std::uint64_t modifiers) {
  selection_.click(row, modifiers, rows());
  selection_changed();
}

void PaneModel::clear_selection() {
  selection_.clear();
  selection_changed();
}

void PaneModel::selection_changed() {
  if (rows() == 0) return;
  emit dataChanged(index(0), index(int(rows()) - 1), {SelectedRole});
}

std::vector<const sftp::browser::Entry*> PaneModel::selected() const {
  std::vector<const sftp::browser::Entry*> out;
  for (auto r : selection_.rows)
    if (const auto* e = entry(r)) out.push_back(e);
  return out;
}

void PaneModel::set_count(const std::string& name, std::uint32_t n) {
  counts_[name] = n;
  if (!listing_) return;
  for (std::size_t r = 0; r < rows(); ++r)
    if (entry(r)->name == name) emit dataChanged(index(int(r)), index(int(r)), {SizeRole});
}

std::vector<std::string> PaneModel::uncounted(std::size_t first, std::size_t end, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t r = first; r < std::min(end, rows()) && out.size() < limit; ++r) {
    const auto* e = entry(r);
    if (!folder_like(*e) || counts_.count(e->name) || asked_.count(e->name)) continue;
    asked_[e->name] = true;
    out.push_back(e->name);
  }
  return out;
}

}  // namespace korvane::desktop::workspace::files
