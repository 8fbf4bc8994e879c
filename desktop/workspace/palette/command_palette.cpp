/*
 * Builds the sections of a search popup, filters them by a typed query, keeps one current row and
 * carries out the entry chosen. An opener checks may_open(), assembles sections and hands them to
 * show(), which resets the query, the caches and the list model; the global search first waits for
 * the snippet list. The view reads visible_rows() through row() or PaletteRows, and host titles
 * are made on demand. Choosing copies the entry, closes the palette and then acts. Whatever
 * changes the sections or the query must call forget_rows() afterwards, or the view keeps stale
 * rows.
 */
#include "desktop/workspace/palette/command_palette.h"

#include <QString>

#include <algorithm>

#include "common/display_safe.h"
#include "common/secret.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/menus/menu_items.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_filter.h"
#include "desktop/workspace/snippets/snippets_page.h"

namespace korvane::desktop::workspace::palette {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The menu actions' further search words.
const char* extra_word(MenuItem m) {
  // These are translation keys, so the extra word is searched in the interface language. A null
  // return adds no word.
  switch (m) {
    case MenuItem::new_tab: return "a11y.sessions.new";
    case MenuItem::new_host: return "hosts.add";
    case MenuItem::files: return "nav.files";
    default: return nullptr;
  }
}

}  // namespace

// Each word of the query is found in the title or an extra word, in any
// order: "key 2" finds "relay-key · 2".
bool matches(const Entry& e, std::string_view query) {
  // Empty parts are skipped, so a query of nothing but spaces has no words and all_of() accepts
  // the entry. Different words may hit different texts, but one word must lie whole within a
  // single text.
  const auto words = QString::fromUtf8(query.data(), qsizetype(query.size())).split(QChar(' '), Qt::SkipEmptyParts);
  return std::all_of(words.begin(), words.end(), [&](const QString& q) {
    auto has = [&](const std::string& s) { return qs(s).contains(q, Qt::CaseInsensitive); };
    return has(e.title) || std::any_of(e.words.begin(), e.words.end(), has);
  });
}

CommandPalette::CommandPalette(Workspace& ws, snippets::SnippetsPage* snippets, QObject* parent)
    : QObject(parent), ws_(ws), snippets_(snippets) {}

// Takes back the workspace's open flag without the signals and focus change of close(). alive_
// goes with the object, so callbacks that hold it weakly do nothing when they run later.
CommandPalette::~CommandPalette() {
  if (open_) ws_.set_palette_open(false);
  drop_records();
}

// The bodies are overwritten before clear(), which would release their memory with the text still
// in it.
void CommandPalette::drop_records() {
  for (auto& r : records_) secure_zero(r.body.data(), r.body.size());
  records_.clear();
}

