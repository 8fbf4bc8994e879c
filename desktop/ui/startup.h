#pragma once
// The start-up checks of the launch and the start-up task that follows them: core
// boot, main window, handing over the command line's request, instance serving.
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "desktop/shell/launch_input.h"

class QQmlEngine;
class QQuickWindow;

namespace korvane::desktop::ui {

class ShellModel;

class Startup : public QObject {
  Q_OBJECT
public:
  Startup(QQmlEngine& engine, ShellModel& model, shell::LaunchInput input);
  ~Startup() override;

  void launch();
  // The quit hook: bounded shutdown of the core.
  void quit();

  bool security_keys_available() const { return security_keys_available_; }

private:
  void show_startup_error(const char* key);
  void run_startup();
  void open_main_window();
  void serve_instance();
  void handle_request(const instance::InstanceRequest& req);

  QQmlEngine& engine_;
  ShellModel& model_;
  shell::LaunchInput input_;
  QPointer<QQuickWindow> main_window_;
  QPointer<QQuickWindow> error_window_;
  std::unique_ptr<instance::Server> server_;
  bool security_keys_available_ = false;
};

}  // namespace korvane::desktop::ui
