/*
 * Turns the host book, the search query and the group filter into the rows of two list models, one
 * for the page and one for the sidebar. A change of book or filter runs refresh_sidebar(), which
 * stores the matching sections in filtered_ and calls rebuild_rows() to fill both models; the
 * notice of saved hosts can make the page show its hidden hosts instead. State is changed first
 * and notify() comes last: it goes through the navigation and returns as the window's changed
 * event, which updates statuses and emits changed(). The flag rows_fresh_ spares that round trip a
 * second status pass after a rebuild.
 */
#include "desktop/workspace/hosts/host_list_page.h"

#include <algorithm>
#include <utility>

#include "common/display_safe.h"
#include "desktop/workspace/frame/layout_text.h"
#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace {

using namespace layout_text;

HostListPage::HostListPage(WindowParts<Navigation, SavedHosts, Notices> window)
    : QObject(nullptr),
      nav_(window.get<Navigation>()),
      saved_hosts_(window.get<SavedHosts>()),
      notices_(window.get<Notices>()),
      page_rows_(window.get<Navigation>().language()),
      side_rows_(window.get<Navigation>().language()) {
  // Tabs and attempts live elsewhere: every change may move a row's status.
  connect(&nav_.events(), &WindowEvents::changed, this, [this] {
    refresh_status();
    emit changed();
  });
  // Headings, statuses and addresses are made in the window's language: a
  // switch makes them again.
  connect(&nav_.events(), &WindowEvents::languageChanged, this, [this] {
    // The order matters: the sidebar titles and row texts are made from the new language, and the
    // new text book has to exist before refresh_sidebar() builds rows that point into it.
    page_rows_.set_language(nav_.language());
    side_rows_.set_language(nav_.language());
    make_row_texts();
    refresh_sidebar();
    notify();
  });
}

HostListPage::~HostListPage() = default;

void HostListPage::notify() {
  nav_.notify();  // emits changed() through the connection
}

// ---------------------------------------------------------------- host book

void HostListPage::set_host_book(std::vector<HostEntry> hosts, std::vector<GroupRow> groups,
                                 std::vector<TagRow> tags, Endpoints endpoints) {
  // The book is stored before the filter check, which searches the new groups_. Only a group
  // filter whose group is gone is dropped; the search query stays.
  hosts_ = std::move(hosts);
  groups_ = std::move(groups);
  tags_ = std::move(tags);
  endpoints_ = std::move(endpoints);
  // A filter naming a group that is gone falls back to all.
  if (filter_.mode == GroupFilterMode::group &&
      std::none_of(groups_.begin(), groups_.end(), [&](const GroupRow& g) { return g.entry.id == filter_.group; }))
    filter_ = {};
  make_row_texts();
  refresh_sidebar();
  notify();
}

void HostListPage::make_row_texts() {
  // Made from this book only: the page outlives its models, and the texts
  // retire with the book they were made for.
  row_text_->retire();
  auto names = std::make_shared<const NameLookup>(name_lookup(groups_, tags_));
  // The maker runs later, when a view first asks for a row, and reads hosts_ and endpoints_ as
  // they are then. A place is only meaningful for the book it was counted in, which is why the old
  // maker is retired before this one is set up. The name lookup is built once and shared by all
  // calls.
  row_text_ = std::make_shared<HostRowTextBook>(hosts_.size(), [this, names](std::size_t pos) {
    const auto& e = hosts_[pos];
    HostRowText r;
    r.id = QString::fromStdString(entry_id(e).to_string());
    r.name = safe(entry_name(e));
    if (const auto* h = std::get_if<vault::records::Host>(&e)) {
      r.endpoint = safe(endpoint_text(nav_.language(), *h, endpoints_));
      r.tags = safe(tag_line(*h, *names));
    }
    return r;
  });
}

HostFilter HostListPage::make_filter() const {
  return HostFilter(query_, filter_, include_subgroups_, groups_, tags_, endpoints_);
}

void HostListPage::refresh_sidebar() {
  // One filter pass serves the host list and the sidebar.
  filtered_ = host_sections(hosts_, groups_, make_filter(), true);
  sidebar_rows_ = sidebar_rows_of(nav_.language(), hosts_, groups_, filtered_);
  rebuild_rows();
}

// A linear search that skips unsupported records. The pointer leads into hosts_ and must not be
// kept across set_host_book().
const vault::records::Host* HostListPage::find_host(const RecordId& id) const {
  for (const auto& e : hosts_)
    if (auto* h = std::get_if<vault::records::Host>(&e); h && h->id == id) return h;
  return nullptr;
}

