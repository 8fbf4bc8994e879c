/*
 * Draws a listing through two index levels: `visible` holds indexes into `entries`, and rows(),
 * entry() and data() read through it. set_listing and set_show_hidden reset the whole model, while
 * show for the same folder takes update_in_place, which sends removals, changes and insertions run
 * by run. During that change transition_ decides what rows() and entry() answer, so a view that
 * reads back after a signal finds rows that match it. The selection is held by row number and the
 * counts by name.
 */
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

// The pointer goes into the listing's own entries, so it must not be kept past the next
// set_listing or show.
const core::session::files::Entry* PaneModel::entry(std::size_t row) const {
  if (transition_) {
    if (row >= transition_->rows.size() || !listing_) return nullptr;
    // In mid-change each row says which listing its index belongs to, since the same number may be
    // a different entry in the other.
    const auto& ref = transition_->rows[row];
    return &(ref.old ? transition_->before : *listing_).entries[ref.entry];
  }
  if (!listing_ || row >= listing_->visible.size()) return nullptr;
  return &listing_->entries[listing_->visible[row]];
}

QVariant PaneModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1, which becomes a huge std::size_t here, so entry gives null.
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
      return e->size ? qs(size_text(*e->size, lang_)) : QString();
    case ModifiedRole: return e->modified ? qs(date_text(*e->modified)) : QString();
    case PermissionsRole: return remote_ && e->permissions ? qs(permission_text(*e->permissions)) : QString();
    case SelectedRole:
      // selection_ still holds the old row numbers during an in-place change, so the names answer
      // instead.
      if (transition_) return transition_->chosen.contains(e->name);
      return selection_.rows.count(std::size_t(index.row())) > 0;
    case DimmedRole: return own_temporary(e->name);
    default: return {};
  }
}

void PaneModel::set_listing(std::optional<core::session::files::Listing> l) {
  beginResetModel();
  listing_ = std::move(l);
  // These indexes belong to the listing just replaced. show fills order_ again afterwards; without
  // it the next set_show_hidden has to sort.
  order_.clear();
  selection_.clear();
  counts_.clear();
  asked_.clear();
  stale_counts_.clear();
  endResetModel();
  emit countChanged();
}

namespace {
// Every entry in display order, hidden ones included.
std::vector<std::size_t> sorted_all(core::session::files::Listing& l) {
  auto o = l.options;
  o.show_hidden = true;
  core::session::files::listing::visible(l, o);
  return l.visible;
}

// The rows drawn: the whole order, or the order without hidden names (the
// same rule the listing uses), so toggling never sorts again.
void show_from(core::session::files::Listing& l, const std::vector<std::size_t>& all, bool show_hidden) {
  l.options.show_hidden = show_hidden;
  if (show_hidden) {
    l.visible = all;
    return;
  }
  l.visible.clear();
  for (auto i : all) {
    const auto& n = l.entries[i].name;
    if (n.empty() || n[0] != '.') l.visible.push_back(i);
  }
}
}  // namespace

void PaneModel::set_show_hidden(bool on) {
  if (!listing_ || listing_->options.show_hidden == on) return;
  // An order that doesn't cover the whole listing, as after set_listing, is made anew; otherwise
  // toggling costs one filtering pass.
  if (order_.size() != listing_->entries.size()) {
    const bool was = listing_->options.show_hidden;
    order_ = sorted_all(*listing_);
    listing_->options.show_hidden = was;
  }
  beginResetModel();
  show_from(*listing_, order_, on);
  selection_.clear();
  endResetModel();
  emit countChanged();
}

void PaneModel::show(core::session::files::Listing l, bool show_hidden, bool same_folder) {
  auto all = sorted_all(l);
  show_from(l, all, show_hidden);
  if (!same_folder || !listing_) set_listing(std::move(l));
  else update_in_place(std::move(l));
  // Comes last because set_listing empties order_. The indexes still fit, since moving the listing
  // doesn't reorder its entries.
  order_ = std::move(all);
}

namespace {
// What a row draws of an entry (its name is the row's key).
bool same_look(const core::session::files::Entry& a, const core::session::files::Entry& b) {
  return a.size == b.size && a.modified == b.modified && a.permissions == b.permissions && a.kind == b.kind &&
         a.link == b.link;
}
}  // namespace

