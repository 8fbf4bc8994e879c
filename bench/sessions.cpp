// Sessions page figures:
//   sessions_scroll_listview_ratio  median frame time scrolling the Sessions page with 500 session
//                                   cards (three groups, agents among them) under Xvfb ÷ a bare QML
//                                   ListView of 500 rows of the cards' height (goal <= 1.5)
// links: korvane_desktop korvane_testsupport
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/sessions/sessions_backend.h"
#include "desktop/workspace/sessions/sessions_page.h"
#include "testsupport/xvfb.h"

#include "bench/host_rows.h"
#include "bench/qt_frames.h"
#include "desktop/ui/workspace_pages.h"

namespace ws = korvane::desktop::workspace;
namespace se = korvane::desktop::workspace::sessions;
using korvane::RecordId;

namespace {

// Rows the bench makes; nothing reaches a core.
class Rows final : public se::SessionsBackend {
public:
  explicit Rows(std::vector<se::Row> rows) : rows_(std::move(rows)) {}
  // Hands out a copy, so each call gives the same rows whatever the caller did with an earlier
  // set.
  std::vector<se::Row> rows() override { return rows_; }
  // The callback is dropped: the rows are fixed, so this backend never announces a change.
  void watch(std::function<void()>) override {}
  void on_open(OpenSink) override {}
  void on_answer(AnswerSink) override {}
  // The null handle stands for no work started, and the callback is never called, so a preview
  // that is asked for gets no answer.
  std::shared_ptr<void> preview(se::Row, std::function<void(korvane::Result<std::string>)>) override { return nullptr; }
  std::shared_ptr<void> act(se::Row, se::Action, std::string, std::function<void(korvane::Result<se::Outcome>)>) override {
    return nullptr;
  }
  std::shared_ptr<void> notify_when_done(se::Row, bool, std::function<void(korvane::Result<void>)>) override {
    return nullptr;
  }
  void host_connected(RecordId, std::string, RecordId) override {}

private:
  std::vector<se::Row> rows_;
};

// The rows depend only on the index, apart from the one host id made per call. With n = 500,
// indexes 0, 30, ... 480 make 17 cards in needs_you, 150 stay detached and 333 are running; 50
// carry an agent.
std::vector<se::Row> cards(int n) {
  std::vector<se::Row> out;
  const auto host = RecordId::make().to_string();
  for (int i = 0; i < n; ++i) {
    se::Row r;
    // The index keeps keys distinct, and the random host id stays out of them, so a second call
    // yields the same keys; main relies on that to find a card by name.
    r.key = "tmux:1700000000:$" + std::to_string(i) + "@/tmp/tmux-1000/default";
    r.host_id = host;
    r.name = "session-" + std::to_string(i);
    r.windows = 1 + i % 4;
    r.pane = "%" + std::to_string(i);
    r.group = i % 3 == 0 ? se::Group::detached : se::Group::running;
    // Every tenth runs an agent, every thirtieth waits for the user.
    if (i % 10 == 0) {
      se::Agent a{"%" + std::to_string(i), "claude", false, std::nullopt};
      if (i % 30 == 0) {
        a.blocked = true;
        a.pending = se::Pending{"req-" + std::to_string(i), "Run the tests?",
                                {se::Action::approve, se::Action::deny, se::Action::reply}};
        // A multiple of 30 is also a multiple of 3, so this replaces detached and takes nothing
        // from running.
        r.group = se::Group::needs_you;
      }
      r.agent = std::move(a);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](const std::string& name) { return prefix.empty() || name.rfind(prefix, 0) == 0; };
  if (!wants("sessions_scroll_listview_ratio")) return 0;
  // Held until main returns; declared before the application and the window, it is destroyed after
  // both.
  auto xvfb = korvane::bench::bench_display();
  QGuiApplication app(argc, argv);
  // Application fonts can be added only once the QGuiApplication exists.
  korvane::bench::add_program_fonts();

  QQmlEngine engine;
  auto shell = korvane::bench::shell_stub(engine);

  ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
  se::SessionsPage page(w, std::make_unique<Rows>(cards(500)), nullptr);
  // Called by hand, since Rows keeps no callback through which it could prompt the page.
  page.apply_view();

  QQuickWindow win;
  win.resize(1200, 800);
  QQmlComponent c(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/SessionsPage.qml"));
  if (c.isError()) {
    std::fprintf(stderr, "%s\n", c.errorString().toUtf8().constData());
    return 1;
  }
  // Initial properties are set before the bindings are first evaluated, so the QML finds page and
  // shell from the start.
  auto* view = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
      {{"page", QVariant::fromValue<QObject*>(&page)}, {"shell", QVariant::fromValue<QObject*>(shell.get())}}));
  if (!view) {
    std::fprintf(stderr, "%s\n", c.errorString().toUtf8().constData());
    return 1;
  }
  // This sets the visual parent only; ownership stays here, hence the delete after timing.
  view->setParentItem(win.contentItem());
  view->setSize({1200, 800});
  win.show();
  // Lets the window show and the cards be laid out, so that neither the height lookup nor the
  // timed frames include the start-up work.
  korvane::bench::pump(500);
  // The bare list's rows take the height of a card without an agent.
  double row = 0;
  // Index 1 is the first card without an agent; index 0 has one with a pending question. A card
  // that isn't found leaves row at 0, which ends the run below.
  if (auto* card = ws::find_named_item(view, "session-card-" + QString::fromStdString(se::escaped_key(cards(2)[1].key))))
    row = card->height();
  if (row <= 0) {
    std::fprintf(stderr, "sessions: no card on the page\n");
    return 1;
  }
  // The scroll sets contentY on the item passed in, so the page's root item must itself be what
  // scrolls. Its 300 frames of 73 pixels cover 21,900 pixels.
  const double ours = korvane::bench::scroll_median_ms(win, view, 73);
  // Removed before the second measurement, so the shared window then draws the bare list alone.
  delete view;

  QQmlComponent bare(&engine);
  // The %1 takes the measured height; arg writes the number with a decimal point in any locale, as
  // QML needs.
  bare.setData(QString(R"(import QtQuick
ListView {
    model: 500
    spacing: 8
    delegate: Rectangle {
        required property int index
        width: ListView.view.width
        height: %1
        radius: 8
        color: "#141719"
        border.color: "#2A3035"
        Column {
            x: 14; y: 12
            spacing: 6
            Text { text: "session-" + index; color: "#ECEFF1"; font.pixelSize: 15 }
            Text { text: "Windows: " + (1 + index % 4); color: "#A7B0B6"; font.pixelSize: 12 }
        }
    }
})")
                   .arg(row)
                   .toUtf8(),
               QUrl());
  auto* list = qobject_cast<QQuickItem*>(bare.create());
  list->setParentItem(win.contentItem());
  list->setSize({1200, 800});
  korvane::bench::pump(500);
  // Same window, size and step as for the page, so the two medians differ by content alone.
  const double ref = korvane::bench::scroll_median_ms(win, list, 73);
  delete list;
  std::printf("# page %.3f ms, list view %.3f ms, card height %.0f\n", ours, ref, row);
  // Below 1 the page is the faster one: 6 ms against 4 ms prints 1.50, just within the goal.
  std::printf("sessions_scroll_listview_ratio: %.2f\n", ours / ref);
  return 0;
}
