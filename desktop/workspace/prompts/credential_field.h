#pragma once
// The input for secrets: characters kept in fixed, wiped char32_t buffers,
// only a mask drawn, nothing handed to the input method's text services.
#include <QQuickItem>
#include <QString>

#include <memory>

#include "common/secret.h"

namespace korvane::desktop::workspace {

class CredentialField : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(int length READ length NOTIFY changed)
  Q_PROPERTY(QString displayText READ display_text NOTIFY changed)
  Q_PROPERTY(bool showText READ show_text WRITE set_show_text NOTIFY changed)
  Q_PROPERTY(bool echo READ echo WRITE set_echo NOTIFY changed)
  // Ctrl+A marks the whole content: the next key replaces or erases it.
  Q_PROPERTY(bool allSelected READ all_selected NOTIFY changed)

public:
  static constexpr int kCapacity = 4096;

  explicit CredentialField(QQuickItem* parent = nullptr);
  ~CredentialField() override;

  // Appends UTF-8 text without CR and LF until the field is full.
  void insert_text(std::string_view utf8);
  void insert_text(const QString& text);
  // The secret as UTF-8; the field is left empty and wiped.
  SecretString take_secret();
  // A copy of the secret as UTF-8; the field keeps it (rule checks while typing).
  SecretString copy_secret() const;
  Q_INVOKABLE void clear();
  Q_INVOKABLE void paste();

  int length() const { return secret_len_; }
  int composition_length() const { return comp_len_; }
  QString display_text() const;
  bool show_text() const { return show_text_; }
  void set_show_text(bool on);
  // A keyboard-interactive prompt that echoes shows its text.
  bool echo() const { return echo_; }
  void set_echo(bool on);
  bool all_selected() const { return all_selected_; }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Tests look at the raw buffers to check that they were wiped.
  const char32_t* secret_buffer_for_test() const { return secret_.get(); }

signals:
  void changed();
  void accepted();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
  void wipe_composition();
  int utf16_length(const char32_t* p, int n) const;

  std::unique_ptr<char32_t[]> secret_;
  std::unique_ptr<char32_t[]> composition_;
  int secret_len_ = 0;
  int comp_len_ = 0;
  bool show_text_ = false;
  bool echo_ = false;
  bool all_selected_ = false;
  // When the field was last shown, on the clock of the input events' time stamps.
  std::uint32_t shown_at_ = 0;
};

// Overwrites the characters of a QString we own before it is released.
void wipe(QString& s);

// Registers the secure types for QML ("Korvane.Secure 1.0").
void register_secure_types();

}  // namespace korvane::desktop::workspace