// Sections come out as hosts, commands and pages, settings, then open sessions if there are tabs.
// open_palette() appends the snippets itself, because their list arrives later.
std::vector<Section> CommandPalette::base_sections() {
  const auto l = ws_.language();
  const auto& hosts_page = ws_.host_list_control();
  std::vector<Section> out;

  Section hosts{i18n::tr(l, "nav.hosts"), {}};
  // Only the id now: the title and words of 10000 hosts are made when shown or searched.
  for (const auto& e : hosts_page.hosts()) {
    // The host list holds more than one type of record; those that are not a Host are passed over.
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (!h) continue;
    Entry entry;
    entry.kind = Entry::Kind::host;
    entry.id = h->id;
    entry.pending = true;
    hosts.entries.push_back(std::move(entry));
  }
  out.push_back(std::move(hosts));

  Section commands{i18n::tr(l, "palette.commands"), {}};
  // The active index is also checked against the tab count, so an index past the end counts as no
  // tab. Without a tab the loop below leaves out menus 1 and 3 altogether, rather than listing
  // their items dimmed.
  const bool tab = ws_.active_tab() && *ws_.active_tab() < ws_.tabs().size();
  for (std::uint8_t m = 0; m < 5; ++m) {
    if (!tab && (m == 1 || m == 3)) continue;
    for (auto item : menu_items(ws_, m)) {
      if (item == MenuItem::search) continue;
      Entry entry;
      entry.kind = Entry::Kind::action;
      entry.code = std::uint8_t(item);
      entry.title = i18n::tr(l, menu_item_label_key(item));
      if (const char* w = extra_word(item)) entry.words.push_back(i18n::tr(l, w));
      entry.enabled = menu_item_ready(ws_, item);
      commands.entries.push_back(std::move(entry));
    }
  }
  // An empty function makes a dimmed entry: enabled is read from run before run is moved away,
  // since the moved-from function could no longer tell. choose() refuses such entries.
  auto page = [&](Section& s, const char* key, std::function<void()> run) {
    Entry entry;
    entry.kind = Entry::Kind::page;
    entry.title = i18n::tr(l, key);
    entry.enabled = bool(run);
    entry.run = std::move(run);
    s.entries.push_back(std::move(entry));
  };
  // The closures below hold a bare this, and choose() runs them from a copy of the entry. The weak
  // pointer lets them notice that the palette has been destroyed.
  auto alive = std::weak_ptr<bool>(alive_);
  page(commands, "nav.hosts", [this, alive] {
    if (alive.lock()) ws_.show_hosts();
  });
  // open_groups is tested twice: now, to decide whether the entry is dimmed, and again when it
  // runs, because this public member can be reassigned in between. The keys and tunnels pages do
  // the same.
  page(commands, "groups.manage", open_groups ? [this, alive] {
    if (alive.lock() && open_groups) open_groups();
  } : std::function<void()>{});
  // Listed with no action, so this entry is dimmed in every case.
  page(commands, "nav.sessions", {});
  page(commands, "nav.files", ws_.hooks().enter_files ? [this, alive] {
    if (alive.lock()) ws_.show_files(false);
  } : std::function<void()>{});
  page(commands, "nav.keys", open_keys ? [this, alive] {
    if (alive.lock() && open_keys) open_keys();
  } : std::function<void()>{});
  page(commands, "nav.snippets", snippets_ ? [this, alive] {
    if (alive.lock()) snippets_->open_page();
  } : std::function<void()>{});
  page(commands, "nav.tunnels", open_tunnels ? [this, alive] {
    if (alive.lock() && open_tunnels) open_tunnels();
  } : std::function<void()>{});
  out.push_back(std::move(commands));

  // A section whose page comes with a later change is listed, dimmed.
  Section settings{i18n::tr(l, "nav.settings"), {}};
  // Counts along with the keys, so their order is the section numbering: general is 0, keyboard 2,
  // export data 5. Each closure captures its number by value; reordering the keys would open the
  // wrong section.
  int section = 0;
  for (const char* key : {"settings.nav.general", "settings.nav.terminal", "settings.nav.keyboard",
                          "settings.nav.security", "settings.nav.sync_and_devices", "settings.nav.export_data"}) {
    page(settings, key, settings_live && settings_live(section) ? [this, alive, section] {
      if (alive.lock()) ws_.open_settings(section);
    } : std::function<void()>{});
    ++section;
  }
  out.push_back(std::move(settings));

  if (!ws_.tabs().empty()) {
    Section open{i18n::tr(l, "a11y.open_sessions"), {}};
    // Sorts pointers into the workspace's tabs, which stay put while this block runs. A tab
    // without info gets order 0, and ties keep the tab list's order: tabs with orders 3, none and
    // 1 are listed as none, 1, 3.
    std::vector<std::pair<std::int64_t, const SessionTab*>> order;
    for (const auto& t : ws_.tabs()) {
      const auto& info = ws_.terminal_control().tab_info();
      auto it = info.find(t.tab_key);
      order.emplace_back(it == info.end() ? 0 : it->second.order, &t);
    }
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (const auto& [o, t] : order) {
      Entry entry;
      entry.kind = Entry::Kind::tab;
      // The key is stored rather than the index, so the entry still finds its tab after others
      // have closed or moved.
      entry.tab_key = t->tab_key;
      entry.title = display_safe(t->title);
      open.entries.push_back(std::move(entry));
    }
    out.push_back(std::move(open));
  }
  return out;
}