std::string HostListPage::endpoint_of(const RecordId& host) const {
  const auto* h = find_host(host);
  return h ? endpoint_text(nav_.language(), *h, endpoints_) : std::string();
}

void HostListPage::rebuild_rows() {
  const auto lang = nav_.language();
  // StatusInputs refers to the tab levels by pointer, so this map has to stay in scope for as long
  // as the inputs are used.
  std::map<RecordId, std::uint8_t> levels;
  const auto in = saved_hosts_.host_status_inputs(levels);
  const auto highlighted = saved_hosts_.highlighted_host();

  auto host_row = [&](std::size_t pos, bool page) {
    HostListRow r;
    r.texts = row_text_.get();
    r.place = pos;
    if (const auto* h = std::get_if<vault::records::Host>(&hosts_[pos])) {
      r.kind = HostListRow::host;
      r.status = host_status(h->id, in);
      if (page) {
        // The page highlights saved hosts only when the filter hides none of them. With three
        // saved and one hidden, no row is highlighted and the notice offers to show the hidden
        // one.
        r.highlighted = saved_notice_ && !saved_notice_->saved_ids.empty() && saved_notice_->hidden_ids.empty() &&
                        std::find(saved_notice_->saved_ids.begin(), saved_notice_->saved_ids.end(), h->id) !=
                            saved_notice_->saved_ids.end();
      } else {
        r.highlighted = highlighted == h->id;
      }
    } else {
      r.kind = HostListRow::unsupported;
    }
    return r;
  };

  std::vector<HostListRow> side;
  side.reserve(sidebar_rows_.size());
  for (const auto& s : sidebar_rows_) {
    if (s.kind == SidebarRow::heading) {
      HostListRow r;
      r.kind = HostListRow::heading;
      r.title = safe(s.title);
      r.count = qs(host_count_text(lang, s.count));
      side.push_back(std::move(r));
    } else {
      side.push_back(host_row(s.index, false));
    }
  }
  side_rows_.reset(std::move(side), row_text_);

  std::vector<HostSection> only_hidden;
  if (saved_notice_ && saved_notice_->showing_hidden)
    only_hidden = sections_of_ids(hosts_, groups_, saved_notice_->hidden_ids);
  // Showing the hidden hosts swaps the page's sections only; the sidebar rows above still come
  // from the filter.
  const auto& sections = saved_notice_ && saved_notice_->showing_hidden ? only_hidden : filtered_;
  std::vector<HostListRow> page;
  page_row_hosts_.clear();
  // One heading per section plus its entries: sections of 3 and 1 hosts make 2 + 3 + 1 = 6 rows.
  std::size_t rows = sections.size();
  for (const auto& s : sections) rows += s.entries.size();
  page.reserve(rows);
  page_row_hosts_.reserve(rows);
  for (const auto& s : sections) {
    HostListRow h;
    h.kind = HostListRow::heading;
    h.title = safe(section_title(lang, s, groups_));
    h.count = QString::number(s.entries.size());
    h.section = int(s.index);
    if (s.group) h.group = QString::fromStdString(groups_[*s.group].entry.id.to_string());
    page.push_back(std::move(h));
    // The host count is one past the last position and marks a heading. The entry keeps
    // page_row_hosts_ in step with the page rows, and refresh_status() gives such a position
    // status 0.
    page_row_hosts_.push_back(hosts_.size());
    for (auto pos : s.entries) {
      auto r = host_row(pos, true);
      r.section = int(s.index);
      page.push_back(std::move(r));
      page_row_hosts_.push_back(pos);
    }
  }
  page_rows_.reset(std::move(page), row_text_);
  // The next changed event takes this flag and skips its status pass, since these rows were built
  // with current statuses.
  rows_fresh_ = true;
}

void HostListPage::refresh_status() {
  // Tabs and attempts change often; only the status column follows them.
  // Rows rebuilt in this change already carry their status.
  if (std::exchange(rows_fresh_, false)) return;
  std::map<RecordId, std::uint8_t> levels;
  const auto in = saved_hosts_.host_status_inputs(levels);
  auto status_at = [&](std::size_t pos) -> int {
    const auto* h = pos < hosts_.size() ? std::get_if<vault::records::Host>(&hosts_[pos]) : nullptr;
    return h ? host_status(h->id, in) : 0;
  };
  std::vector<int> page;
  page.reserve(page_row_hosts_.size());
  for (auto pos : page_row_hosts_) page.push_back(status_at(pos));
  page_rows_.update_status(page);
  std::vector<int> side;
  side.reserve(sidebar_rows_.size());
  // Headings get a 0 to keep the list parallel to the rows. That is the status they were built
  // with, so update_status() signals nothing for them.
  for (const auto& r : sidebar_rows_) side.push_back(r.kind == SidebarRow::host ? status_at(r.index) : 0);
  side_rows_.update_status(side);
}

