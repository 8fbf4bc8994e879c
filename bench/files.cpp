// links: korvane_desktop korvane_core_session korvane_testsupport
// Figures of the Files page:
//   files_scroll_listview_ratio     median frame time scrolling a server's pane of 100000 entries
//                                   under Xvfb ÷ a bare QML ListView of 100000 two-column rows
//                                   (goal <= 1.5)
//   files_hidden_toggle_ms          hidden entries shown in that pane, until the next frame is drawn
//   files_shift_select_ms           a Shift-click selecting all 100000 rows, until the next frame
//                                   (both goal: under one frame; the *_model_ms figures are the
//                                   model's own part, before the view draws)
//   files_edit_roundtrip_scp_ratio  a 10 MiB remote file opened for editing and one change written back
//                                   (the watcher's settle time left out: it polls every 5 ms here)
//                                   ÷ `scp` down plus `scp` up of the same file through an open
//                                   OpenSSH ControlMaster connection                 (goal <= 1.5)
// Both sides against one private sshd; medians of five runs each.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "bench/bench_common.h"
#include "bench/qt_frames.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/frame/workspace.h"
#include "testsupport/xvfb.h"
#include "core/session/edit/remote_edit.h"
#include "core/session/service.h"
#include "core/session/tests/sshd_dialer.h"  // the signed-in connection, as a session has it
#include "ssh/proto/tests/client_util.cpp"     // run_io
#include "testsupport/sshd.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace {

using namespace korvane;
using namespace korvane::core::session;
namespace fs = std::filesystem;

// Suspends only the calling coroutine, so the io_context goes on running the session and the edit
// between two looks at the state. The timer lives in the coroutine frame and so outlasts its wait.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Runs each callback at once on the thread that posts it and reports it as taken, so the session
// service needs no UI event loop here.
term::Dispatcher inline_dispatch() {
  return [](std::function<void()> fn) {
    fn();
    return true;
  };
}

