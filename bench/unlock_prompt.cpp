// A question of the core through the whole prompt road, under Xvfb:
//   unlock_prompt_roundtrip_ms  from the broker's question on a core thread to the dialog drawn
//                               in the window, answered there, and the answer back in the core
//                               (median of 31)
// links: korvane_desktop korvane_testsupport
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/async/runtime.h"
#include "desktop/workspace/host_editor/key_files.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/prompt_dialog.h"
#include "desktop/workspace/prompts/prompt_presenter.h"
#include "desktop/workspace/frame/workspace.h"
#include "testsupport/xvfb.h"
#include "desktop/ui/workspace_pages.h"

namespace {

using namespace korvane;
namespace ws = korvane::desktop::workspace;
using Clock = std::chrono::steady_clock;

// The modal slot's prompt part of the workspace root, without the rest of the page.
constexpr const char* kSlot = R"(
import QtQuick
Item {
    id: slot
    required property QtObject workspace
    required property var roles
    Loader {
        active: slot.workspace.dialogModel !== null
        sourceComponent: PromptDialog { dialog: slot.workspace.dialogModel; roles: slot.roles }
    }
})";

}  // namespace

int main(int argc, char** argv) {
  // Without Xvfb the bench prints no figure and still exits with 0, so a run on such a machine
  // does not count as a failure.
  if (!testsupport::Xvfb::available()) {
    std::fprintf(stderr, "unlock_prompt bench: Xvfb missing\n");
    return 0;
  }
  testsupport::Xvfb xvfb{testsupport::XvfbOptions{}};
  // Qt reads the display and the platform plugin while QGuiApplication is being built, so these
  // variables have to be set before `app`.
  qputenv("DISPLAY", xvfb.display().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  // The basic loop renders on the GUI thread. The frameSwapped handler below therefore runs on the
  // same thread as the loop that reads `drawn`, and a plain bool is enough.
  qputenv("QSG_RENDER_LOOP", "basic");
  QGuiApplication app(argc, argv);
  for (auto f : QDir(KORVANE_SOURCE_DIR "/desktop/fonts").entryList({"*.ttf"}))
    QFontDatabase::addApplicationFont(KORVANE_SOURCE_DIR "/desktop/fonts/" + f);
  ws::register_secure_types();
  ws::host_editor::register_key_file_types();
  desktop::bridge::init_ui_executor();
  auto rt = async::core_runtime();
  if (!rt) return 1;

  ws::Workspace workspace(desktop::i18n::Language::English, ws::qt_clock(), korvane::desktop::ui::workspace_pages);
  QQmlEngine engine;
  QQmlComponent c(&engine);
  // Nothing is read from this path. It gives the inline source a base directory, against which QML
  // looks up PromptDialog.
  c.setData(kSlot, QUrl::fromLocalFile(KORVANE_SOURCE_DIR "/desktop/qml/PromptSlot.qml"));
  QVariantMap roles{{"raised", "#1b1e21"}, {"line", "#2a3035"}, {"text", "#e6e3df"}, {"caption", "#8a959c"},
                    {"text_muted", "#b6b0a7"}, {"surface", "#141719"}, {"accent", "#e6f03c"},
                    {"accent_fill", "#e6f03c"}, {"on_accent", "#0d0f10"}, {"line_strong", "#48423a"},
                    {"danger", "#ff9a8b"}};
  QQuickWindow window;
  window.resize(800, 600);
  // Both properties are marked required in the slot, so they must be handed over at creation; set
  // afterwards, they would come too late and creation would fail.
  auto* root = qobject_cast<QQuickItem*>(c.createWithInitialProperties(
      {{"workspace", QVariant::fromValue<QObject*>(&workspace)}, {"roles", roles}}));
  if (!root) {
    std::fprintf(stderr, "unlock_prompt bench: %s\n", qPrintable(c.errorString()));
    return 1;
  }
  root->setParentItem(window.contentItem());
  window.show();
  bool drawn = false;
  // Only a frame swapped while the workspace has a dialog model counts, so frames of the empty
  // window do not end the wait.
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
    if (workspace.dialog_model()) drawn = true;
  });

  std::vector<double> ms;
  {
    // The two ends of one channel: the prompter asks through the handler, and the dialogs take the
    // questions from the receiver.
    auto channel = desktop::bridge::make_prompt_channel(*rt);
    ws::PromptDialogs dialogs(workspace, std::move(channel.receiver));
    prompt::Prompter prompter("db.example", std::nullopt, channel.handler);
    // The prompter is taken by value, so the coroutine frame holds its own copy while it runs on a
    // core thread.
    auto call = [](prompt::Prompter p) -> asio::awaitable<Result<prompt::PromptAnswer>> {
      prompt::PromptRequest question = prompt::UnknownHostQuestion{"db.example", "ssh-ed25519", "SHA256:abc"};
      auto asking = p.ask(std::move(question));
      co_return co_await std::move(asking);
    };
    // Round 0 is a warm-up and is not recorded, which leaves 31 samples; the median printed below
    // is then index 15.
    for (int i = 0; i < 32; ++i) {
      drawn = false;
      const auto t0 = Clock::now();
      // The question runs on the core executor while this thread goes on to pump events. Waiting
      // on the future here would stop the loop that has to draw the dialog.
      auto answer = asio::co_spawn((*rt)->executor(), call(prompter), asio::use_future);
      // The user answers as soon as the dialog is on screen.
      while (!drawn && Clock::now() - t0 < std::chrono::seconds(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (auto* d = qobject_cast<ws::PromptDialog*>(workspace.dialog_model())) d->press(1);
      // Both waits count their ten seconds from t0, so together they share one limit per round.
      while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
             Clock::now() - t0 < std::chrono::seconds(10))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // Readiness is tested first because get() would block on an unfinished future. get() may
      // also be called only once, and this is the one place that does it.
      if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready || !answer.get() || !drawn) {
        std::fprintf(stderr, "unlock_prompt bench: no answer\n");
        return 1;
      }
      // The sample is taken before the loop below waits for the dialog to go away, so closing it
      // is not part of the figure.
      if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      while (workspace.dialog()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // setParentItem gives a visual parent, not an owner, so the root is deleted by hand, while the
  // workspace its bindings read still exists.
  delete root;
  std::sort(ms.begin(), ms.end());
  std::printf("unlock_prompt_roundtrip_ms: %.3f\n", ms[ms.size() / 2]);
  return 0;
}
