// Host list figures over 10000 hosts:
//   hostlist_filter_proxy_ratio    time per keystroke of the host search (filter by name, address,
//                                  group and tags, and the rebuilt rows of the list and the sidebar)
//                                  ÷ a QSortFilterProxyModel with a regular expression over the same
//                                  rows (goal <= 1.0)
//   hostlist_scroll_listview_ratio median frame time scrolling the host list under Xvfb ÷ a bare
//                                  QML ListView of 10000 two-line rows (goal <= 1.5)
//   hostlist_idle_cpu_pct          CPU of the idle window with 20 tabs open, in percent of one core
//   hostlist_book_1k_ms            a 1000-host vault's host book read on the core, made the pages' view
//                                  and taken by the host pages on the UI thread (best of 20)
//   hostlist_first_rows_1k_ms      that view taken by the host pages under a shown, empty host list
//                                  until the frame with its rows is swapped (median of 15)
// links: korvane_desktop korvane_core korvane_vault korvane_testsupport
#include <QAbstractListModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/hostbook/book_read.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/xvfb.h"
#include "vault/records/host_rules.h"
#include "vault/storage/storage.h"

#include "bench/host_rows.h"
#include "bench/temp_vault.h"
#include "bench/qt_frames.h"
#include "desktop/ui/workspace_pages.h"

namespace ws = korvane::desktop::workspace;
using korvane::RecordId;

namespace {

// Stands in for the real session control. The tabs of the idle figure are opened by hand in main
// with no connection behind them, so commands do nothing, and queries give one fixed answer
// whatever the tab.
class Sessions final : public ws::SessionActions {
public:
  void open_session(const RecordId&) override {}
  void close_session(const std::string&) override {}
  std::uint8_t tab_status(const std::string&) const override { return 5; }
  ws::RecoveryView recovery(const std::string&) const override { return {}; }
  void retry_recovery(const std::string&) override {}
  void stop_recovery(const std::string&) override {}
  bool live(const std::string&) const override { return true; }
  void set_broadcast(bool) override {}
};

using Book = korvane::bench::HostBookRows;

// The reference rows: one text per host with everything the search looks at.
class PlainRows final : public QAbstractListModel {
public:
  // Joins each host's fields with line breaks into one text, in the order of b.hosts. Group paths
  // and tag names are looked up by id in maps built first; operator[] makes an id that is in
  // neither list add an empty line instead of failing.
  explicit PlainRows(const Book& b) {
    std::map<RecordId, std::string> groups, tags;
    for (auto& g : b.groups) groups[g.entry.id] = g.path;
    for (auto& t : b.tags) tags[t.id] = t.name;
    for (auto& e : b.hosts) {
      auto& h = std::get<korvane::vault::records::Host>(e);
      std::string s = h.name + "\n" + h.address;
      if (h.group_id) s += "\n" + groups[*h.group_id];
      for (auto& [id, m] : h.tag_ids) s += "\n" + tags[id];
      rows_.push_back(QString::fromStdString(s));
    }
  }
  // A flat list: a valid parent is a row, and rows have no children, so it must answer 0 as Qt's
  // item models expect.
  int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows_.size()); }
  // The display role is the one QSortFilterProxyModel filters on by default, so the proxy needs no
  // further setup.
  QVariant data(const QModelIndex& i, int role) const override {
    return role == Qt::DisplayRole ? QVariant(rows_[std::size_t(i.row())]) : QVariant();
  }
  QHash<int, QByteArray> roleNames() const override { return {{Qt::DisplayRole, "display"}}; }

private:
  std::vector<QString> rows_;
};

// Each entry is the whole search text after one keystroke. "s" to "server-999" narrows step by
// step, while "10." and "group-1" change to an unrelated text, so rows that were filtered out have
// to come back.
const std::vector<QString> kTyping = {"s", "se", "ser", "serv", "serve", "server", "server-", "server-9", "server-99",
                                      "server-999", "10.", "10.0", "10.0.3", "group-1", "tag-2", ""};

