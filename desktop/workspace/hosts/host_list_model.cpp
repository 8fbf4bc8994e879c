/*
 * Serves rows to list views while making their texts only on demand. A host row holds just a
 * pointer to a text book and a place in it; data() follows both through the row's accessors, and
 * the book makes a host's texts at the first request. The model shares ownership of the book
 * through texts_, so reset() replaces rows and book together. Status changes take a narrower path
 * that touches only the status roles and leaves the rows where they are.
 */
#include "desktop/workspace/hosts/host_list_model.h"

namespace korvane::desktop::workspace {

// The vector never changes size after construction, so the returned reference stays valid as long
// as the book does. After retire() a text not made yet comes back empty, while those already made
// are still served.
const HostRowText& HostRowTextBook::at(std::size_t pos) const {
  static const HostRowText none;
  if (pos >= texts_.size()) return none;
  if (!made_[pos] && make_) {
    texts_[pos] = make_(pos);
    made_[pos] = true;
  }
  return texts_[pos];
}

namespace {
// The same rows in the same places: the same hosts of the same book, the same
// headings. What they show may differ.
bool same_rows(const std::vector<HostListRow>& a, const std::vector<HostListRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.kind != y.kind || x.section != y.section) return false;
    // Book pointers are compared, not texts. The model still holds the old book here, so a new one
    // has another address and its host rows lead to a full reset.
    if (x.kind == HostListRow::heading ? x.group != y.group : x.texts != y.texts || x.place != y.place) return false;
  }
  return true;
}
}  // namespace

void HostListModel::reset(std::vector<HostListRow> rows, HostRowTexts texts) {
  // A highlight or a heading's count changed: the rows are changed in place,
  // so the views keep their rows and a click pressed on one is not dropped
  // with it.
  if (!rows.empty() && same_rows(rows_, rows)) {
    rows_ = std::move(rows);
    texts_ = std::move(texts);
    emit dataChanged(index(0), index(int(rows_.size()) - 1));
    return;
  }
  const bool count_changed = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  texts_ = std::move(texts);
  endResetModel();
  if (count_changed) emit countChanged();
}

void HostListModel::set_language(i18n::Language lang) {
  if (lang == lang_) return;
  lang_ = lang;
  if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

void HostListModel::update_status(const std::vector<int>& statuses) {
  // A status list shorter than the rows leaves the remaining rows as they are.
  for (std::size_t i = 0; i < rows_.size() && i < statuses.size(); ++i) {
    if (rows_[i].status == statuses[i]) continue;
    rows_[i].status = statuses[i];
    auto at = index(int(i));
    emit dataChanged(at, at, {StatusRole, StatusTextRole});
  }
}

int HostListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HostListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const auto& r = rows_[std::size_t(index.row())];
  switch (role) {
    case KindRole: return r.kind == HostListRow::heading ? QStringLiteral("heading")
                          : r.kind == HostListRow::host  ? QStringLiteral("host")
                                                         : QStringLiteral("unsupported");
    case TitleRole: return r.title;
    case CountRole: return r.count;
    case SectionRole: return r.section;
    // A heading has no text book, so this yields its group's id, empty when the section is not a
    // group.
    case IdRole: return r.id();
    case NameRole: return r.name();
    case EndpointRole: return r.endpoint();
    case TagsRole: return r.tags();
    case StatusRole: return r.status;
    case StatusTextRole: return QString::fromStdString(i18n::tr(lang_, status_key(std::uint8_t(r.status))));
    case HighlightedRole: return r.highlighted;
  }
  return {};
}

QHash<int, QByteArray> HostListModel::roleNames() const {
  return {{KindRole, "kind"},         {TitleRole, "title"},     {CountRole, "countText"},
          {SectionRole, "section"},   {IdRole, "hostId"},       {NameRole, "name"},
          {EndpointRole, "endpoint"}, {TagsRole, "tags"},       {StatusRole, "status"},
          {StatusTextRole, "statusText"}, {HighlightedRole, "highlighted"}};
}

}  // namespace korvane::desktop::workspace