// Times our edits first, then scp, on the same server and remote file. Each of our runs appends 14
// bytes, so after five write-backs scp moves 10485760 + 70 = 10485830 bytes.
void edit_roundtrip() {
  if (!testsupport::Sshd::available()) {
    std::fprintf(stderr, "files bench: sshd missing\n");
    return;
  }
  testsupport::Sshd sshd;
  const auto key = sshd.make_client_key("root");
  testsupport::TempDir tmp{"korvane-bench-files"};
  const fs::path remote = tmp / "remote.bin", data = tmp / "data", local = tmp / "scp.bin";
  fs::create_directories(data);
  {
    std::string block(1 << 20, '\0');
    std::uint32_t x = 2463534242u;
    // One xorshift step per byte, all in a single comma expression. The seed must not be zero,
    // since a zero state would stay zero. The fixed seed gives the same letters a to z on every
    // run.
    for (auto& c : block) x ^= x << 13, x ^= x >> 17, x ^= x << 5, c = char('a' + x % 26);
    // The stream closes at the end of this block, so all ten 1 MiB blocks are written before
    // anything opens the file.
    std::ofstream out(remote, std::ios::binary);
    for (int i = 0; i < 10; ++i) out << block;
  }
  std::vector<double> ours;
  ssh::proto::testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), inline_dispatch(), {});
    RemoteRequest r;
    // A remote command that only waits keeps the session open while the edits run beside it.
    r.command = "sleep 3600";
    r.terminal.size = {80, 24, 8, 16};
    r.dial = korvane::core::session::testing::signed_in_dialer(sshd.port(), key.private_key, sshd.known_hosts());
    auto opened = co_await service.open_session(std::move(r));
    // With no session `ours` stays empty, and the ratio, which needs five runs of each side, is
    // not printed.
    if (!opened) {
      std::fprintf(stderr, "files bench: no session\n");
      co_return;
    }
    auto path = *sftp::browser::RemotePath::parse(remote.string());
    for (int run = 0; run < 5; ++run) {
      // The clock covers making the link, opening the file, the appended line and the write-back.
      const auto t0 = bench::Clock::now();
      auto link = edit::session_link(service.registry(), opened->session, RecordId(), {});
      auto e = co_await edit::open(io.get_executor(), link, data, path, Cancel(), {std::chrono::milliseconds(5), {}});
      if (!e) {
        std::fprintf(stderr, "files bench: the edit did not open: %s\n", std::string(code_text(e.error().code)).c_str());
        break;
      }
      const double opened_ms = bench::ms_since(t0);
      // Read before the change, because the state is already open then and waiting for open alone
      // would end at once. If seen is 3, uploading makes it 4 and open again makes it 5, which
      // ends the wait.
      const auto seen = (*e)->state().get().version;
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the copy before the wait begins.
      std::ofstream((*e)->copy(), std::ios::binary | std::ios::app) << "one more line\n";
      // Written back: uploading, then open again.
      while ((*e)->state().get().version < seen + 2 || (*e)->current() != edit::EditState::open)
        co_await pause(std::chrono::milliseconds(1));
      ours.push_back(bench::ms_since(t0));
      if (std::getenv("KORVANE_BENCH_DEBUG")) std::fprintf(stderr, "open %.1f ms, all %.1f ms\n", opened_ms, ours.back());
      (void)(*e)->stop();
    }
    // Awaited here, while the io_context still runs and before the coroutine destroys the service.
    // A run that broke out of the loop comes through here too.
    auto done = service.shutdown({}, {});
    (void)done;
  });

  const std::string cm = (tmp / "cm").string();
  // An empty config file keeps the user's own ssh settings out, and BatchMode makes a missing key
  // fail instead of waiting at a prompt. The shared ControlPath is how each scp finds the open
  // connection.
  const std::vector<std::string> opts = {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                                         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                                         "-i", key.private_key.string(), "-o", "ControlPath=" + cm};
  // Puts the shared options between the program with its port and the remaining arguments. The
  // port stays in the head because ssh spells it -p and scp spells it -P.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), opts.begin(), opts.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::string port = std::to_string(sshd.port());
  // With -f ssh goes to the background once signed in, so this call returns and the handshake
  // stays out of scp's times. A negative time means the program failed.
  if (bench::program_ms(with({"ssh", "-p", port}, {"-M", "-f", "-N", "-o", "ControlPersist=yes", "root@127.0.0.1"})) < 0) {
    std::fprintf(stderr, "files bench: no ControlMaster\n");
    return;
  }
  std::vector<double> theirs;
  for (int run = 0; run < 5; ++run) {
    // Down and up are separate scp processes, so the start of each is counted. The upload sends
    // back the copy just fetched, leaving the remote content the same for the next run.
    const double down = bench::program_ms(with({"scp", "-q", "-P", port}, {"root@127.0.0.1:" + remote.string(), local.string()}));
    const double up = bench::program_ms(with({"scp", "-q", "-P", port}, {local.string(), "root@127.0.0.1:" + remote.string()}));
    if (down < 0 || up < 0) break;
    theirs.push_back(down + up);
  }
  (void)bench::program_ms(with({"ssh", "-p", port}, {"-O", "exit", "root@127.0.0.1"}));
  // A side that stopped early has fewer than five times, and then no ratio is printed.
  if (ours.size() == 5 && theirs.size() == 5)
    std::printf("files_edit_roundtrip_scp_ratio: %.3f\n", bench::median(ours) / bench::median(theirs));
  std::printf("files_edit_roundtrip_ms: %.1f\nfiles_edit_scp_ms: %.1f\n", bench::median(ours), bench::median(theirs));
}


namespace ws = korvane::desktop::workspace;