// Both sides get the same hosts and the same texts, with the setup outside the timers. A round is
// timed as one sum over kTyping; the number of keystrokes cancels out in the ratio.
double filter_ratio() {
  auto b = korvane::bench::numbered_hosts(10000);
  ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
  w.host_list().set_host_book(b.hosts, b.groups, b.tags, b.endpoints);
  PlainRows plain(b);
  QSortFilterProxyModel proxy;
  // The proxy keeps a plain pointer and does not own its source, so plain is declared first and
  // outlives it.
  proxy.setSourceModel(&plain);
  // Start values in nanoseconds, far above a real round, so the first round replaces them. The
  // minimum is kept because other load on the machine can only add time.
  double ours = 1e18, ref = 1e18;
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer t;
    t.start();
    for (const auto& q : kTyping) w.host_list().search_changed(q);
    ours = std::min(ours, double(t.nsecsElapsed()));
    t.restart();
    for (const auto& q : kTyping) {
      // Escaping makes the dot in "10." match a dot and not any character. The rowCount call after
      // it makes the proxy build its row mapping if it has none yet, so that work falls inside the
      // timed span.
      proxy.setFilterRegularExpression(
          QRegularExpression(QRegularExpression::escape(q), QRegularExpression::CaseInsensitiveOption));
      (void)proxy.rowCount();
    }
    ref = std::min(ref, double(t.nsecsElapsed()));
  }
  return ours / ref;
}


// A view over the layout, in the window at its size; exits on a QML error.
// The view's page models by the names its properties have.
QQuickItem* load(QQmlComponent& c, QQuickWindow& win, QObject* shell, QVariantMap models, QSizeF size) {
  models["shell"] = QVariant::fromValue(shell);
  // The models go in as initial properties, so they are set before creation completes and the
  // first bindings already see them. The cast also gives null when the root object is not a visual
  // item.
  auto* item = qobject_cast<QQuickItem*>(c.createWithInitialProperties(models));
  if (!item) {
    std::fprintf(stderr, "%s\n", c.errorString().toUtf8().constData());
    std::exit(1);
  }
  // This sets the visual parent but not the QObject owner. The caller owns the returned item and
  // has to delete it while the window and the models it is bound to still exist.
  item->setParentItem(win.contentItem());
  item->setSize(size);
  win.show();
  return item;
}