// loading_ keeps a second opener out while the snippet list is on its way; its answer would
// otherwise replace whatever had been opened meanwhile.
bool CommandPalette::may_open() const {
  // Not over a wait, a dialog, or a popup of the terminal view.
  return !loading_ && !ws_.wait_count() && !ws_.dialog() && !ws_.popup_open();
}

// Needs no snippets, so it shows at once without a wait. Hosts are listed with the kind
// new_session, which makes act() start another session instead of selecting the host.
void CommandPalette::open_new_session() {
  if (!may_open()) return;
  if (ws_.menu_open()) ws_.close_menu_bar();
  const auto l = ws_.language();
  error_.clear();
  // The sections about to be shown contain no snippets, so records left from an earlier listing
  // are wiped now.
  drop_records();
  std::vector<Section> out;
  Section commands{i18n::tr(l, "palette.commands"), {}};
  for (auto item : {MenuItem::new_local, MenuItem::new_host}) {
    Entry entry;
    entry.kind = Entry::Kind::action;
    entry.code = std::uint8_t(item);
    entry.title = i18n::tr(l, item == MenuItem::new_local ? "keyboard.action.new_local" : "hosts.add");
    entry.enabled = menu_item_ready(ws_, item);
    commands.entries.push_back(std::move(entry));
  }
  out.push_back(std::move(commands));
  Section hosts{i18n::tr(l, "nav.hosts"), {}};
  for (const auto& e : ws_.host_list_control().hosts()) {
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (!h) continue;
    Entry entry;
    entry.kind = Entry::Kind::new_session;
    entry.id = h->id;
    entry.pending = true;
    hosts.entries.push_back(std::move(entry));
  }
  out.push_back(std::move(hosts));
  show(std::move(out), "a11y.sessions.new");
}

// With no groups there is nothing to pick, and the picker stays closed.
void CommandPalette::open_group_picker() {
  if (!may_open() || ws_.host_list_control().groups().empty()) return;
  if (ws_.menu_open()) ws_.close_menu_bar();
  const auto l = ws_.language();
  error_.clear();
  drop_records();
  Section groups{i18n::tr(l, "groups.filter"), {}};
  auto add = [&](GroupFilterMode mode, std::string title, RecordId id) {
    Entry entry;
    entry.kind = Entry::Kind::group;
    // The filter mode travels in code and act() casts it back. The entries for all and for
    // ungrouped hosts carry a default id, which act() checks against the groups only in group
    // mode.
    entry.code = std::uint8_t(mode);
    entry.id = id;
    entry.title = std::move(title);
    groups.entries.push_back(std::move(entry));
  };
  add(GroupFilterMode::all, i18n::tr(l, "groups.clear_filter"), {});
  add(GroupFilterMode::ungrouped, i18n::tr(l, "sidebar.other_hosts"), {});
  // Titled by the path, as the filter button shows it: two sub-groups may share a name.
  for (const auto& g : ws_.host_list_control().groups()) add(GroupFilterMode::group, display_safe(g.path), g.entry.id);
  std::vector<Section> out;
  out.push_back(std::move(groups));
  show(std::move(out), "groups.filter");
}