// ---------------------------------------------------------------- search and group filter

void HostListPage::search_changed(const QString& text) {
  // Stored before the early return, because the search box shows the text as typed even when the
  // normalized query stays the same.
  search_text_ = text;
  auto q = normalize_query(text.toStdString());
  // An open notice is closed by any edit, so an unchanged query returns early only when there is
  // none.
  if (q == query_ && !saved_notice_) return;
  query_ = std::move(q);
  saved_notice_.reset();
  refresh_sidebar();
  notify();
}

void HostListPage::set_group_filter(int mode, const QString& id) {
  GroupFilter f;
  // Out-of-range modes are clamped before the cast: -1 becomes 0 and 7 becomes 2, which then needs
  // a valid id.
  f.mode = GroupFilterMode(std::clamp(mode, 0, 2));
  if (f.mode == GroupFilterMode::group) {
    // An id that does not parse leaves the filter, the notice and the rows untouched.
    auto g = parse_id(id);
    if (!g) return;
    f.group = *g;
  }
  filter_ = f;
  // The notice's hidden hosts were worked out against the previous filter. It is dropped before
  // the refresh, because rebuild_rows() reads it to choose the page's sections and highlights.
  saved_notice_.reset();
  refresh_sidebar();
  notify();
}

void HostListPage::toggle_include_subgroups() {
  include_subgroups_ = !include_subgroups_;
  saved_notice_.reset();
  refresh_sidebar();
  notify();
}

void HostListPage::clear_group_filter() {
  filter_ = {};
  saved_notice_.reset();
  refresh_sidebar();
  notify();
}

void HostListPage::clear_group_filter_and_show_hosts() {
  filter_ = {};
  // This pass still sees the notice. The sections in filtered_ do not depend on it, so after the
  // reset rebuild_rows() alone is enough to make the page without it.
  refresh_sidebar();
  saved_notice_.reset();
  nav_.show_hosts();
  rebuild_rows();
  notify();
}

void HostListPage::show_group_hosts(const QString& id) {
  auto g = parse_id(id);
  if (!g) return;
  filter_ = {GroupFilterMode::group, *g};
  saved_notice_.reset();
  refresh_sidebar();
  nav_.show_hosts();
  notify();
}

void HostListPage::show_saved_notice(const std::vector<RecordId>& ids) {
  SavedHostsNotice n;
  const auto filter = make_filter();
  // Walking the book rather than the ids puts the saved hosts in list order, drops ids the book
  // does not hold and counts a repeated id once. The first name is therefore that of the first
  // saved host in the list.
  for (const auto& e : hosts_) {
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (!h || std::find(ids.begin(), ids.end(), h->id) == ids.end()) continue;
    if (n.saved_ids.empty()) n.first_name = h->name;
    n.saved_ids.push_back(h->id);
    if (!filter.matches(*h)) n.hidden_ids.push_back(h->id);
  }
  if (n.saved_ids.empty()) {
    // None of them can be listed: an older notice goes too.
    if (std::exchange(saved_notice_, std::nullopt)) {
      rebuild_rows();
      notify();
    }
    return;
  }
  // Hidden by the group filter when it alone rejects one of them, or when
  // there is no search text that could.
  HostFilter search_only(query_, {}, false, groups_, tags_, endpoints_);
  n.hidden_by_group = !n.hidden_ids.empty() &&
                      (query_.empty() || std::any_of(n.hidden_ids.begin(), n.hidden_ids.end(),
                                                     [&](auto& id) { return search_only.matches(*find_host(id)); }));
  // It goes after 4 s unless another notice took its place; one whose hidden
  // hosts the user chose to see is theirs until they leave the list.
  n.dismiss_task = nav_.clock().after(std::chrono::seconds(4), [this, ids = n.saved_ids, hidden = n.hidden_ids] {
    if (!saved_notice_ || saved_notice_->saved_ids != ids || saved_notice_->hidden_ids != hidden ||
        saved_notice_->showing_hidden)
      return;
    // With the pointer on the page the notice is only marked as due; pointer_on_page(false)
    // finishes the job.
    if (pointer_on_page_)
      saved_notice_->dismiss_due = true;
    else
      dismiss_saved_notice();
  });
  saved_notice_ = std::move(n);
  rebuild_rows();
  notify();
}