// A 1000-host vault as the start-up benches fill it: "host-0000" and on, no groups, no tags.
void fill_thousand(korvane::vault::storage::Storage& s) {
  // Two commits of 500 hosts: start 0 writes host-0000 to host-0499, start 500 writes host-0500 to
  // host-0999.
  for (int start = 0; start < 1000; start += 500) {
    auto r = korvane::vault::storage::journal::commit(
        s, [&](korvane::vault::doc::VaultDoc& vd) -> korvane::vault::VaultResult<void> {
          for (int i = start; i < start + 500; ++i) {
            char name[32];
            // For i = 7 this gives "host-0007", and new_host gets "host-0007.example.org". The
            // short name is then set as h.name.
            std::snprintf(name, sizeof name, "host-%04d", i);
            auto h = korvane::vault::records::hosts::new_host(std::string(name) + ".example.org", 1);
            h.name = name;
            TRY(korvane::vault::doc::put(vd, h.id, h));
          }
          return {};
        });
    if (!r) {
      std::fprintf(stderr, "fill hosts: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
}

// The host pages over a backend that is never called: the view comes prefetched.
struct Pages {
  // Keeps a reference to the workspace through HostPages, so a Pages must be declared after its
  // Workspace and go before it. Without a core runtime there is nothing to build the bridge on,
  // and the bench exits.
  explicit Pages(ws::Workspace& w) : core(std::make_shared<korvane::desktop::bridge::CoreState>()) {
    auto rt = korvane::async::core_runtime();
    if (!rt) std::exit(1);
    // The state gets its runtime before the bridge is built over it.
    core->runtime = *rt;
    pages = std::make_unique<ws::HostPages>(
        w, std::make_unique<ws::HostBookBackend>(korvane::desktop::bridge::CoreBridge(*rt, core)));
  }
  // Takes `view` the way the first refresh after the unlock does.
  void take(ws::BookView view) {
    // The view has to be in place before refresh, which then takes it instead of asking the
    // backend.
    pages->set_prefetched(std::move(view));
    pages->refresh();
  }
  // Declared before pages, so it is destroyed after them.
  std::shared_ptr<korvane::desktop::bridge::CoreState> core;
  std::unique_ptr<ws::HostPages> pages;
};

// Times the two halves apart, in milliseconds: reading the book from storage, then turning it into
// the pages' view. Either pointer may be null when the caller does not want that time. A failed
// read ends the program, so a returned view comes from a complete read.
ws::BookView read_view(const korvane::vault::storage::Storage& s, double* read_ms, double* view_ms) {
  QElapsedTimer t;
  t.start();
  auto read = korvane::core::hostbook::read_book(s);
  if (!read) {
    std::fprintf(stderr, "read_book: %s\n", read.error().key.c_str());
    std::exit(1);
  }
  if (read_ms) *read_ms = double(t.nsecsElapsed()) / 1e6;
  t.restart();
  auto v = ws::book_view(std::move(*read));
  if (view_ms) *view_ms = double(t.nsecsElapsed()) / 1e6;
  return v;
}

// The vault is filled once, but each round has its own workspace and pages, so every take fills an
// empty list.
void book_figure() {
  korvane::bench::TempVault v;
  fill_thousand(*v.s);
  double best = 1e18, read_best = 1e18, view_best = 1e18, take_best = 1e18;
  for (int round = 0; round < 20; ++round) {
    ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
    Pages p(w);
    double read = 0, view = 0;
    auto bv = read_view(*v.s, &read, &view);
    QElapsedTimer t;
    t.start();
    p.take(std::move(bv));
    const double take = double(t.nsecsElapsed()) / 1e6;
    // Checked straight after take, with no event loop run between, so the rows must be there when
    // refresh returns. Otherwise the time would not cover the work, and no figure is printed.
    if (w.host_list().host_count() != 1000) std::exit(1);
    // The best total of one round, not the sum of the best parts. Rounds of 2+1+3 and 1+2+4 ms
    // give 6 here, while the parts below show 1, 1 and 3.
    best = std::min(best, read + view + take);
    read_best = std::min(read_best, read);
    view_best = std::min(view_best, view);
    take_best = std::min(take_best, take);
  }
  std::printf("# read_book %.2f ms, book_view %.2f ms, take_book %.2f ms\n", read_best, view_best, take_best);
  std::printf("hostlist_book_1k_ms: %.2f\n", best);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  // True when the figure's name starts with the prefix: rfind from position 0 can match nowhere
  // else. "hostlist_f" runs the filter and the first rows figures.
  auto wants = [&](const std::string& name) { return name.rfind(prefix, 0) == 0; };
  // The display has to exist before QGuiApplication, which connects to it in its constructor.
  // Being declared first, it also goes after the application.
  auto xvfb = korvane::bench::bench_display();
  QGuiApplication app(argc, argv);
  // Needs the application object, as Qt's font database does.
  korvane::bench::add_program_fonts();

  if (wants("hostlist_filter_proxy_ratio")) std::printf("hostlist_filter_proxy_ratio: %.2f\n", filter_ratio());

  QQmlEngine engine;
  auto shell = korvane::bench::shell_stub(engine);

  // This book and workspace serve both the scroll and the idle figure; the two 1000-host figures
  // make their own.
  auto b = korvane::bench::numbered_hosts(10000);
  ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
  Sessions sessions;
  w.terminals().set_session_actions(&sessions);
  w.host_list().set_host_book(b.hosts, b.groups, b.tags, b.endpoints);

  if (wants("hostlist_book_1k_ms")) book_figure();

  if (wants("hostlist_first_rows_1k_ms")) {
    korvane::bench::TempVault v;
    fill_thousand(*v.s);
    // Made once and used for every round, so the rounds do not load the QML file again.
    QQmlComponent c(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/HostList.qml"));
    std::vector<double> ms;
    for (int round = 0; round < 15; ++round) {
      // Hides the outer workspace on purpose of the figure: its list is already full, and this one
      // has to start empty.
      ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
      Pages p(w);
      QQuickWindow win;
      win.resize(1200, 800);
      auto* page = load(c, win, shell.get(),
                        {{"hostList", QVariant::fromValue<QObject*>(&w.host_list())},
                         {"terminals", QVariant::fromValue<QObject*>(&w.terminals())}},
                        {1200, 800});
      korvane::bench::pump(200);  // the empty list is on screen
      // Read before the timer starts, since this figure counts from the take to the frame.
      auto bv = read_view(*v.s, nullptr, nullptr);
      QElapsedTimer t;
      t.start();
      p.take(std::move(bv));
      const double taken = double(t.nsecsElapsed()) / 1e6;
      // Gets the timer that has been running since before the take, so the figure includes both
      // the take and the wait for the frame.
      ms.push_back(korvane::bench::until_frame_ms(win, t));
      if (getenv("KORVANE_BENCH_DEBUG")) std::fprintf(stderr, "take %.2f frame %.2f\n", taken, ms.back());
      // The page is bound to models inside w, so it goes before w, p and the window are destroyed
      // at the end of the round.
      delete page;
    }
    std::printf("hostlist_first_rows_1k_ms: %.2f\n", korvane::bench::median(ms));
  }

  if (wants("hostlist_scroll_listview_ratio")) {
    QQuickWindow win;
    win.resize(1200, 800);
    QQmlComponent c(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/HostList.qml"));
    auto* page = load(c, win, shell.get(),
                       {{"hostList", QVariant::fromValue<QObject*>(&w.host_list())},
                        {"terminals", QVariant::fromValue<QObject*>(&w.terminals())}},
                       {1200, 800});
    korvane::bench::pump(300);
    // The list is looked up by name inside the page. The last argument must stay equal to the one
    // in the bare run below, or the two medians measure different scrolling.
    const double ours = korvane::bench::scroll_median_ms(win, ws::find_named_item(page, "host-list"), 73);
    // Both runs share one window. The page has to be gone before the bare list is shown, or its
    // items would still be in the scene and add to the reference.
    delete page;

    QQmlComponent bare(&engine);
    bare.setData(R"(import QtQuick
ListView {
    model: 10000
    delegate: Column {
        required property int index
        width: ListView.view.width
        height: 60
        Text { text: "server-" + index; color: "#ECEFF1" }
        Text { text: "10.0.0." + index + " · root"; color: "#A7B0B6" }
    }
})",
                 QUrl());
    auto* list = qobject_cast<QQuickItem*>(bare.create());
    list->setParentItem(win.contentItem());
    list->setSize({1200, 800});
    korvane::bench::pump(300);
    const double ref = korvane::bench::scroll_median_ms(win, list, 73);
    delete list;
    std::printf("hostlist_scroll_listview_ratio: %.2f\n", ours / ref);
  }

  if (wants("hostlist_idle_cpu_pct")) {
    // Opens tabs "s0" to "s19" for the first 20 hosts, selecting each host before its session is
    // reported as open.
    for (int i = 0; i < 20; ++i) {
      const auto& h = std::get<korvane::vault::records::Host>(b.hosts[std::size_t(i)]);
      w.terminals().select_host(QString::fromStdString(h.id.to_string()));
      w.terminals().session_opened(h.id, "s" + std::to_string(i), "");
    }
    QQuickWindow win;
    win.resize(1400, 900);
    // Another view can be measured by giving its QML file name without the ending. It gets the
    // same layout, hostList, terminals and shell properties as MainColumn.
    const QByteArray view = qEnvironmentVariableIsSet("KORVANE_BENCH_VIEW") ? qgetenv("KORVANE_BENCH_VIEW") : QByteArray("MainColumn");
    QQmlComponent c(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/" + QString::fromUtf8(view) + ".qml"));
    auto* main = load(c, win, shell.get(),
                      {{"layout", QVariant::fromValue<QObject*>(&w.layout())},
                       {"hostList", QVariant::fromValue<QObject*>(&w.host_list())},
                       {"terminals", QVariant::fromValue<QObject*>(&w.terminals())}},
                      {1400, 900});
    // Lets the start-up work and the first frames pass, so they are not counted as idle load.
    korvane::bench::pump(1000);
    // User plus system time of the whole process, all threads included, in milliseconds: 1 s and
    // 250000 µs give 1250.
    auto cpu = [] {
      rusage u{};
      getrusage(RUSAGE_SELF, &u);
      return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    int changes = 0, frames = 0;
    QObject::connect(&w.layout(), &ws::WorkspaceLayout::changed, [&] { ++changes; });
    QObject::connect(&win, &QQuickWindow::frameSwapped, [&] { ++frames; });
    const double c0 = cpu();
    QElapsedTimer t;
    t.start();
    // A running event loop and not a sleep: timers, animations and repaints of the window go on as
    // in real use, and their cost is what is measured.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    // CPU time over wall time: 30 ms of CPU in 3000 ms prints 1.00. Several busy threads could
    // take it above 100.
    std::printf("hostlist_idle_cpu_pct: %.2f\n", (cpu() - c0) / double(t.elapsed()) * 100.0);
    if (getenv("KORVANE_BENCH_DEBUG")) std::fprintf(stderr, "changes %d frames %d\n", changes, frames);
    delete main;
  }
  return 0;
}