void CommandPalette::open_palette() {
  if (!may_open()) return;
  if (ws_.menu_open()) ws_.close_menu_bar();
  // Taken before the wait, so a snippet chosen later goes to the session that was active when the
  // search was asked for, even if another tab has come to the front since.
  session_ = snippets_ ? snippets_->runner().active_session() : std::nullopt;
  // Built before the wait and moved into the callback: a host added while the snippets load is not
  // listed until the next opening.
  auto sections = base_sections();
  error_.clear();
  drop_records();
  if (!snippets_) return show(std::move(sections), "hosts.search.global");
  loading_ = true;
  // Not an action's start: the palette is what opens.
  ws_.begin_wait();
  using R = Result<std::vector<snippets::SnippetRow>>;
  auto start = [this](auto answer) { snippets_->backend().list(std::move(answer)); };
  ws_.spawn_in_window<R>(std::move(start), [this, sections = std::move(sections),
                                            alive = std::weak_ptr<bool>(alive_)](R r) mutable {
    // Must come before any member is touched, since the palette may have been destroyed while the
    // answer was under way.
    if (!alive.lock()) return;
    loading_ = false;
    // A failed listing does not stop the palette from opening: the error is shown and the other
    // sections are usable without snippets.
    if (!r) {
      error_ = error_text(ws_.language(), r.error());
    } else {
      Section s{i18n::tr(ws_.language(), "nav.snippets"), {}};
      for (auto& row : *r) {
        auto* snippet = std::get_if<vault::records::Snippet>(&row);
        if (!snippet) continue;
        // The id and title are copied out before the record itself is moved into records_; moving
        // it earlier would leave them empty or unspecified.
        Entry entry;
        entry.kind = Entry::Kind::snippet;
        entry.id = snippet->id;
        entry.title = display_safe(snippet->name);
        s.entries.push_back(std::move(entry));
        // Kept while the palette is open: a run checks the snippet as it was listed.
        records_.push_back(std::move(*snippet));
      }
      // Compares bytes, so "Zed" sorts before "apple". records_ keeps the order of the answer,
      // which is why choose() looks a snippet up by id and not by position.
      std::stable_sort(s.entries.begin(), s.entries.end(), [](auto& a, auto& b) { return a.title < b.title; });
      sections.push_back(std::move(s));
    }
    show(std::move(sections), "hosts.search.global");
  });
}

// The cache is dropped before the model resets, so a view that reads during the reset gets rows
// computed anew. Sections and query must already hold their new values.
void CommandPalette::forget_rows() {
  rows_.reset();
  model_.reset();
}

// texts_ gets one empty slot per entry, matching the shape of sections_, because text_of() indexes
// both alike. open_ must be set before forget_rows(): PaletteRows reports no rows while the
// palette is closed, so the reset would leave the view empty. With current_ at -1, move(1) then
// lands on the first entry that can be chosen.
void CommandPalette::show(std::vector<Section> sections, const char* title_key) {
  sections_ = std::move(sections);
  title_key_ = title_key;
  names_.reset();
  texts_.clear();
  for (const auto& sec : sections_) texts_.emplace_back(sec.entries.size());
  query_.clear();
  open_ = true;
  current_ = -1;
  forget_rows();
  ws_.set_palette_open(true);
  move(1);
  emit changed();
  ws_.notify();
}

struct CommandPalette::Names {
  NameLookup lookup;
};

// Fills in a host entry at its first use; other kinds are returned as they are. pending is cleared
// before the lookup, so a host that is gone is not searched for again on every read.
const Entry& CommandPalette::entry(std::size_t s, std::size_t e) const {
  auto& en = sections_[s].entries[e];
  if (!en.pending) return en;
  en.pending = false;
  const auto& hosts_page = ws_.host_list_control();
  const auto* h = hosts_page.find_host(en.id);
  if (!h) return en;  // gone meanwhile: listed without a title, choosing it does nothing
  // Built once and shared by the host entries until show() or close() drops it, so group and tag
  // names are as of the first title made.
  if (!names_) names_ = std::make_shared<Names>(Names{name_lookup(hosts_page.groups(), hosts_page.tags())});
  const auto& names = names_->lookup;
  en.title = display_safe(h->name + " · " + hosts_page.endpoint_of(h->id));
  if (h->group_id)
    if (auto g = names.groups.find(*h->group_id); g != names.groups.end()) en.words.emplace_back(g->second);
  // A tag can be present with its flag off; only those switched on become search words.
  for (const auto& [tag, on] : h->tag_ids)
    if (auto t = names.tags.find(tag); on && t != names.tags.end()) en.words.emplace_back(t->second);
  return en;
}

