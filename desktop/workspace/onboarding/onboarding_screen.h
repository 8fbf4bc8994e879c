#pragma once
// The first-run screen over the workspace: three headlines, an intro and three
// numbered steps (bring in hosts, a key for this computer, other devices), a
// skip button that closes it for good, and a privacy note. Shown in place of
// the host list while the workspace's first-run flag is set; the step buttons
// clear it at once, the skip button once the core has stored the dismissal.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "desktop/i18n/local_text.h"
#include "desktop/i18n/text.h"
#include "desktop/workspace/onboarding/onboarding_probe.h"
#include "desktop/workspace/frame/core_actions.h"
#include "desktop/workspace/frame/wait_layer.h"
#include "desktop/workspace/frame/navigation.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace::onboarding {

// The sizes that follow from the window's width (logical pixels).
struct ScreenMetrics {
  double inset = 0;           // left and right
  bool narrow = false;        // the two columns stacked
  double vertical_inset = 0;
  double gap = 0;             // between the columns
  double heading_size = 0;
  double heading_line = 0;    // line height of the heading
};
ScreenMetrics metrics_for(double width);

struct StepButton {
  std::string id;     // element name
  std::string label;
  bool primary = false;
  bool enabled = true;  // a step whose page comes later is shown, not dead
};
struct StepCard {
  std::string title_key;  // also the card's element name
  std::string title, description;
  std::vector<StepButton> buttons;
};

struct CardInputs {
  const SshConfigPreview* preview = nullptr;
  bool tpm_available = false;
  bool can_import = true, can_create_key = true, can_connect = true;
};
std::vector<StepCard> step_cards(i18n::Language lang, const CardInputs& in);

// What the steps open; each may stay empty (its button is then disabled).
struct OnboardingActions {
  // With the preview the analysis of its text starts; without one the file choice opens.
  std::function<void(std::optional<SshConfigPreview>)> import;
  std::function<void()> add_host;
  std::function<void()> create_key;
  std::function<void()> connect;
  // The core stores the dismissal; the answer comes back on the UI thread.
  std::function<void(std::function<void(Result<void>)>)> dismiss;
  // The workspace's notice line.
  std::function<void(i18n::LocalText)> notice;
};

class OnboardingScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QVariantList cards READ cards_q NOTIFY changed)
  Q_PROPERTY(QStringList headlines READ headlines_q CONSTANT)
  Q_PROPERTY(QString intro READ intro_q CONSTANT)
  Q_PROPERTY(QString skipText READ skip_q CONSTANT)
  Q_PROPERTY(QString privacyText READ privacy_q CONSTANT)

public:
  OnboardingScreen(WindowParts<WaitLayer, Navigation, CoreActions> window, OnboardingActions actions, QObject* parent = nullptr);
  ~OnboardingScreen() override;

  // Sets the workspace's first-run flag and, when set, starts the probe.
  void start(bool pending);
  // The probe's answer: kept while the flag is still set, wiped otherwise.
  void apply_probe(OnboardingProbe probe);

  bool shown() const;
  const std::optional<SshConfigPreview>& preview() const { return preview_; }
  bool tpm_available() const { return tpm_available_; }
  std::vector<StepCard> cards() const;

  Q_INVOKABLE QVariantMap metrics(double width) const;
  // A button of the screen by its element name.
  Q_INVOKABLE void press(const QString& id);
  // The vault holds hosts now (a join brought them): the screen gives way to
  // the host list, without the dismissal a skip stores.
  void hosts_arrived();

  QVariantList cards_q() const;
  QStringList headlines_q() const;
  QString intro_q() const;
  QString skip_q() const;
  QString privacy_q() const;

signals:
  void changed();

private:
  // Clears the flag and drops the preview (its text is wiped with it).
  void close();
  void skip();

  WaitLayer& wait_layer_;
  CoreActions& window_actions_;
  Navigation& nav_;
  OnboardingActions actions_;
  std::optional<SshConfigPreview> preview_;
  bool tpm_available_ = false;
  bool skipping_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace::onboarding