// Gives the workspace real time but no timers: callbacks handed to after() are dropped, so no
// delayed work from this clock falls into a measurement.
class UiClockNow final : public ws::UiClock {
public:
  ws::MonoClock::time_point now() const override { return ws::MonoClock::now(); }
  std::shared_ptr<void> after(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
};

// A server's folder of `n` entries: files of every size, folders, every tenth hidden.
sftp::browser::Listing big_listing(std::size_t n) {
  sftp::browser::Listing l;
  l.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    sftp::browser::Entry e;
    // Entry 0 is ".folder-0.dat", 7 is "folder-7.dat", 10 is ".file-10.dat" and 11 is
    // "file-11.dat". Of 100000 entries, 10000 are hidden and 14286 are folders.
    e.name = (i % 10 == 0 ? "." : "") + std::string(i % 7 == 0 ? "folder-" : "file-") + std::to_string(i) + ".dat";
    // Derived from the name, so it has to come after the name is set.
    e.sort_key = sftp::browser::sort_key_of(e.name);
    e.kind = i % 7 == 0 ? sftp::browser::EntryKind::Directory : sftp::browser::EntryKind::File;
    e.size = i * 37;
    e.modified = 1700000000 + std::int64_t(i);
    // The octal mode carries the file type as well as the permissions, so it uses the same test as
    // the kind above.
    e.permissions = i % 7 == 0 ? 040755 : 0100644;
    l.entries.push_back(std::move(e));
  }
  return l;
}

// Until the window has drawn the change made before.