// Turns the old rows into the new ones in three passes: remove what doesn't stay, swap the kept
// rows over to the new entries, then insert the rest. Names identify rows throughout.
void PaneModel::update_in_place(core::session::files::Listing next) {
  std::map<std::string, std::size_t> at;  // name -> row in the new order
  // emplace keeps the first row when a name occurs twice.
  for (std::size_t j = 0; j < next.visible.size(); ++j) at.emplace(next.entries[next.visible[j]].name, j);
  Transition t;
  // Row numbers are about to shift, so the selection and its anchor are first turned into names,
  // while entry() still reads the old listing.
  for (auto r : selection_.rows)
    if (const auto* e = entry(r)) t.chosen.insert(e->name);
  std::optional<std::string> anchor;
  if (selection_.anchor)
    if (const auto* e = entry(*selection_.anchor)) anchor = e->name;
  // Rows that stay: in the old order, each later in the new order than the
  // one kept before it (a row whose place changed goes and comes back).
  const auto old_rows = rows();
  // The new row of each old one, or SIZE_MAX for a row to remove.
  std::vector<std::size_t> target(old_rows, SIZE_MAX);
  std::size_t last = 0;
  bool any = false;
  for (std::size_t i = 0; i < old_rows; ++i) {
    auto it = at.find(entry(i)->name);
    // Old a, b, c against new b, a, c: a takes 1, b would take 0 and is dropped, c takes 2. So b
    // is removed and later inserted at the top. `any` lets the first kept row take 0, which `last`
    // alone would refuse.
    if (it == at.end() || (any && it->second <= last)) continue;
    target[i] = it->second, last = it->second, any = true;
  }
  // From here to the assignment of transition_ the model is between states, so no signal may be
  // sent.
  t.before = std::move(*listing_);
  t.rows.reserve(old_rows);
  for (auto idx : t.before.visible) t.rows.push_back({idx, true});
  listing_ = std::move(next);
  transition_ = std::move(t);
  auto& rows_now = transition_->rows;
  // Removals from the back, one signal per run.
  for (std::size_t end = old_rows; end > 0;) {
    // Going backwards keeps the row numbers still to be visited valid after each erase.
    if (target[end - 1] != SIZE_MAX) {
      --end;
      continue;
    }
    std::size_t first = end - 1;
    while (first > 0 && target[first - 1] == SIZE_MAX) --first;
    beginRemoveRows({}, int(first), int(end - 1));
    rows_now.erase(rows_now.begin() + std::ptrdiff_t(first), rows_now.begin() + std::ptrdiff_t(end));
    endRemoveRows();
    end = first;
  }
  // The rows kept now draw the new entries; the changed ones say so.
  std::vector<std::size_t> kept;
  // Ascending new positions. Only kept rows are left in rows_now, so kept[k] belongs to
  // rows_now[k].
  for (auto v : target)
    if (v != SIZE_MAX) kept.push_back(v);
  std::vector<int> changed;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const auto idx = listing_->visible[kept[k]];
    const auto& before = transition_->before.entries[rows_now[k].entry];
    rows_now[k] = {idx, false};
    if (!same_look(before, listing_->entries[idx])) changed.push_back(int(k));
  }
  for (std::size_t i = 0; i < changed.size();) {
    std::size_t j = i;
    while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1) ++j;
    // The selected and dimmed roles are left out: both follow from the name, which a kept row
    // doesn't change.
    emit dataChanged(index(changed[i]), index(changed[j]), {NameRole, FolderRole, SizeRole, ModifiedRole, PermissionsRole});
    i = j + 1;
  }
  // Insertions in the new order, one signal per run.
  std::size_t row = 0, k = 0;
  // Everything above `row` is already final, so `row` and `j` advance together. With kept {1, 2}
  // and four new rows, one insertion goes in at 0 and one at 3.
  for (std::size_t j = 0; j < listing_->visible.size();) {
    if (k < kept.size() && kept[k] == j) {
      ++k, ++row, ++j;
      continue;
    }
    std::size_t end = j;
    while (end < listing_->visible.size() && !(k < kept.size() && kept[k] == end)) ++end;
    beginInsertRows({}, int(row), int(row + (end - j) - 1));
    std::vector<Ref> add;
    for (std::size_t n = j; n < end; ++n) add.push_back({listing_->visible[n], false});
    rows_now.insert(rows_now.begin() + std::ptrdiff_t(row), add.begin(), add.end());
    endInsertRows();
    row += end - j, j = end;
  }
  // The selection by name again, at the new places.
  Selection sel;
  // Names that are gone or now hidden drop out, and an anchor without a row stays unset.
  for (std::size_t j = 0; j < listing_->visible.size(); ++j) {
    const auto& name = listing_->entries[listing_->visible[j]].name;
    if (transition_->chosen.contains(name)) sel.rows.insert(j);
    if (anchor && *anchor == name) sel.anchor = j;
  }
  // Only now, with the last row signal sent, do rows() and entry() read the new listing directly;
  // its visible rows equal the ones built up above.
  transition_.reset();
  selection_ = std::move(sel);
  // Counts of folders that went are dropped; the others show until counted again.
  std::erase_if(counts_, [&](const auto& kv) { return !at.contains(kv.first); });
  // Stale counts are still drawn, yet uncounted offers their folders again. Clearing asked_ lets
  // names asked for under the old listing be asked once more.
  stale_counts_.clear();
  for (const auto& kv : counts_) stale_counts_.insert(kv.first);
  asked_.clear();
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

// Redraws the selected state of the whole range, as one click can deselect rows anywhere. With no
// rows there is no valid index to send.
void PaneModel::selection_changed() {
  if (rows() == 0) return;
  emit dataChanged(index(0), index(int(rows()) - 1), {SelectedRole});
}

std::vector<const core::session::files::Entry*> PaneModel::selected() const {
  std::vector<const core::session::files::Entry*> out;
  for (auto r : selection_.rows)
    if (const auto* e = entry(r)) out.push_back(e);
  return out;
}

// The count is stored even when no row carries the name, so an answer that comes late does no more
// than fill the map.
void PaneModel::set_count(const std::string& name, std::uint32_t n) {
  counts_[name] = n;
  stale_counts_.erase(name);
  if (!listing_) return;
  for (std::size_t r = 0; r < rows(); ++r)
    if (entry(r)->name == name) emit dataChanged(index(int(r)), index(int(r)), {SizeRole});
}

// Handing a name out marks it as asked, so repeated calls while scrolling don't return it twice;
// the mark lasts until the listing changes.
std::vector<std::string> PaneModel::uncounted(std::size_t first, std::size_t end, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t r = first; r < std::min(end, rows()) && out.size() < limit; ++r) {
    const auto* e = entry(r);
    if (!folder_like(*e) || (counts_.count(e->name) && !stale_counts_.count(e->name)) || asked_.count(e->name)) continue;
    asked_[e->name] = true;
    out.push_back(e->name);
  }
  return out;
}

}  // namespace korvane::desktop::workspace::files
