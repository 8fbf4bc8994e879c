#pragma once
// Erasing the local data from the general page: the button asks the core for
// a one-time confirmation, two dialogs follow (what goes and what stays, then
// the last question), and the erase runs under a full-window overlay that ends
// in the report of what is left and a button that quits. UI thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bridge/erase_calls.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/settings/error_line.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::settings {

using bridge::erase::EraseOutcome;
using bridge::erase::EraseSummary;

struct EraseCalls {
  using Begun = std::function<void(Result<EraseSummary>)>;
  using Erased = std::function<void(Result<EraseOutcome>)>;
  std::function<void(Begun)> begin;
  std::function<void(std::uint64_t token, Erased)> erase;
  // Steady milliseconds, the clock of the summary's expiry.
  std::function<std::int64_t()> now;
};

// The first dialog's paragraph keys, in order.
std::vector<std::string> page_paragraphs(const EraseSummary& s);

struct ReportLine {
  std::string key;
  std::string detail;  // "{items}"; empty for none
};
std::vector<ReportLine> report_lines(const EraseOutcome& o);

// A confirmation this close to its end is taken as expired: the core must not
// see it run out on its way there.
inline constexpr std::int64_t kExpiryMarginMs = 5000;

class EraseFlow final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(bool done READ done NOTIFY changed)
  // The report's lines, translated, with their items filled in.
  Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
  Q_PROPERTY(bool clean READ clean NOTIFY changed)
  // The settings error line, for a view without the general page (the lock screen).
  Q_PROPERTY(QString error READ error NOTIFY changed)

public:
  // `errors`: the settings error line, which the General page shares.
  EraseFlow(WindowParts<Navigation, ModalSlot> window,
            SettingsErrorLine& errors, EraseCalls calls, QObject* parent = nullptr);
  ~EraseFlow() override;

  bool running() const { return running_; }
  bool done() const { return outcome_.has_value(); }
  QStringList lines() const;
  bool clean() const;
  QString error() const;

  // "erase-begin": the settings error cleared, the core asked; no wait.
  Q_INVOKABLE void begin();
  Q_INVOKABLE void quit();
  Q_INVOKABLE QString tr(const QString& key) const;

  // The export page, when the program has it; none: the dialog's export answer is dimmed.
  std::function<void(Workspace&)> open_export;
  // What the page held of the vault goes before the erase runs.
  std::function<void()> drop_page_state;

signals:
  void changed();

private:
  void show_summary(const EraseSummary& s);
  void confirm(const EraseSummary& s);
  void finished(Result<EraseOutcome> r);

  Navigation& nav_;
  ModalSlot& modal_;
  SettingsErrorLine& errors_;
  EraseCalls calls_;
  bool running_ = false;
  std::optional<EraseOutcome> outcome_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::settings