void pane_figures(int argc, char** argv, const std::string& prefix) {
  // Must exist before QGuiApplication connects to a display. Being declared first, it is also
  // destroyed last.
  auto xvfb = korvane::bench::bench_display();
  QGuiApplication app(argc, argv);
  korvane::bench::add_program_fonts();
  QQmlEngine engine;
  QQmlComponent rolesc(&engine);
  rolesc.setData(R"(import QtQuick
QtObject {
    property var roles: ({ ground: "#0D0F10", surface: "#141719", raised: "#1B1F22", line: "#2A3035",
                           line_strong: "#3A4248", text: "#ECEFF1", text_muted: "#A7B0B6", active: "#E6F03C",
                           selected: "#2E3A10", on_selected: "#F4F7D0" })
})",
                 QUrl());
  std::unique_ptr<QObject> theme(rolesc.create());

  // Declared before the page that refers to it, so it outlives the page.
  ws::Workspace w(desktop::i18n::Language::English, std::make_unique<UiClockNow>(), korvane::desktop::ui::workspace_pages);
  ws::files::FilesPage page(w, {}, {}, "/");
  auto& pane = page.pane(ws::files::Side::remote);
  pane.show(big_listing(100000), false, false);

  QQuickWindow win;
  win.resize(1200, 800);
  QQmlComponent c(&engine, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/FilesPane.qml"));
  // These are set while the component is being created, so its bindings start with the real page
  // and rows.
  QVariantMap props{{"page", QVariant::fromValue<QObject*>(&page)},
                    {"roles", theme->property("roles")},
                    {"side", 1},
                    {"prefix", QStringLiteral("remote")},
                    {"rows", QVariant::fromValue<QObject*>(&pane)},
                    {"title", QStringLiteral("server")},
                    {"folder", QStringLiteral("/srv/big")}};
  auto* item = qobject_cast<QQuickItem*>(c.createWithInitialProperties(props));
  if (!item) {
    std::fprintf(stderr, "files bench: %s\n", c.errorString().toUtf8().constData());
    return;
  }
  // This sets only the visual parent, not ownership, which is why the item is deleted by hand at
  // the end.
  item->setParentItem(win.contentItem());
  item->setSize({1200, 800});
  win.show();
  bench::pump(300);
  auto* list = ws::find_named_item(item, "remote-list");
  if (bench::wants(prefix, "files_scroll_listview_ratio")) {
    const double ours = bench::scroll_median_ms(win, list, 37);
    QQmlComponent bare(&engine);
    bare.setData(R"(import QtQuick
ListView {
    model: 100000
    delegate: Item {
        required property int index
        width: ListView.view.width
        height: 28
        Text { x: 10; anchors.verticalCenter: parent.verticalCenter; text: "file-" + index + ".dat"; color: "#ECEFF1" }
        Text { anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
               text: (index * 37) + " B"; color: "#A7B0B6" }
    }
})",
                 QUrl());
    // Only one list is visible at a time, so the bare list's frames do not include drawing our
    // pane. The pane is shown again afterwards for the figures below.
    item->setVisible(false);
    auto* ref_list = qobject_cast<QQuickItem*>(bare.create());
    ref_list->setParentItem(win.contentItem());
    ref_list->setSize({1200, 800});
    bench::pump(300);
    const double ref = bench::scroll_median_ms(win, ref_list, 37);
    delete ref_list;
    item->setVisible(true);
    bench::pump(100);
    std::printf("files_scroll_listview_ratio: %.2f\nfiles_scroll_frame_ms: %.2f\nfiles_scroll_bare_frame_ms: %.2f\n",
                ours / ref, ours, ref);
  }
  if (bench::wants(prefix, "files_hidden_toggle_ms")) {
    std::vector<double> runs, models;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer t;
      t.start();
      // Runs 0, 2 and 4 show the hidden entries and runs 1 and 3 hide them again, so the median
      // mixes both directions. The last run leaves them shown.
      pane.set_show_hidden(i % 2 == 0);
      // Read before the frame wait on the same timer, so the frame figure includes the model's
      // part.
      const double model_ms = double(t.nsecsElapsed()) / 1e6;
      models.push_back(model_ms);
      runs.push_back(bench::until_frame_ms(win, t));
      if (std::getenv("KORVANE_BENCH_DEBUG")) std::fprintf(stderr, "hidden: model %.1f ms, frame %.1f ms\n", model_ms, runs.back());
      bench::pump(50);
    }
    std::printf("files_hidden_toggle_ms: %.2f\nfiles_hidden_toggle_model_ms: %.2f\n", bench::median(runs),
                bench::median(models));
  }
  if (bench::wants(prefix, "files_shift_select_ms")) {
    std::vector<double> runs, models;
    for (int i = 0; i < 5; ++i) {
      // A plain click on the first row sets where the range starts. Its redraw is pumped through
      // before the timer starts.
      pane.click(0, 0);
      bench::pump(50);
      QElapsedTimer t;
      t.start();
      pane.click(pane.rows() - 1, ws::files::kShift);
      const double model_ms = double(t.nsecsElapsed()) / 1e6;
      models.push_back(model_ms);
      runs.push_back(bench::until_frame_ms(win, t));
      if (std::getenv("KORVANE_BENCH_DEBUG")) std::fprintf(stderr, "shift: model %.1f ms, frame %.1f ms\n", model_ms, runs.back());
      // Checked after both times are taken, so it adds nothing to them. A mismatch is only
      // reported and the run still counts.
      if (pane.selection().rows.size() != pane.rows()) std::fprintf(stderr, "files bench: not every row selected\n");
    }
    std::printf("files_shift_select_ms: %.2f\nfiles_shift_select_model_ms: %.2f\n", bench::median(runs),
                bench::median(models));
  }
  // Deleted before the window, page and engine it uses, which are destroyed when the function
  // returns.
  delete item;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string prefix = argc > 1 ? argv[1] : "";
  if (korvane::bench::wants(prefix, "files_edit")) edit_roundtrip();
  // The three pane figures share one window and listing, so any of them starts the setup, and each
  // is checked again by its full name inside.
  if (korvane::bench::wants(prefix, "files_scroll") || korvane::bench::wants(prefix, "files_hidden") ||
      korvane::bench::wants(prefix, "files_shift"))
    pane_figures(argc, argv, prefix);
  return 0;
}
