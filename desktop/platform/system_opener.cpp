/*
 * Starts xdg-open as a child process without waiting for it; two signal handlers later report a
 * failure and delete the process object.
 */
#include "desktop/platform/system_opener.h"

#include <QCoreApplication>
#include <QProcess>

#include "common/log.h"

namespace korvane::desktop::platform {

void run_system_opener(const std::string& target, OpenerFailed failed) {
  const QString program = QStringLiteral("xdg-open");
  auto log = log::logger("korvane_desktop::opener");
  auto* p = new QProcess(QCoreApplication::instance());
  p->setProgram(program);
  p->setArguments({QString::fromStdString(target)});
  p->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(p, &QProcess::errorOccurred, p, [p, failed, name = program.toStdString(), log](QProcess::ProcessError e) {
    // Only a failed start is handled here, as finished never follows it. A crash emits both
    // signals and is reported by the handler below, so just once.
    if (e != QProcess::FailedToStart) return;
    log->warn("the system's opener could not be started");
    if (failed) failed(name, std::nullopt);
    p->deleteLater();
  });
  QObject::connect(p, &QProcess::finished, p, [p, failed, name = program.toStdString(), log](int code, QProcess::ExitStatus s) {
    if (code != 0 || s != QProcess::NormalExit) {
      log->warn("the system's opener ended with code {}", code);
      // Exit code 3 is passed on as 3; after a crash the code has no meaning, so -1 is sent
      // instead.
      if (failed) failed(name, s == QProcess::NormalExit ? std::optional<int>(code) : std::optional<int>(-1));
    }
    p->deleteLater();
  });
  p->start();
}

}  // namespace korvane::desktop::platform
