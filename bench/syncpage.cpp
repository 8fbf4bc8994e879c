// "Sync and devices" page figures, under Xvfb when it runs:
//   syncpage_load_listview_ratio  the page opened with 50 devices (its model, its view and the
//                                 load's answer) until the frame with the devices is swapped ÷ a
//                                 bare QML ListView of 50 two-line rows until its first frame;
//                                 medians of 15 (goal <= 2.0)
//   syncpage_qr_ms                "Show code" with a link of 370 characters: its QR code made
//                                 and drawn on the join panel until that frame is swapped;
//                                 median of 15
// The page's answers come from a stand-in of the core that answers on the
// next turn of the event loop, so the figures are the page's own work.
// links: korvane_desktop korvane_core korvane_testsupport
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/host_rows.h"
#include "bench/qt_frames.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/sync/sync_page.h"
#include "testsupport/xvfb.h"
#include "desktop/ui/workspace_pages.h"

namespace ws = korvane::desktop::workspace;
namespace sy = korvane::desktop::workspace::sync;
namespace cs = korvane::core::sync;
using korvane::Result;

namespace {

// Answers every call on the next turn of the event loop.
struct SoonSync final : sy::SyncBackend {
  // The answer to load, and through its status the answer to status. It has to be filled before
  // the page asks.
  sy::PageData page;
  // Read by offer_link at each call; only the QR figure sets it.
  std::string link;
  // Hands r to done from a zero timer, so no answer arrives inside the call that asked for it. The
  // returned handle is the only strong reference and the timer holds a weak one: a caller that
  // lets go of the handle before the timer fires gets no answer.
  template <class R>
  Held soon(std::function<void(R)> done, R r) {
    auto handle = std::make_shared<int>(0);
    QTimer::singleShot(0, [w = std::weak_ptr<int>(handle), done = std::move(done), r = std::move(r)]() mutable {
      if (w.lock()) done(std::move(r));
    });
    return handle;
  }
  Held load(std::function<void(Result<sy::PageData>)> done) override { return soon(std::move(done), Result<sy::PageData>(page)); }
  // Ignores the request and reports another vault on the target. The QR figure depends on that:
  // after connect_target, main waits for the join panel to be shown.
  Held connect(sy::ConnectRequest, std::optional<korvane::SecretString>, std::function<void(Result<sy::Connected>)> done) override {
    return soon(std::move(done), Result<sy::Connected>(sy::Connected{sy::Connected::Kind::other_vault}));
  }
  Held sync_now(std::function<void(Result<cs::SyncStatusView>)> done) override {
    return soon(std::move(done), Result<cs::SyncStatusView>(cs::SyncStatusView{}));
  }
  Held status(std::function<void(Result<cs::SyncStatusView>)> done) override {
    return soon(std::move(done), Result<cs::SyncStatusView>(page.status));
  }
  Held disconnect(std::function<void(Result<void>)> done) override { return soon(std::move(done), Result<void>()); }
  Held rename(std::string, std::string, std::function<void(Result<void>)> done) override {
    return soon(std::move(done), Result<void>());
  }
  Held remove(sy::RemoveChoice, std::function<void(Result<sy::Removed>)> done) override {
    return soon(std::move(done), Result<sy::Removed>(sy::Removed{}));
  }
  Held replacement_plan(std::string, std::function<void(Result<std::vector<sy::ReplacementKey>>)> done) override {
    return soon(std::move(done), Result<std::vector<sy::ReplacementKey>>());
  }
  Held replace_keys(std::string, std::string, std::function<void(Result<std::vector<sy::ReplacedKey>>)> done) override {
    return soon(std::move(done), Result<std::vector<sy::ReplacedKey>>());
  }
  Held install_device_key(std::string, std::vector<std::pair<std::string, std::string>>,
                          std::function<void(Result<std::vector<sy::HostKeyResult>>)> done) override {
    return soon(std::move(done), Result<std::vector<sy::HostKeyResult>>());
  }
  Held join(korvane::SecretString, bool, bool, std::optional<korvane::SecretString>,
            std::function<void(Result<cs::SyncStatusView>)> done) override {
    return soon(std::move(done), Result<cs::SyncStatusView>(cs::SyncStatusView{}));
  }
  Held adopt_password(korvane::SecretString, korvane::SecretString, std::function<void(Result<void>)> done) override {
    return soon(std::move(done), Result<void>());
  }
  Held regenerate_recovery(std::function<void(Result<void>)> done) override { return soon(std::move(done), Result<void>()); }
  // The image is made before soon is called, on the caller's thread, so its cost falls inside the
  // time of syncpage_qr_ms. An error in making it also goes back as an answer on the next turn.
  Held offer_link(std::function<void(Result<sy::LinkOffer>)> done) override {
    // The code is made here, as the core makes it for the offer.
    auto qr = korvane::qr_image(link, 0);
    if (!qr) return soon(std::move(done), Result<sy::LinkOffer>(std::unexpected(qr.error())));
    return soon(std::move(done), Result<sy::LinkOffer>(sy::LinkOffer{link, std::move(*qr)}));
  }
  // The one request here that gets no answer: done is dropped and a bare handle returned. No
  // device turns up, so nothing from here moves the join on from the "waiting" step that main
  // looks for.
  Held wait_link(std::function<void(Result<std::uint32_t>)>) override { return std::make_shared<int>(0); }
  Held confirm_link(bool, std::optional<korvane::SecretString>, std::function<void(Result<cs::SyncStatusView>)> done) override {
    return soon(std::move(done), Result<cs::SyncStatusView>(cs::SyncStatusView{}));
  }
  Held join_offer(std::function<void(Result<sy::Connected>)> done) override {
    return soon(std::move(done), Result<sy::Connected>(sy::Connected{}));
  }
  void cancel_join() override {}
};

sy::PageData fifty_devices() {
  sy::PageData d;
  d.target.kind = cs::SyncTargetView::Kind::folder;
  d.target.path = "/srv/share";
  d.status.state.kind = cs::SyncStateView::Kind::idle;
  d.status.last_synced_ms = 1'700'000'000'000 - 60'000;
  for (int i = 0; i < 50; ++i) {
    cs::DeviceSummary s;
    // Shaped as 8-4-4-4-12 hex digits. The first group repeats a letter from a to f and the last
    // two digits are i, which keeps the ids distinct: i = 7 gives
    // bbbbbbbb-0000-0000-0000-000000000007.
    s.id = std::string(8, char('a' + i % 6)) + "-0000-0000-0000-0000000000" + (i < 10 ? "0" : "") + std::to_string(i);
    s.name = "device-" + std::to_string(i);
    s.added_ms = 1'690'000'000'000 + i;
    // Each device was seen an hour before the one ahead of it, so the last, i = 49, lies 49 hours
    // back.
    s.last_seen_ms = 1'700'000'000'000 - i * 3'600'000;
    s.this_device = i == 0;
    d.devices.push_back(std::move(s));
  }
  return d;
}

// The backend's answers come from timers, which fire only while events are processed, so a plain
// loop would not see them. There is no time limit: the condition must be one the page is sure to
// reach.
void wait_for(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Makes the item with its properties already set, so bindings on shell and page find them from the
// start. A QML error is printed and ends the run.
QQuickItem* show(QQmlComponent& c, QQuickWindow& win, QVariantMap props) {
  auto* item = qobject_cast<QQuickItem*>(c.createWithInitialProperties(props));
  if (!item) {
    std::fprintf(stderr, "%s\n", c.errorString().toUtf8().constData());
    std::exit(1);
  }
  // This sets the visual parent only. The window draws the item, but the caller still owns it and
  // deletes it.
  item->setParentItem(win.contentItem());
  item->setSize({1000, 800});
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  auto wants = [&](const std::string& name) { return korvane::bench::wants(prefix, name); };
  // Has to come before QGuiApplication, which connects to the display as it is constructed, and is
  // held until main returns.
  auto xvfb = korvane::bench::bench_display();
  QGuiApplication app(argc, argv);
  korvane::bench::add_program_fonts();
  ws::register_secure_types();

  QQmlEngine engine;
  auto shell = korvane::bench::shell_stub(engine);
  // Loaded once, ahead of the rounds, so a round pays for creating the page's view and not for
  // compiling its QML.
  QQmlComponent pagec(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/SyncPage.qml"));
  ws::Workspace w(korvane::desktop::i18n::Language::English, std::make_unique<korvane::bench::NowClock>(), korvane::desktop::ui::workspace_pages);
  QQuickWindow win;
  win.resize(1000, 800);
  win.show();
  // Lets the window come up first, so that its own start is not charged to the first round.
  korvane::bench::pump(200);

  if (wants("syncpage_load_listview_ratio")) {
    std::vector<double> ours, bare;
    QQmlComponent listc(&engine);
    // 50 rows of 60 px make 3000 px in a view 800 px high, so about 14 rows are visible at once.
    // ListView creates rows as the view needs them, so the bare side does not pay for all 50.
    listc.setData(R"(import QtQuick
ListView {
    model: 50
    delegate: Column {
        required property int index
        width: ListView.view.width
        height: 60
        Text { text: "device-" + index; color: "#ECEFF1" }
        Text { text: "Added on 2023-07-22 · seen 3 hours ago"; color: "#A7B0B6" }
    }
})",
                  QUrl());
    // Both sides are timed in every round, so a slow spell of the machine touches both lists of
    // samples.
    for (int round = 0; round < 15; ++round) {
      QElapsedTimer t;
      // Started before the backend and the page are made, so the sample covers the model, the
      // view, the answer and the frame.
      t.start();
      auto backend = std::make_unique<SoonSync>();
      backend->page = fifty_devices();
      auto page = std::make_unique<sy::SyncPage>(w, std::move(backend));
      auto* view = show(pagec, win, {{"shell", QVariant::fromValue(shell.get())},
                                     {"page", QVariant::fromValue<QObject*>(page.get())}});
      // The frame must be awaited only after the answer is in; an earlier one would show the page
      // without its devices.
      wait_for([&] { return page->loaded(); });
      ours.push_back(korvane::bench::until_frame_ms(win, t));
      // The view goes before the page, because it holds a plain pointer to it in its page
      // property.
      delete view;
      page.reset();
      // Clears up what the deletion left in the event loop before the next timer starts.
      korvane::bench::pump(50);

      QElapsedTimer r;
      r.start();
      auto* list = qobject_cast<QQuickItem*>(listc.create());
      list->setParentItem(win.contentItem());
      list->setSize({1000, 800});
      bare.push_back(korvane::bench::until_frame_ms(win, r));
      delete list;
      korvane::bench::pump(50);
    }
    std::printf("# page %.2f ms, list view %.2f ms\n", korvane::bench::median(ours), korvane::bench::median(bare));
    // A ratio of two medians, not the median of each round's ratio. 30 ms against 20 ms gives
    // 1.50, within the goal.
    std::printf("syncpage_load_listview_ratio: %.2f\n", korvane::bench::median(ours) / korvane::bench::median(bare));
  }

  if (wants("syncpage_qr_ms")) {
    auto backend = std::make_unique<SoonSync>();
    // Borrowed so that the link can be set before the page takes over the backend. The link is a
    // prefix of 17 characters and 353 of filler, 370 in all.
    auto* soon = backend.get();
    // A link as long as the offers are: the kind, the offer and its key.
    soon->link = "KORVANE-ENROLL:1:" + std::string(353, 'A');
    auto page = std::make_unique<sy::SyncPage>(w, std::move(backend));
    auto* view = show(pagec, win, {{"shell", QVariant::fromValue(shell.get())},
                                   {"page", QVariant::fromValue<QObject*>(page.get())}});
    wait_for([&] { return page->loaded(); });
    page->show_form();
    page->set_folder_path("/srv/share");
    page->connect_target();
    wait_for([&] { return page->join_q()["shown"].toBool(); });
    // The panel's own first drawing is done here, so the rounds time the code alone.
    korvane::bench::pump(100);
    std::vector<double> ms;
    for (int round = 0; round < 15; ++round) {
      // Takes the join back from the "waiting" step of the round before. If it stayed there, the
      // wait below would be over at once and the sample would miss the new code.
      page->no_other_device();
      korvane::bench::pump(30);
      QElapsedTimer t;
      t.start();
      page->show_code();
      // Reached after the offer has been answered, so the next frame is the one that shows the
      // code.
      wait_for([&] { return page->join_q()["step"].toString() == "waiting"; });
      ms.push_back(korvane::bench::until_frame_ms(win, t));
    }
    // The page is destroyed at the end of this block, so the view that points to it has to go
    // first.
    delete view;
    std::printf("syncpage_qr_ms: %.2f\n", korvane::bench::median(ms));
  }
  return 0;
}