void HostListPage::dismiss_saved_notice() {
  saved_notice_.reset();
  rebuild_rows();
  notify();
}

void HostListPage::pointer_on_page(bool on) {
  pointer_on_page_ = on;
  if (on || !saved_notice_ || !saved_notice_->dismiss_due) return;
  // After the event: the page may be in the middle of being dropped.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // All conditions are checked again because the pointer may have returned or the notice
        // been replaced before the queued call runs. Using this object as the context makes Qt
        // drop the call if the page is destroyed first.
        if (!pointer_on_page_ && saved_notice_ && saved_notice_->dismiss_due) dismiss_saved_notice();
      },
      Qt::QueuedConnection);
}

void HostListPage::saved_notice_show() {
  if (!saved_notice_ || saved_notice_->hidden_ids.empty()) return;
  // A toggle: the same action shows the hidden hosts and leads back to the filtered list.
  saved_notice_->showing_hidden = !saved_notice_->showing_hidden;
  rebuild_rows();
  notify();
}

QString HostListPage::group_filter_label() const {
  const auto lang = nav_.language();
  switch (filter_.mode) {
    case GroupFilterMode::all: return qs(i18n::tr(lang, "groups.clear_filter"));
    case GroupFilterMode::ungrouped: return qs(i18n::tr(lang, "sidebar.other_hosts"));
    case GroupFilterMode::group:
      // The full path is shown here, while the sidebar chip uses the group's own name.
      for (const auto& g : groups_)
        if (g.entry.id == filter_.group) return safe(g.path);
  }
  return {};
}

QString HostListPage::chip_label() const {
  if (filter_.mode == GroupFilterMode::all || saved_hosts_.hosts_in_front()) return {};
  if (filter_.mode == GroupFilterMode::group)
    for (const auto& g : groups_)
      if (g.entry.id == filter_.group) return safe(g.entry.name);
  return qs(i18n::tr(nav_.language(), "sidebar.other_hosts"));
}

QString HostListPage::hint() const {
  // Judged by the rows on the page rather than by filtered_, so the notice's view of hidden hosts
  // counts too. A single blank section stands for a page that has rows.
  return qs(i18n::tr(nav_.language(), empty_state_key(hosts_, page_rows_.rows().empty()
                                                                 ? std::vector<HostSection>{}
                                                                 : std::vector<HostSection>(1))));
}

QVariantMap HostListPage::saved_notice_q() const {
  if (!saved_notice_) return {};
  const auto lang = nav_.language();
  const auto& n = *saved_notice_;
  // N hosts were saved and H of them are hidden. With the hidden hosts not shown, N = 3 and H = 1
  // picks the "_some" text, H = 3 the "_all" text, and N = 1 with H = 1 the plain one; H = 0
  // leaves detail and action without a key.
  const auto N = n.saved_ids.size(), H = n.hidden_ids.size();
  std::string title;
  if (N == 1) {
    title = i18n::tr(lang, "hosts.saved_one");
    i18n::replace_all(title, "{host}", n.first_name);
  } else {
    title = i18n::tr(lang, "hosts.saved_many");
    i18n::replace_all(title, "{count}", std::to_string(N));
  }
  const std::string where = n.hidden_by_group ? "group" : "search";
  std::string detail;
  if (H == 0) {
  } else if (n.showing_hidden) {
    detail = i18n::plural(lang, "hosts.saved_showing", H);
  } else if (N == 1) {
    detail = i18n::tr(lang, "hosts.saved_outside_" + where);
  } else if (H == N) {
    detail = i18n::tr(lang, "hosts.saved_outside_" + where + "_all");
  } else {
    detail = i18n::plural(lang, "hosts.saved_outside_" + where + "_some", H);
  }
  std::string action;
  if (H > 0)
    action = n.showing_hidden ? (n.hidden_by_group ? "hosts.saved_back_group" : "hosts.saved_back") : "hosts.saved_show";
  // The title passes through safe() after the host's name is put in, so the name is covered as
  // well. The action id is filled in even when nothing is hidden; saved_notice_show() ignores the
  // click in that case.
  return {{"title", safe(title)},
          {"detail", qs(detail)},
          {"action", qs(i18n::tr(lang, action))},
          {"actionId", n.showing_hidden ? "saved-hosts-back" : "saved-hosts-show"}};
}

}  // namespace korvane::desktop::workspace