// Joins title and words once per entry, so further keystrokes search the stored text. Title "web"
// with the words "prod" and "eu" gives three lines, and the query "eu web" finds both its words
// there.
const QString& CommandPalette::text_of(std::size_t s, std::size_t e) const {
  auto& slot = texts_[s][e];
  if (!slot) {
    const auto& en = entry(s, e);
    QString t = qs(en.title);
    // The words after the title, one per line: a query is one line, so it matches within one.
    for (const auto& w : en.words) t += QChar('\n') + qs(w);
    slot = std::move(t);
  }
  return *slot;
}

// Makes every pending host entry, which is the cost the row functions avoid on a long host list.
const std::vector<Section>& CommandPalette::sections() const {
  for (std::size_t s = 0; s < sections_.size(); ++s)
    for (std::size_t e = 0; e < sections_[s].entries.size(); ++e) (void)entry(s, e);
  return sections_;
}

// The returned reference holds until forget_rows(); code that may change the sections must copy
// the rows, as choose() does.
const std::vector<CommandPalette::Row>& CommandPalette::visible_rows() const {
  if (rows_) return *rows_;
  std::vector<Row> out;
  const auto q = QString::fromStdString(query_);
  const auto words = q.split(QChar(' '), Qt::SkipEmptyParts);
  // A query with a line break inside could match across two lines of the joined text, such as the
  // end of a title and the start of a word. It goes through matches() instead, which looks at each
  // text separately.
  const bool one_line = !q.contains(QChar('\n'));
  const auto found_in = [&](const QString& text) {
    return std::all_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w, Qt::CaseInsensitive); });
  };
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const auto first = out.size();
    out.push_back({s, std::nullopt});
    for (std::size_t e = 0; e < sections_[s].entries.size(); ++e) {
      // The empty query is tested first, so opening the palette lists all hosts without making a
      // single title.
      const bool hit = q.isEmpty() || (one_line && s < texts_.size() && e < texts_[s].size()
                                           ? found_in(text_of(s, e))
                                           : matches(entry(s, e), query_));
      if (hit) out.push_back({s, e});
    }
    // A heading with nothing under it shows only while nothing is typed.
    if (out.size() == first + 1 && !query_.empty()) out.pop_back();
  }
  rows_ = std::move(out);
  return *rows_;
}

// Headings do not count: with nothing typed, sections without entries still have rows, yet the
// palette is empty.
bool CommandPalette::empty() const {
  for (const auto& r : visible_rows())
    if (r.entry) return false;
  return true;
}

void CommandPalette::set_query(const QString& text) {
  // Trimmed, so typing only spaces counts as an empty query and lists everything.
  query_ = text.trimmed().toStdString();
  // Set directly and not through set_current(), because the old row number means nothing in the
  // new list and the model is reset as a whole.
  current_ = -1;
  forget_rows();
  move(1);
  emit changed();
}

void CommandPalette::set_current(int row) {
  if (row == current_) return;
  const int before = current_;
  // Assigned before the model is told, since the view may read the current role again during the
  // signal. The -1 for no row is ignored by row_changed().
  current_ = row;
  model_.row_changed(before);
  model_.row_changed(row);
}

