#pragma once
// The data export section of the settings: which files to write, whether the
// secrets go with them (key files under a passphrase, or unencrypted), the
// folder below which "korvane-export" is made, and the run's outcome. Lives
// on the UI thread; the run itself is the core's, reached through ExportCalls.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "common/secret.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::exports {

// What the user chose, as the run takes it.
struct ExportChoice {
  bool ssh_config = true;
  bool known_hosts = true;
  bool key_files = true;
  bool json_file = true;
  bool include_secrets = false;
  // Empty: the key files are written unencrypted.
  std::shared_ptr<const SecretString> passphrase;
  std::string destination;
};

struct ExportOutcome {
  enum class Kind : std::uint8_t { complete, partial, exists, failed };
  Kind kind = Kind::failed;
  std::string path;  // the folder made
};

struct ExportCalls {
  std::function<void(ExportChoice, std::function<void(ExportOutcome)>)> run;
};

class ExportPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sshConfig READ ssh_config NOTIFY changed)
  Q_PROPERTY(bool knownHosts READ known_hosts NOTIFY changed)
  Q_PROPERTY(bool keyFiles READ key_files NOTIFY changed)
  Q_PROPERTY(bool jsonFile READ json_file NOTIFY changed)
  Q_PROPERTY(bool includeSecrets READ include_secrets NOTIFY changed)
  // The private-key choice means something only while keys or JSON are chosen.
  Q_PROPERTY(bool secretsApply READ secrets_apply NOTIFY changed)
  Q_PROPERTY(QString destination READ destination_q NOTIFY changed)
  Q_PROPERTY(QString result READ result_q NOTIFY changed)
  Q_PROPERTY(bool canRun READ can_run NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)

public:
  ExportPageModel(WaitLayer& wait_layer, ExportCalls calls, QObject* parent = nullptr);
  ~ExportPageModel() override;

  // "{app}" is the program's name in every text of the page.
  Q_INVOKABLE QString tr(const QString& key) const;
  // By the option's key: "export.what.ssh_config", ".known_hosts", ".keys", ".json".
  Q_INVOKABLE void set_option(const QString& key, bool on);
  Q_INVOKABLE void set_include_secrets(bool on);
  // The folder typed into the destination field.
  Q_INVOKABLE void choose_folder(const QString& path);
  // The passphrase field's text; kept in a zeroing buffer, never shown again.
  Q_INVOKABLE void set_passphrase(const QString& text);
  Q_INVOKABLE void run();

  bool ssh_config() const { return choice_.ssh_config; }
  bool known_hosts() const { return choice_.known_hosts; }
  bool key_files() const { return choice_.key_files; }
  bool json_file() const { return choice_.json_file; }
  bool include_secrets() const { return choice_.include_secrets; }
  bool secrets_apply() const { return choice_.key_files || choice_.json_file; }
  bool running() const { return running_; }
  bool can_run() const;
  QString destination_q() const { return QString::fromStdString(choice_.destination); }
  QString result_q() const { return QString::fromStdString(result_); }

signals:
  void changed();

private:
  void touched();

  WaitLayer& wait_layer_;
  ExportCalls calls_;
  ExportChoice choice_;
  SecretString passphrase_;
  std::string result_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::exports
