#pragma once
// The recovery words a key's first store waits for: the intro, the 24 words
// shown, three of them asked back. Confirmed, the store runs again. The words
// shown are wiped when the step changes.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/prompts/recovery_check.h"

namespace korvane::desktop::workspace::keys {

class RecoverySteps final : public QObject {
  Q_OBJECT
  // 0 closed, 1 the intro, 2 the words, 3 the check.
  Q_PROPERTY(int step READ step NOTIFY changed)
  Q_PROPERTY(QStringList words READ words NOTIFY changed)
  Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
  // The window's language as it is when a text is made: it can change while the page lives.
  explicit RecoverySteps(std::function<i18n::Language()> language, QObject* parent = nullptr)
      : QObject(parent), language_(std::move(language)) {}
  ~RecoverySteps() override;

  void set_check(std::shared_ptr<RecoveryCheck> check) { check_ = std::move(check); }
  bool available() const { return check_ != nullptr; }
  std::function<void()> on_confirmed;

  void open();
  Q_INVOKABLE void show_words();
  Q_INVOKABLE void check_words();
  Q_INVOKABLE void attach_field(int index, korvane::desktop::workspace::CredentialField* field);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void close();

  int step() const { return step_; }
  QStringList words() const { return words_; }
  QStringList labels() const;
  QString error() const { return error_; }
  bool busy() const { return busy_; }

signals:
  void changed();

private:
  void set_step(int step);
  void ask_challenge();
  void wipe_words();

  std::function<i18n::Language()> language_;
  std::shared_ptr<RecoveryCheck> check_;
  int step_ = 0;
  QStringList words_;
  std::vector<int> asked_;  // the positions asked back, from 0
  QString error_;
  bool busy_ = false;
  std::array<QPointer<CredentialField>, 3> fields_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::keys