// Only the sign of delta counts, and 0 moves backwards. The walk wraps around and skips headings
// and dimmed entries.
void CommandPalette::move(int delta) {
  const auto& rows = visible_rows();
  const int n = int(rows.size());
  if (n == 0) {
    set_current(-1);
    return emit changed();
  }
  // Reads enabled straight from sections_ and not through entry(), so stepping over hosts does not
  // make their titles.
  auto usable = [&](int i) {
    return rows[std::size_t(i)].entry && sections_[rows[std::size_t(i)].section].entries[*rows[std::size_t(i)].entry].enabled;
  };
  int i = current_;
  for (int step = 0; step < n; ++step) {
    // Without a current row the first step lands on the near end: row 0 going down, n - 1 going
    // up. Backwards adds n - 1 to stay clear of a negative remainder: with 5 rows, from row 0, (0
    // + 4) % 5 is 4. After n steps each row has been tried once.
    i = current_ < 0 && step == 0 ? (delta > 0 ? 0 : n - 1) : (i + (delta > 0 ? 1 : n - 1)) % n;
    if (usable(i)) {
      set_current(i);
      return emit changed();
    }
  }
  // Only headings or dimmed entries are left, so no row is current and choose_current() does
  // nothing.
  set_current(-1);
  emit changed();
}

void CommandPalette::choose_current() { choose(current_); }

void CommandPalette::choose(int row) {
  if (!open_) return;
  const auto rows = visible_rows();  // a copy: acting may change the sections
  if (row < 0 || std::size_t(row) >= rows.size() || !rows[std::size_t(row)].entry) return;
  const auto& r = rows[std::size_t(row)];
  // A copy, because close() clears the sections before the entry is acted on.
  Entry e = entry(r.section, *r.entry);
  if (!e.enabled) return;
  // The record is copied too, since close() wipes records_; the copy's body is wiped below once
  // the snippet has been run.
  std::optional<vault::records::Snippet> snippet;
  if (e.kind == Entry::Kind::snippet)
    for (const auto& rec : records_)
      if (rec.id == e.id) snippet = rec;
  // Closes first: close() gives the focus to the terminal, and an action that moves it elsewhere,
  // such as the group filter, must come after that to keep it.
  close();
  if (snippet) {
    run_snippet(*snippet);
    secure_zero(snippet->body.data(), snippet->body.size());
    return;
  }
  act(std::move(e));
}

void CommandPalette::run_snippet(const vault::records::Snippet& s) {
  if (!snippets_) return;
  // Over a session tab the snippet runs there; elsewhere its page opens on it.
  const auto& tabs = ws_.tabs();
  // The remembered session may have ended while the palette was open, so it counts only if a tab
  // still carries its id.
  const bool live = session_ && std::any_of(tabs.begin(), tabs.end(), [&](auto& t) { return t.session_id == *session_; });
  if (!live) return snippets_->open_on(s.id);
  snippets_->runner().run(s, *session_);
}

// Hosts, groups and tabs are looked up again by id or key, because they may have gone since they
// were listed.
void CommandPalette::act(Entry e) {
  switch (e.kind) {
    case Entry::Kind::host: {
      // Gone meanwhile: nothing more happens.
      const auto& hosts = ws_.host_list_control().hosts();
      if (std::any_of(hosts.begin(), hosts.end(), [&](auto& h) { return entry_id(h) == e.id; }))
        ws_.terminal_control().select_host(qs(e.id.to_string()));
      break;
    }
    case Entry::Kind::new_session:
      // Always a session of its own, beside a live tab of the host.
      if (ws_.host_list_control().find_host(e.id)) ws_.terminal_control().new_session_for_host(qs(e.id.to_string()));
      break;
    case Entry::Kind::group: {
      auto& hosts = ws_.host_list_control();
      const auto mode = GroupFilterMode(e.code);
      // A group removed meanwhile: nothing happens.
      if (mode == GroupFilterMode::group &&
          std::none_of(hosts.groups().begin(), hosts.groups().end(), [&](auto& g) { return g.entry.id == e.id; }))
        break;
      hosts.set_group_filter(int(mode), qs(e.id.to_string()));
      ws_.show_hosts();  // the host search field takes the keys
      break;
    }
    case Entry::Kind::tab:
      for (std::size_t i = 0; i < ws_.tabs().size(); ++i)
        if (ws_.tabs()[i].tab_key == e.tab_key) return ws_.activate_tab(int(i));
      break;
    case Entry::Kind::action: ws_.menu_bar().run_item(e.code); break;
    case Entry::Kind::page:
      if (e.run) e.run();
      break;
    // Snippets end here if their record was not found; choose() handles the others before calling
    // this.
    default: break;
  }
}

