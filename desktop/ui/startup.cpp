#include "desktop/ui/startup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>

#include "desktop/shell/fonts.h"
#include "desktop/ui/shell_model.h"

namespace korvane::desktop::ui {

QQuickWindow* open_window(QQmlEngine& engine, const char* qml, QVariantMap props);

Startup::Startup(QQmlEngine& engine, ShellModel& model, shell::LaunchInput input)
    : engine_(engine), model_(model), input_(std::move(input)) {}

Startup::~Startup() = default;

void Startup::show_startup_error(const char* key) {
  const auto lang = model_.language();
  const std::string message = i18n::tr(lang, key);
  std::fprintf(stderr, "%s\n", message.c_str());
  // Nothing of the launch lives on behind the error view.
  input_.instance_server.reset();
  input_.start_config.reset();
  input_.link.reset();
  QVariantMap props;
  props.insert(QStringLiteral("shell"), QVariant::fromValue<QObject*>(&model_));
  props.insert(QStringLiteral("message"), QString::fromStdString(message));
  props.insert(QStringLiteral("quitLabel"), QString::fromStdString(i18n::tr(lang, "menu.file.quit")));
  error_window_ = open_window(engine_, "qrc:/Korvane/qml/StartupError.qml", props);
}

void Startup::launch() {
  if (input_.instance_unresponsive) return show_startup_error("startup.instance");
  if (!input_.start_config) return show_startup_error("startup.storage");
  if (!shell::register_fonts()) return show_startup_error("startup.fonts");
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(14);
  QGuiApplication::setFont(font);
  // Security keys are offered only when the FIDO2 library can be loaded.
  security_keys_available_ = ::dlopen("libfido2.so.1", RTLD_LAZY | RTLD_LOCAL) != nullptr;
  run_startup();
}

void Startup::run_startup() {
  open_main_window();
  if (!main_window_) {
    input_.instance_server.reset();
    return show_startup_error("startup.window");
  }
  main_window_->requestActivate();
  if (input_.link) handle_request({input_.link, false});
  serve_instance();
}

void Startup::open_main_window() {
  QVariantMap props;
  props.insert(QStringLiteral("shell"), QVariant::fromValue<QObject*>(&model_));
  main_window_ = open_window(engine_, "qrc:/Korvane/qml/Main.qml", props);
}

void Startup::serve_instance() {
  if (!input_.instance_server) return;
  // The server thread only posts; the server is stopped and joined before this
  // object goes away, and a posted call dies with its context object.
  server_ = std::make_unique<instance::Server>(std::move(input_.instance_server), ::getuid(),
                                               [this](instance::InstanceRequest req) {
                                                 QMetaObject::invokeMethod(
                                                     this, [this, req] { handle_request(req); }, Qt::QueuedConnection);
                                                 return true;
                                               });
}

void Startup::handle_request(const instance::InstanceRequest& req) {
  if (!main_window_) return;
  main_window_->raise();
  main_window_->requestActivate();
  // Opening links and local shells belongs to the workspace, which comes later.
}

void Startup::quit() {
  if (server_) server_->stop();
  server_.reset();
  // Windows go before the engine and the application, with their render threads.
  delete main_window_.data();
  delete error_window_.data();
}

}  // namespace korvane::desktop::ui