// The signal goes out before close(), while the palette still counts as open. choose() calls
// close() directly, so dismissed tells leaving without a choice from choosing.
void CommandPalette::dismiss() {
  if (!open_) return;
  emit dismissed();
  close();
}

void CommandPalette::close() {
  if (!open_) return;
  // Cleared first, so a nested call returns at once and the model reset below reports no rows.
  // error_ stays until the next opening clears it.
  open_ = false;
  sections_.clear();
  texts_.clear();
  names_.reset();
  drop_records();
  query_.clear();
  current_ = -1;
  forget_rows();
  ws_.set_palette_open(false);
  ws_.focus_active_terminal();
  emit changed();
  ws_.notify();
}

// title_key_ is a bare pointer that show() stores, so callers must pass a string that outlives the
// palette; those here pass literals.
QString CommandPalette::placeholder() const { return qs(i18n::tr(ws_.language(), title_key_)); }

QString CommandPalette::tr(const QString& key) const { return qs(i18n::tr(ws_.language(), key.toStdString())); }

// Makes the title of the asked row alone. Past the end it returns an untitled row that is no
// heading. A heading reports enabled as true, so test the heading flag before treating a row as
// one that can be chosen.
CommandPalette::RowView CommandPalette::row(std::size_t i) const {
  const auto& rows = visible_rows();
  if (i >= rows.size()) return {};
  const auto& r = rows[i];
  if (!r.entry) return {true, sections_[r.section].title, true};
  const auto& e = entry(r.section, *r.entry);
  return {false, e.title, e.enabled};
}

// Walks every visible row and so makes every title among them; rowModel makes those the view asks
// for.
QVariantList CommandPalette::rows_q() const {
  QVariantList out;
  for (std::size_t i = 0; i < row_count(); ++i) {
    const auto r = row(i);
    out.push_back(QVariantMap{{"heading", r.heading},
                              {"title", qs(r.title)},
                              {"enabled", r.enabled},
                              {"current", !r.heading && int(i) == current_}});
  }
  return out;
}

int PaletteRows::rowCount(const QModelIndex& parent) const {
  // Zero for a valid parent keeps the list flat, as Qt expects of list models.
  return parent.isValid() || !palette_.is_open() ? 0 : int(palette_.row_count());
}

QVariant PaletteRows::data(const QModelIndex& index, int role) const {
  // The row is checked against the present count, as a view can still hold an index from before
  // the rows shrank.
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= palette_.row_count()) return {};
  const auto r = palette_.row(std::size_t(index.row()));
  switch (role) {
    case Role::heading: return r.heading;
    case Role::title: return qs(r.title);
    case Role::usable: return r.enabled;
    case Role::current: return !r.heading && index.row() == palette_.current();
    default: return {};
  }
}

QHash<int, QByteArray> PaletteRows::roleNames() const {
  return {{Role::heading, "heading"}, {Role::title, "title"}, {Role::usable, "usable"}, {Role::current, "current"}};
}

void PaletteRows::reset() {
  // Nothing happens between the two calls because the rows live in the palette and have already
  // changed; the pair just makes views read again.
  beginResetModel();
  endResetModel();
}

void PaletteRows::row_changed(int row) {
  // Takes -1 and rows past the end without a signal, so set_current() can pass its old and new row
  // unchecked.
  if (row < 0 || row >= rowCount()) return;
  emit dataChanged(index(row), index(row));
}

}  // namespace korvane::desktop::workspace::palette
